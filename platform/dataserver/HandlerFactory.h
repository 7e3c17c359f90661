/*
 * What a plug-in registers with the connection manager: asked once per
 * client connection for a new handler, which the host then owns. Factories
 * are never destroyed through this base, so it has no virtual destructor.
 */
#ifndef RP_PLATFORM_DATASERVER_HANDLERFACTORY_H
#define RP_PLATFORM_DATASERVER_HANDLERFACTORY_H

#include "platform/dataserver/DataServerExport.h"

class ConnectionHandler;
class DataHandler;

class DS_EXPORT HandlerFactory {
 public:
  HandlerFactory();
  virtual DataHandler* newHandler(ConnectionHandler& connection) = 0;

 protected:
  ~HandlerFactory();
};

#endif  // RP_PLATFORM_DATASERVER_HANDLERFACTORY_H
