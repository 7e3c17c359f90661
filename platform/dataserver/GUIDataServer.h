/*
 * The web data server as its plug-ins see it: the way to the configuration
 * store client, and the log sink agents write to. Both belong to the host
 * program, which sets them up and keeps them alive longer than the server.
 */
#ifndef RP_PLATFORM_DATASERVER_GUIDATASERVER_H
#define RP_PLATFORM_DATASERVER_GUIDATASERVER_H

#include "platform/dataserver/DataServerExport.h"

class ALog;
class TOVClient;

class DS_EXPORT GUIDataServer {
 public:
  explicit GUIDataServer(TOVClient& client);
  GUIDataServer(const GUIDataServer&) = delete;
  GUIDataServer& operator=(const GUIDataServer&) = delete;

  TOVClient& getTOVClient();

  // The sink every agent created afterwards hangs its component log under;
  // null (the default) leaves agents' logs without a sink.
  void setLog(ALog* log);
  ALog* getLog();

 private:
  TOVClient& m_client;
  ALog* m_log;
};

#endif  // RP_PLATFORM_DATASERVER_GUIDATASERVER_H
