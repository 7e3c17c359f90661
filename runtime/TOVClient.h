/*
 * The configuration-store client: typed reads and writes (skipping typed
 * writes of an unchanged value), a growing read for values of any length,
 * encrypted values, events and remote functions, each with argument checks
 * and logging on its own component log. Owned by the host server; the
 * plug-in reaches it through GUIDataServer::getTOVClient().
 *
 * The setters return false when the store refuses a write (and log it at
 * ERROR), so true always means the store holds the value. The fields are
 * exactly the four other components were built against; the parent a log
 * was hung under lives in a table beside the client.
 */
#ifndef RP_RUNTIME_TOVCLIENT_H
#define RP_RUNTIME_TOVCLIENT_H

#include <cstddef>

#include "common/rp_export.h"
#include "runtime/AComponentLog.h"

class ALog;

class RP_EXPORT TOVClient {
 public:
  TOVClient(char* name, int initArg);
  TOVClient(const TOVClient&) = delete;
  TOVClient& operator=(const TOVClient&) = delete;
  ~TOVClient();

  int initialize();
  bool ConfigFromFile(char* path);
  void setLog(ALog& sink);
  void setLog(AComponentLog& parent);

  int getProperty(const char* name, char* value);
  bool getProperty(const char* name, int& value);
  bool getProperty(const char* name, bool& value);
  int getProperty(const char* name, char** value, int& size);
  int getPropertyCrypt(const char* name, char* value);

  bool setProperty(const char* name, int value, bool flag);
  bool setProperty(const char* name, bool value, bool flag);
  bool setProperty(const char* name, char* value, bool flag);
  // A string literal must not pick the bool overload.
  bool setProperty(const char* name, const char* value, bool flag);
  bool setProperty(const char* name, std::nullptr_t value, bool flag);
  bool setPropertyCrypt(const char* name, char* value, bool flag);
  bool setPropertyCrypt(const char* name, const char* value, bool flag);
  bool setPropertyCrypt(const char* name, std::nullptr_t value, bool flag);

  int callFunction(const char* name, int size, void* data, int maxReceiveSize, int& receivedSize,
                   void* receiveBuffer);
  void registerCallback(char* name, int (**func)(int*, int, void*, void*));
  bool notifyEvent(const char* event, int value, void* data);

 private:
  bool m_bInitialized;
  char* m_name;
  int m_initArg;
  AComponentLog m_log;
};

#endif  // RP_RUNTIME_TOVCLIENT_H
