/*
 * The plug-in's handler of one connection: creates the connection's one
 * RpAgent and registers it with the host under the eight property names.
 * Made by RPHandlerFactory; destroyed by the host.
 */
#ifndef RP_PLUGIN_RPHANDLER_H
#define RP_PLUGIN_RPHANDLER_H

#include "platform/dataserver/DataHandler.h"

class ConnectionHandler;

class RPHandler : public DataHandler {
 public:
  // The registration order the host sees.
  static const char* const kNames[8];

  explicit RPHandler(ConnectionHandler& connection);
  ~RPHandler() override;
};

#endif  // RP_PLUGIN_RPHANDLER_H
