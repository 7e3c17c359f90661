/*
 * Holds a reference to the store client and a replaceable log pointer, and destroys neither.
 */
#include "platform/dataserver/GUIDataServer.h"

GUIDataServer::GUIDataServer(TOVClient& client) : m_client(client), m_log(nullptr) {}

TOVClient& GUIDataServer::getTOVClient() {
  return m_client;
}

void GUIDataServer::setLog(ALog* log) {
  m_log = log;
}

ALog* GUIDataServer::getLog() {
  return m_log;
}
