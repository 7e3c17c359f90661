/*
 * Base of a plug-in's per-connection handler: routes property names to the
 * agents registered with addAgent. The handler owns those agents and
 * destroys each one once, however many names it stands under.
 */
#ifndef RP_PLATFORM_DATASERVER_DATAHANDLER_H
#define RP_PLATFORM_DATASERVER_DATAHANDLER_H

#include <string>
#include <utility>
#include <vector>

#include "platform/dataserver/DataServerExport.h"

class ConnectionHandler;
class DataAgent;

class DS_EXPORT DataHandler {
 public:
  explicit DataHandler(ConnectionHandler& connection);
  DataHandler(const DataHandler&) = delete;
  DataHandler& operator=(const DataHandler&) = delete;
  virtual ~DataHandler();

  // A name registered again is routed to the later agent.
  void addAgent(const char* name, DataAgent* agent);
  ConnectionHandler& getConnectionHandler();

  // The agent for `name`, or null.
  DataAgent* findAgent(const std::string& name) const;
  // Every registration, in the order addAgent was called.
  const std::vector<std::pair<std::string, DataAgent*>>& getRegistrations() const;

 private:
  ConnectionHandler& m_connection;
  std::vector<std::pair<std::string, DataAgent*>> m_registrations;
};

#endif  // RP_PLATFORM_DATASERVER_DATAHANDLER_H
