/*
 * Keeps the handler factories the plug-ins register (not owned: a factory
 * lives for the rest of the process) and the server they serve.
 */
#ifndef RP_PLATFORM_DATASERVER_CONNECTIONMANAGER_H
#define RP_PLATFORM_DATASERVER_CONNECTIONMANAGER_H

#include <vector>

#include "platform/dataserver/DataServerExport.h"

class GUIDataServer;
class HandlerFactory;

class DS_EXPORT ConnectionManager {
 public:
  explicit ConnectionManager(GUIDataServer& server);
  ConnectionManager(const ConnectionManager&) = delete;
  ConnectionManager& operator=(const ConnectionManager&) = delete;

  void addDataHandlerFactory(HandlerFactory* factory);
  const std::vector<HandlerFactory*>& getFactories() const;
  GUIDataServer& getServer();

 private:
  GUIDataServer& m_server;
  std::vector<HandlerFactory*> m_factories;
};

#endif  // RP_PLATFORM_DATASERVER_CONNECTIONMANAGER_H
