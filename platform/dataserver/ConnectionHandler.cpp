/*
 * Ties a client's socket and privilege mask to a server held by reference, which must outlive the
 * connection object.
 */
#include "platform/dataserver/ConnectionHandler.h"

ConnectionHandler::ConnectionHandler(GUIDataServer& server, int privileges)
    : m_server(server), m_privileges(privileges) {}

GUIDataServer& ConnectionHandler::getServer() {
  return m_server;
}

int ConnectionHandler::getPrivileges() const {
  return m_privileges;
}

DataSocket& ConnectionHandler::getSocket() {
  return m_socket;
}
