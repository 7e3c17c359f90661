/*
 * Turns a get or set request into calls on data agents and gathers what they return. A Connection
 * asks the factories for handlers once; for each request it then locks its mutex, drops leftover
 * socket pairs, groups the names by agent with planRequest and gives the plan to runSequence. That
 * makes each agent call through runStep, which records a caught exception in the result and so
 * stops the rest. Get and set share this path and differ in the callables they pass in and in the
 * token map that set builds first.
 */
#include "platform/dataserver/RequestDriver.h"

#include <algorithm>

#include "platform/dataserver/ConnectionManager.h"
#include "platform/dataserver/DataAgent.h"
#include "platform/dataserver/HandlerFactory.h"
#include "platform/dataserver/RequestToken.h"
#include "platform/dataserver/SecurityException.h"
#include "runtime/NumberFormatException.h"

namespace {

// The requested names of one agent, in request order.
struct AgentWork {
  // Borrowed from the handler that owns it; a plan lasts for one request only.
  DataAgent* agent;
  std::vector<std::string> names;
};

// Groups the names by agent, agents in the order of their first name.
template <typename Route>
std::vector<AgentWork> planRequest(const std::vector<std::string>& names, Route route,
                                   std::vector<std::string>& unknownNames) {
  std::vector<AgentWork> plan;
  for (const std::string& name : names) {
    DataAgent* agent = route(name);
    if (agent == nullptr) {
      unknownNames.push_back(name);
      continue;
    }
    // Compares agent pointers, so names of one agent share an entry even when others stand between
    // them: with a and c on agent X and b on agent Y, the request a, b, c gives X {a, c}, then Y
    // {b}.
    auto it = std::find_if(plan.begin(), plan.end(),
                           [agent](const AgentWork& work) { return work.agent == agent; });
    if (it == plan.end()) {
      plan.push_back(AgentWork{agent, {name}});
    } else {
      it->names.push_back(name);
    }
  }
  return plan;
}

// Runs `step`, turning the three exceptions an agent may throw into the
// result's record. Returns false when one was thrown.
template <typename Step>
bool runStep(RequestResult& result, RequestStage stage, const std::string& name, Step step) {
  RequestException& caught = result.exception;
  try {
    step();
    return true;
  } catch (const SecurityException& e) {
    caught.kind = RequestExceptionKind::Security;
    caught.message = e.getMessage();
  } catch (const NumberFormatException& e) {
    caught.kind = RequestExceptionKind::NumberFormat;
    // Tested for null because assigning a null pointer to a std::string is undefined.
    caught.message = e.getMessage() != nullptr ? e.getMessage() : "";
  } catch (const char* text) {
    caught.kind = RequestExceptionKind::StoreText;
    // Copies the text, so the result does not depend on how long the thrown pointer stays valid.
    caught.message = text != nullptr ? text : "";
  }
  // Reached only from a catch block, so after a success stage and name keep their defaults.
  caught.stage = stage;
  caught.name = name;
  return false;
}

// Runs one request's sequence on each agent of `plan`: initialize, the
// pre-processing per name, the processing and the post-processing. The first
// exception ends the whole request.
template <typename PreProcess, typename Process, typename PostProcess>
void runSequence(RequestResult& result, const std::vector<AgentWork>& plan, PreProcess preProcess,
                 Process process, PostProcess postProcess) {
  for (const AgentWork& work : plan) {
    DataAgent& agent = *work.agent;
    // ok carries the outcome from step to step: once false it ends the name loop, short-circuits
    // the later steps and leaves the outer loop, so the first exception recorded is never
    // overwritten.
    bool ok = runStep(result, RequestStage::Initialize, agent.getName(),
                      [&agent] { agent.initialize(); });
    for (size_t i = 0; ok && i < work.names.size(); ++i) {
      const std::string& name = work.names[i];
      ok = runStep(result, RequestStage::PreProcess, name, [&] {
        // The agent is called before push_back runs, so a call that throws adds no report: if the
        // second of an agent's three names throws, only the first has an entry. The two later
        // stages work the same way.
        result.preProcess.push_back(StatusReport{name, preProcess(agent, name)});
      });
    }
    ok = ok && runStep(result, RequestStage::Process, agent.getName(), [&] {
           result.process.push_back(StatusReport{agent.getName(), process(agent)});
         });
    ok = ok && runStep(result, RequestStage::PostProcess, agent.getName(), [&] {
           result.postProcess.push_back(StatusReport{agent.getName(), postProcess(agent)});
         });
    if (!ok)
      break;
  }
}

}  // namespace

