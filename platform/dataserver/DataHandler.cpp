/*
 * Maps names to agents and owns the agents: one passed to addAgent is deleted with the handler, so
 * it must come from new.
 */
#include "platform/dataserver/DataHandler.h"

#include <algorithm>

#include "platform/dataserver/DataAgent.h"

DataHandler::DataHandler(ConnectionHandler& connection) : m_connection(connection) {}

DataHandler::~DataHandler() {
  // One agent may stand under several names: destroy each one once.
  std::vector<DataAgent*> agents;
  for (const auto& registration : m_registrations) {
    DataAgent* agent = registration.second;
    if (agent != nullptr && std::find(agents.begin(), agents.end(), agent) == agents.end()) {
      agents.push_back(agent);
    }
  }
  for (DataAgent* agent : agents)
    delete agent;
}

void DataHandler::addAgent(const char* name, DataAgent* agent) {
  // A null agent is stored too, and then hides an earlier one of the same name.
  m_registrations.emplace_back(name != nullptr ? name : "", agent);
}

ConnectionHandler& DataHandler::getConnectionHandler() {
  return m_connection;
}

DataAgent* DataHandler::findAgent(const std::string& name) const {
  // Searched from the back, so the latest registration wins: after A and then B under one name, B
  // is found, while A stays listed until the destructor deletes it.
  for (auto it = m_registrations.rbegin(); it != m_registrations.rend(); ++it) {
    if (it->first == name)
      return it->second;
  }
  return nullptr;
}

const std::vector<std::pair<std::string, DataAgent*>>& DataHandler::getRegistrations() const {
  return m_registrations;
}
