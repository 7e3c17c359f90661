/*
 * The web data server as its plug-ins see it: the way to the configuration
 * store client. The client belongs to the host program, which sets it up
 * (log, initialize) and keeps it alive longer than the server.
 */
#ifndef RP_PLATFORM_DATASERVER_GUIDATASERVER_H
#define RP_PLATFORM_DATASERVER_GUIDATASERVER_H

#include "platform/dataserver/DataServerExport.h"

class TOVClient;

class DS_EXPORT GUIDataServer {
 public:
  explicit GUIDataServer(TOVClient& client);
  GUIDataServer(const GUIDataServer&) = delete;
  GUIDataServer& operator=(const GUIDataServer&) = delete;

  TOVClient& getTOVClient();

 private:
  TOVClient& m_client;
};

#endif  // RP_PLATFORM_DATASERVER_GUIDATASERVER_H