const char* requestExceptionKindName(RequestExceptionKind kind) {
  // There is no default label, so a compiler can warn about a forgotten enumerator; None and
  // values outside the enum end at the last return.
  switch (kind) {
    case RequestExceptionKind::Security:
      return "SecurityException";
    case RequestExceptionKind::NumberFormat:
      return "NumberFormatException";
    case RequestExceptionKind::StoreText:
      return "store text";
    case RequestExceptionKind::None:
      break;
  }
  return "none";
}

const char* requestStageName(RequestStage stage) {
  switch (stage) {
    case RequestStage::Initialize:
      return "initialize";
    case RequestStage::PreProcess:
      return "preProcess";
    case RequestStage::Process:
      return "process";
    case RequestStage::PostProcess:
      return "postProcess";
    case RequestStage::None:
      break;
  }
  return "none";
}

Connection::Connection(ConnectionManager& manager, int privileges)
    : m_connection(manager.getServer(), privileges) {
  for (HandlerFactory* factory : manager.getFactories()) {
    // The unique_ptr takes ownership at once, so the handler is not lost if push_back throws. A
    // factory that returns null adds no handler.
    std::unique_ptr<DataHandler> handler(factory->newHandler(m_connection));
    if (handler)
      m_handlers.push_back(std::move(handler));
  }
}

Connection::~Connection() {
  // Popping fixes the order from last to first, which the vector's own destructor does not
  // promise. m_connection is still alive here, so handlers can use it while they are destroyed.
  while (!m_handlers.empty())
    m_handlers.pop_back();
}

DataAgent* Connection::route(const std::string& name) const {
  for (const auto& handler : m_handlers) {
    DataAgent* agent = handler->findAgent(name);
    if (agent != nullptr)
      return agent;
  }
  return nullptr;
}

RequestResult Connection::get(const std::vector<std::string>& names) {
  // Held until return, because the agents' steps and the socket are shared by all requests on this
  // connection. std::mutex is not recursive, so an agent must not call get or set on the same
  // connection from one of its steps.
  std::lock_guard<std::mutex> lock(m_mutex);
  RequestResult result;
  DataSocket& socket = m_connection.getSocket();
  socket.takePairs();  // nothing of an earlier request leaks into this one
  // A get carries no value; this empty text is declared here so that it outlives every step of the
  // sequence.
  const std::string noText;
  auto plan = planRequest(
      names, [this](const std::string& name) { return route(name); }, result.unknownNames);
  runSequence(
      result, plan,
      [&noText](DataAgent& agent, const std::string& name) {
        return agent.preProcessGet(name, noText);
      },
      [](DataAgent& agent) { return agent.processGet(); },
      [this](DataAgent& agent) { return agent.postProcessGet(m_connection); });
  // Also runs after a recorded exception, so pairs written before it reach the caller. An
  // exception that runStep does not catch skips this line, and the next request drops those pairs.
  result.pairs = socket.takePairs();
  return result;
}

RequestResult Connection::set(const SetRequest& request) {
  std::lock_guard<std::mutex> lock(m_mutex);
  RequestResult result;
  DataSocket& socket = m_connection.getSocket();
  socket.takePairs();
  TokenMap tokens;
  std::vector<std::string> names;
  // The map is complete before any agent runs, so an agent can also see the values of names that
  // belong to other agents or to none.
  for (const auto& entry : request) {
    std::vector<RequestToken> list;
    for (const std::string& text : entry.second)
      list.emplace_back(text);
    // Assignment replaces an earlier list while names keeps both entries: a=1, b=2, a=3 gives the
    // names a, b, a and the map a={3}, b={2}, so both pre-processing calls for a are given the
    // list with 3.
    tokens[entry.first] = std::move(list);
    names.push_back(entry.first);
  }
  auto plan = planRequest(
      names, [this](const std::string& name) { return route(name); }, result.unknownNames);
  runSequence(
      result, plan,
      [&tokens](DataAgent& agent, const std::string& name) {
        return agent.preProcessSet(name, tokens);
      },
      [](DataAgent& agent) { return agent.processSet(); },
      [this, &tokens](DataAgent& agent) { return agent.postProcessSet(m_connection, tokens); });
  result.pairs = socket.takePairs();
  return result;
}

ConnectionHandler& Connection::getConnectionHandler() {
  return m_connection;
}

const std::vector<std::unique_ptr<DataHandler>>& Connection::getHandlers() const {
  return m_handlers;
}

// Only a reference is kept, so the manager must outlive the last openConnection call.
RequestDriver::RequestDriver(ConnectionManager& manager) : m_manager(manager) {}

std::unique_ptr<Connection> RequestDriver::openConnection(int privileges) {
  return std::unique_ptr<Connection>(new Connection(m_manager, privileges));
}
