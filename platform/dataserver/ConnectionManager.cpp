/*
 * Collects handler factories in the order they are registered, dropping null ones, so readers of
 * the list need no null check.
 */
#include "platform/dataserver/ConnectionManager.h"

ConnectionManager::ConnectionManager(GUIDataServer& server) : m_server(server) {}

void ConnectionManager::addDataHandlerFactory(HandlerFactory* factory) {
  if (factory != nullptr)
    m_factories.push_back(factory);
}

const std::vector<HandlerFactory*>& ConnectionManager::getFactories() const {
  return m_factories;
}

GUIDataServer& ConnectionManager::getServer() {
  return m_server;
}
