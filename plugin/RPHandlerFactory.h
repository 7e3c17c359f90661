/*
 * What rpHandlerInit registers with the host: makes one RPHandler per
 * client connection. Stateless; lives for the rest of the process.
 */
#ifndef RP_PLUGIN_RPHANDLERFACTORY_H
#define RP_PLUGIN_RPHANDLERFACTORY_H

#include "platform/dataserver/HandlerFactory.h"

class ConnectionHandler;
class DataHandler;

class RPHandlerFactory : public HandlerFactory {
 public:
  RPHandlerFactory();
  DataHandler* newHandler(ConnectionHandler& connection) override;
};

#endif  // RP_PLUGIN_RPHANDLERFACTORY_H
