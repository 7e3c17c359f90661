/*
 * The host's side of the data-server contract: opens connections, asks each
 * registered factory for a handler, and runs get and set requests through
 * the agents in the order agents rely on. A host program and the tests
 * drive plug-ins only through this.
 *
 *   GUIDataServer server(client);        // client: the program's TOVClient
 *   ConnectionManager manager(server);
 *   rpHandlerInit(&manager);
 *   RequestDriver driver(manager);
 *   std::unique_ptr<Connection> c = driver.openConnection(2);
 *   RequestResult r = c->get({"kvmPort"});
 *   RequestResult w = c->set({{"kvmPort", {"443"}}});
 *
 * Routing: each requested name goes to the agent the connection's handlers
 * registered it under (the first handler that knows it); a name nobody
 * registered lands in `unknownNames` and reaches no agent. Each agent
 * concerned runs, in the order of its first name in the request:
 * initialize(), the pre-processing call for each of its names in request
 * order (a name given twice is passed twice), the processing call, then the
 * post-processing call. A set request's token map holds every name of the
 * request; a name given twice keeps its last list there.
 *
 * An exception of the three kinds agents may throw ends the request: no
 * further operation of any agent is called, and the result records it with
 * the pairs and status words gathered until then. Any other exception
 * passes through to the caller.
 *
 * Requests on one connection are serialised by a mutex of the connection;
 * different connections may be driven from different threads.
 */
#ifndef RP_PLATFORM_DATASERVER_REQUESTDRIVER_H
#define RP_PLATFORM_DATASERVER_REQUESTDRIVER_H

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/dataserver/ConnectionHandler.h"
#include "platform/dataserver/DataHandler.h"
#include "platform/dataserver/DataServerExport.h"
#include "platform/dataserver/DataSocket.h"

class ConnectionManager;
class DataAgent;

// The exception that ended a request.
enum class RequestExceptionKind {
  None,
  Security,      // SecurityException
  NumberFormat,  // NumberFormatException
  StoreText,     // the text (const char*) thrown by the store client
};

// The operation that was running when the exception left the agent.
enum class RequestStage { None, Initialize, PreProcess, Process, PostProcess };

// One status word an agent returned.
struct StatusReport {
  // Pre-processing: the property name passed. Processing and
  // post-processing: the agent's name.
  std::string name;
  int status;
};

struct RequestException {
  RequestExceptionKind kind = RequestExceptionKind::None;
  std::string message;
  RequestStage stage = RequestStage::None;
  // The property name being pre-processed; for the other stages the agent's
  // name.
  std::string name;
};

struct RequestResult {
  // The pairs the agents wrote to the socket, in order.
  std::vector<NameValue> pairs;
  // Each pre-processing call that returned, in call order.
  std::vector<StatusReport> preProcess;
  // Each processing call that returned (one per agent concerned).
  std::vector<StatusReport> process;
  // Each post-processing call that returned.
  std::vector<StatusReport> postProcess;
  // Requested names no handler registered, in request order.
  std::vector<std::string> unknownNames;
  // kind None when the request ran to its end.
  RequestException exception;

  bool failed() const { return exception.kind != RequestExceptionKind::None; }
};

// A set request: names with their token texts, in request order.
typedef std::vector<std::pair<std::string, std::vector<std::string>>> SetRequest;

// Names for reports: "SecurityException", "NumberFormatException", "store
// text", "none"; "initialize", "preProcess", "process", "postProcess", "none".
DS_EXPORT const char* requestExceptionKindName(RequestExceptionKind kind);
DS_EXPORT const char* requestStageName(RequestStage stage);

class DS_EXPORT Connection {
 public:
  // Asks every factory of `manager`, in registration order, for a handler.
  Connection(ConnectionManager& manager, int privileges);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Destroys the handlers, last first (each destroys its agents).
  ~Connection();

  RequestResult get(const std::vector<std::string>& names);
  RequestResult set(const SetRequest& request);

  ConnectionHandler& getConnectionHandler();
  // The handlers, one per factory, in factory order.
  const std::vector<std::unique_ptr<DataHandler>>& getHandlers() const;

 private:
  DataAgent* route(const std::string& name) const;

  std::mutex m_mutex;
  ConnectionHandler m_connection;
  std::vector<std::unique_ptr<DataHandler>> m_handlers;
};

class DS_EXPORT RequestDriver {
 public:
  explicit RequestDriver(ConnectionManager& manager);

  std::unique_ptr<Connection> openConnection(int privileges);

 private:
  ConnectionManager& m_manager;
};

#endif  // RP_PLATFORM_DATASERVER_REQUESTDRIVER_H
