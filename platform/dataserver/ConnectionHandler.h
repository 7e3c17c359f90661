/*
 * One client connection: the server it belongs to, the rights of its user
 * and its socket. The request driver creates it; agents read it.
 */
#ifndef RP_PLATFORM_DATASERVER_CONNECTIONHANDLER_H
#define RP_PLATFORM_DATASERVER_CONNECTIONHANDLER_H

#include "platform/dataserver/DataServerExport.h"
#include "platform/dataserver/DataSocket.h"

class GUIDataServer;

class DS_EXPORT ConnectionHandler {
 public:
  // Bit of the privilege mask that allows changing settings.
  static const int PRIV_CHANGE_SETTINGS = 2;

  ConnectionHandler(GUIDataServer& server, int privileges);
  ConnectionHandler(const ConnectionHandler&) = delete;
  ConnectionHandler& operator=(const ConnectionHandler&) = delete;

  GUIDataServer& getServer();
  int getPrivileges() const;
  DataSocket& getSocket();

 private:
  GUIDataServer& m_server;
  int m_privileges;
  DataSocket m_socket;
};

#endif  // RP_PLATFORM_DATASERVER_CONNECTIONHANDLER_H
