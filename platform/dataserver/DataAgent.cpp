/*
 * Gives agents do-nothing request steps to override and helpers that turn request tokens into
 * numbers. Both setters look names up through firstToken, so a null name, an absent one and an
 * empty token list all leave the caller's value alone. The constructor reaches the log sink
 * through the handler's connection and server, so these must exist before an agent is built.
 */
#include "platform/dataserver/DataAgent.h"

#include "platform/dataserver/ConnectionHandler.h"
#include "platform/dataserver/DataHandler.h"
#include "platform/dataserver/GUIDataServer.h"
#include "runtime/AInteger.h"

namespace {

// The first token of `name`, or null when the request carries none.
const RequestToken* firstToken(const TokenMap& tokens, const char* name) {
  if (name == nullptr)
    return nullptr;
  auto it = tokens.find(name);
  if (it == tokens.end() || it->second.empty())
    return nullptr;
  // Points into the caller's map, so it is good only while that map stays unchanged.
  return &it->second.front();
}

}  // namespace

// m_name is declared before m_log, so its text is ready when the log is named from it; keep that
// member order.
DataAgent::DataAgent(const char* name, DataHandler& handler)
    : m_name(name != nullptr ? name : ""), m_log(m_name.c_str()), m_handler(handler), m_status(1) {
  ALog* sink = handler.getConnectionHandler().getServer().getLog();
  if (sink != nullptr)
    m_log.setBaseLog(*sink);
}

DataAgent::~DataAgent() = default;

void DataAgent::initialize() {}

int DataAgent::preProcessGet(const std::string&, const std::string&) {
  return 1;
}

int DataAgent::processGet() {
  return 1;
}

int DataAgent::postProcessGet(ConnectionHandler&) {
  return 1;
}

int DataAgent::preProcessSet(const std::string&, const TokenMap&) {
  return 1;
}

int DataAgent::processSet() {
  return 1;
}

int DataAgent::postProcessSet(ConnectionHandler&, const TokenMap&) {
  return 1;
}

bool DataAgent::setInt(const TokenMap& tokens, int& value, const char* name) {
  const RequestToken* token = firstToken(tokens, name);
  if (token == nullptr)
    return false;
  // The parse ends before the assignment, so a throw leaves value as it was.
  value = AInteger::parseInt(token->toString().c_str());
  return true;
}

bool DataAgent::setBoolean(const TokenMap& tokens, signed char& value, const char* name) {
  const RequestToken* token = firstToken(tokens, name);
  if (token == nullptr)
    return false;
  value = AInteger::parseInt(token->toString().c_str()) != 0 ? 1 : 0;
  return true;
}

const std::string& DataAgent::getName() const {
  return m_name;
}

AComponentLog& DataAgent::getLog() {
  return m_log;
}
