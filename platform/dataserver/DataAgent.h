/*
 * Base of a plug-in's agent: its name, its component log (named after the
 * agent, hung under the server's sink when the server has one), its handler
 * and the status word its operations return. The host calls, per request,
 * initialize(), the pre-processing operation once per requested name, then
 * the processing and the post-processing operation of the get or the set
 * family. The virtual operations keep this slot order.
 */
#ifndef RP_PLATFORM_DATASERVER_DATAAGENT_H
#define RP_PLATFORM_DATASERVER_DATAAGENT_H

#include <string>

#include "platform/dataserver/DataServerExport.h"
#include "platform/dataserver/RequestToken.h"
#include "runtime/AComponentLog.h"

class ConnectionHandler;
class DataHandler;

class DS_EXPORT DataAgent {
 public:
  DataAgent(const char* name, DataHandler& handler);
  DataAgent(const DataAgent&) = delete;
  DataAgent& operator=(const DataAgent&) = delete;
  virtual ~DataAgent();

  // The base operations do nothing and return 1.
  virtual void initialize();
  virtual int preProcessGet(const std::string& name, const std::string& text);
  virtual int processGet();
  virtual int postProcessGet(ConnectionHandler& connection);
  virtual int preProcessSet(const std::string& name, const TokenMap& tokens);
  virtual int processSet();
  virtual int postProcessSet(ConnectionHandler& connection, const TokenMap& tokens);

  // The first token of `name` parsed with AInteger::parseInt (so "0x1BB"
  // is 443 and "4x" is 4). A text without a leading number throws
  // NumberFormatException, which ends the request: a value that is not a
  // number never turns into a 0. Without a token the out-parameter stays
  // unchanged and the result is false.
  bool setInt(const TokenMap& tokens, int& value, const char* name);
  // As setInt; stores 1 for a non-zero number, 0 for zero.
  bool setBoolean(const TokenMap& tokens, signed char& value, const char* name);

  const std::string& getName() const;
  AComponentLog& getLog();

 protected:
  std::string m_name;
  AComponentLog m_log;
  DataHandler& m_handler;
  int m_status;
};

#endif  // RP_PLATFORM_DATASERVER_DATAAGENT_H
