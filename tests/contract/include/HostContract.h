/*
 * The host classes as far as the host promises them to a plug-in, and no
 * further: the plug-in is compiled against these declarations alone (target
 * rp_plugin_contract_build), so a use of anything only our stand-in offers
 * fails the build.
 *
 * Names marked "not spelled by the host's promise" are ones the promise
 * needs but does not name; they are the project's reading and the only
 * additions here. Everything else is a name the host promises, with the
 * shape it promises; where it says an operation "returns" an object
 * (server, socket, connection, store client), the header returns a
 * reference, the project's reading.
 */
#ifndef RP_TESTS_CONTRACT_HOSTCONTRACT_H
#define RP_TESTS_CONTRACT_HOSTCONTRACT_H

#include <map>
#include <string>
#include <vector>

#include "runtime/AComponentLog.h"

class ConnectionHandler;
class DataAgent;
class DataHandler;
class GUIDataServer;
class TOVClient;

class RequestToken {
 public:
  // Returns the token's text (const, by reference: not spelled by the
  // host's promise, the project's reading of "text strings by reference").
  const std::string& toString() const;
};

// A set request's values. Not spelled by the host's promise: the map's name.
typedef std::map<std::string, std::vector<RequestToken>> TokenMap;

class HandlerFactory {
 public:
  virtual DataHandler* newHandler(ConnectionHandler& connection) = 0;
};

class ConnectionManager {
 public:
  void addDataHandlerFactory(HandlerFactory* factory);
};

class GUIDataServer {
 public:
  TOVClient& getTOVClient();
};

// Not spelled by the host's promise: the socket's class and its name-value
// operation's name.
class DataSocket {
 public:
  int writeNameValue(const char* name, const char* value);
};

class ConnectionHandler {
 public:
  GUIDataServer& getServer();
  int getPrivileges();
  DataSocket& getSocket();
};

class DataHandler {
 public:
  explicit DataHandler(ConnectionHandler& connection);
  virtual ~DataHandler();
  void addAgent(const char* name, DataAgent* agent);
  ConnectionHandler& getConnectionHandler();
};

class DataAgent {
 public:
  DataAgent(const char* name, DataHandler& handler);
  virtual ~DataAgent();
  virtual void initialize();
  virtual int preProcessGet(const std::string& name, const std::string& text);
  virtual int processGet();
  virtual int postProcessGet(ConnectionHandler& connection);
  virtual int preProcessSet(const std::string& name, const TokenMap& tokens);
  virtual int processSet();
  virtual int postProcessSet(ConnectionHandler& connection, const TokenMap& tokens);

  bool setInt(const TokenMap& tokens, int& value, const char* name);
  bool setBoolean(const TokenMap& tokens, signed char& value, const char* name);

 protected:
  // Not spelled by the host's promise: the names of the three members it
  // says the base holds (component log, handler, status word).
  AComponentLog m_log;
  DataHandler& m_handler;
  int m_status;
};

class PropertyInfo {
 public:
  PropertyInfo(const char* name, const char* key, int type, int access,
               const std::string& defaultText, const std::string& helpText);

  // Not spelled by the host's promise: the names and text type of the five
  // fields it says the plug-in uses.
  std::string name;
  std::string key;
  int type;
  std::string value;
  bool changed;
};

class SecurityException {
 public:
  explicit SecurityException(const char* format, ...);
};

#endif  // RP_TESTS_CONTRACT_HOSTCONTRACT_H
