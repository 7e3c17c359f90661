/*
 * libmicrohttpd's callbacks: a connection's start and close, a request's
 * target, headers and body as they come, its hand-over to the worker pool,
 * and the answer queued once the worker has it.
 */
#include <cstdlib>
#include <string>

#include "host/http/ServerState.h"
#include "host/http/SocketAddress.h"
#include "host/http/TlsVersionAlert.h"

namespace http {

namespace {

const char kStrictTransportSecurity[] = "max-age=31536000";

}  // namespace

void HttpServer::Impl::onConnection(void* cls, MHD_Connection* connection, void** socketContext,
                                    MHD_ConnectionNotificationCode code) {
  Daemon* daemon = static_cast<Daemon*>(cls);
  Impl* impl = daemon->impl;
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    auto* state = new ConnectionState;
    state->daemon = daemon;
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    state->fd = info != nullptr ? info->connect_fd : -1;
    // The session exists from here on, its handshake not yet begun.
    const MHD_ConnectionInfo* tls =
        daemon->spec.tls ? MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION)
                         : nullptr;
    if (tls != nullptr && tls->tls_session != nullptr)
      alertOldClients(static_cast<gnutls_session_t>(tls->tls_session));
    state->since = Clock::now();
    state->accepted = state->since;
    state->headersBy = state->since + std::chrono::seconds(impl->limits.headerSeconds);
    *socketContext = state;
    std::lock_guard<std::mutex> lock(impl->connectionsMutex);
    impl->connections.insert(state);
    ++daemon->open;
    if (daemon->open + impl->headroom() > impl->connectionsAllowed)
      impl->makeRoom(*daemon, state);
    return;
  }
  auto* state = static_cast<ConnectionState*>(*socketContext);
  if (state == nullptr)
    return;
  {
    // Called before the descriptor is closed: the timer never sees a
    // number that was given to another connection.
    std::lock_guard<std::mutex> lock(impl->connectionsMutex);
    impl->connections.erase(state);
    --daemon->open;
  }
  if (state->stream) {
    std::lock_guard<std::mutex> lock(state->stream->mutex);
    state->stream->fd = -1;
  }
  delete state;
  *socketContext = nullptr;
}

HttpServer::Impl::ConnectionState* HttpServer::Impl::connectionState(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info != nullptr ? static_cast<ConnectionState*>(info->socket_context) : nullptr;
}

void HttpServer::Impl::setReceiving(MHD_Connection* connection, bool receiving) {
  ConnectionState* state = connectionState(connection);
  if (state == nullptr)
    return;
  std::lock_guard<std::mutex> lock(connectionsMutex);
  state->receiving = receiving;
  state->since = Clock::now();
}

// Whole headers end the short deadline.
void HttpServer::Impl::headersArrived(MHD_Connection* connection) {
  ConnectionState* state = connectionState(connection);
  if (state == nullptr)
    return;
  std::lock_guard<std::mutex> lock(connectionsMutex);
  state->headersBy = Clock::time_point::max();
}

void* HttpServer::Impl::onUri(void* cls, const char* uri, MHD_Connection* connection) {
  Impl* impl = static_cast<Daemon*>(cls)->impl;
  ConnectionState* state = connectionState(connection);
  if (state != nullptr) {
    state->target = uri != nullptr ? uri : "";
    // The first request's headers count from the accept, later ones'
    // from their request line.
    std::lock_guard<std::mutex> lock(impl->connectionsMutex);
    if (state->completed != 0 && !state->signedIn)
      state->headersBy = Clock::now() + std::chrono::seconds(impl->limits.headerSeconds);
  }
  return nullptr;
}

void HttpServer::Impl::onCompleted(void* cls, MHD_Connection* connection, void** requestContext,
                                   MHD_RequestTerminationCode) {
  Impl* impl = static_cast<Daemon*>(cls)->impl;
  auto* request = static_cast<RequestState*>(*requestContext);
  *requestContext = nullptr;
  impl->setReceiving(connection, true);
  if (ConnectionState* state = connectionState(connection)) {
    std::lock_guard<std::mutex> lock(impl->connectionsMutex);
    ++state->completed;
    state->headersBy = Clock::time_point::max();
  }
  if (request == nullptr)
    return;
  const bool dispatched = request->dispatched;
  delete request;
  if (dispatched) {
    std::lock_guard<std::mutex> lock(impl->flightMutex);
    --impl->inFlight;
    impl->flightDone.notify_all();
  }
}

MHD_Result HttpServer::Impl::addHeader(void* cls, MHD_ValueKind, const char* key,
                                       const char* value) {
  static_cast<Headers*>(cls)->emplace_back(key != nullptr ? key : "",
                                           value != nullptr ? value : "");
  return MHD_YES;
}

MHD_Result HttpServer::Impl::onRequest(void* cls, MHD_Connection* connection, const char* url,
                                       const char* method, const char*, const char* upload,
                                       size_t* uploadSize, void** requestContext) {
  Daemon* daemon = static_cast<Daemon*>(cls);
  return daemon->impl->handleRequest(*daemon, connection, url, method, upload, uploadSize,
                                     requestContext);
}

// Called with the headers, then with each piece of the body, then with
// none once it is whole, and again whenever the connection is resumed.
MHD_Result HttpServer::Impl::handleRequest(Daemon& daemon, MHD_Connection* connection,
                                           const char* url, const char* method, const char* upload,
                                           size_t* uploadSize, void** requestContext) {
  auto* request = static_cast<RequestState*>(*requestContext);
  if (request == nullptr) {
    request = new RequestState;
    *requestContext = request;
  }
  if (!request->started)
    return startRequest(daemon, connection, *request, url, method);
  if (request->refused) {
    *uploadSize = 0;
    return MHD_YES;
  }
  if (*uploadSize != 0) {
    // A chunked body has no length to check first: past the limit the
    // connection closes and nothing more is read.
    if (request->request.body.size() + *uploadSize > limits.maxBody)
      return MHD_NO;
    request->request.body.append(upload, *uploadSize);
    *uploadSize = 0;
    return MHD_YES;
  }
  if (!request->dispatched)
    return dispatch(connection, request);
  return answer(connection, *request);
}

// The headers are whole: the request takes them, its target and its
// client's address, unless its length is already too much.
MHD_Result HttpServer::Impl::startRequest(Daemon& daemon, MHD_Connection* connection,
                                          RequestState& request, const char* url,
                                          const char* method) {
  request.started = true;
  headersArrived(connection);
  // Refused before a byte of the body is read.
  const char* length =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
  if (length != nullptr && std::strtoull(length, nullptr, 10) > limits.maxBody) {
    request.refused = true;
    return refuse(connection, 413, "the body is larger than the server takes");
  }
  Request& r = request.request;
  r.method = method != nullptr ? method : "";
  ConnectionState* state = connectionState(connection);
  const std::string target =
      state != nullptr && !state->target.empty() ? state->target : (url != nullptr ? url : "");
  const size_t mark = target.find('?');
  r.path = target.substr(0, mark);
  if (mark != std::string::npos)
    r.query = target.substr(mark + 1);
  MHD_get_connection_values(connection, MHD_HEADER_KIND, addHeader, &r.headers);
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (info != nullptr && info->client_addr != nullptr)
    r.clientAddress = numericAddress(info->client_addr);
  r.listener = &daemon.listener;
  return MHD_YES;
}

// The body is whole: the handler runs on the worker pool, and the
// connection waits, suspended, until the worker resumes it.
MHD_Result HttpServer::Impl::dispatch(MHD_Connection* connection, RequestState* request) {
  if (stopping) {
    Response refused = busy(request->request, "the server is stopping", "1");
    refused.setHeader(MHD_HTTP_HEADER_CONNECTION, "close");
    return queue(connection, refused);
  }
  MHD_Result now = MHD_YES;
  if (answeredNow(connection, *request, now))
    return now;
  setReceiving(connection, false);
  request->dispatched = true;
  {
    std::lock_guard<std::mutex> lock(flightMutex);
    ++inFlight;
  }
  MHD_suspend_connection(connection);
  const bool posted = lanes->post(request->request.method, [this, request, connection] {
    Response response = run(handler, request->request);
    {
      std::lock_guard<std::mutex> lock(request->mutex);
      request->response = std::move(response);
      request->answered = true;
    }
    MHD_resume_connection(connection);
  });
  if (!posted) {
    std::lock_guard<std::mutex> lock(request->mutex);
    request->response = busy(request->request, "the server is busy; try again", "1");
    request->answered = true;
    MHD_resume_connection(connection);
  }
  return MHD_YES;
}

// Resumed: the worker's answer goes out, once there is one.
MHD_Result HttpServer::Impl::answer(MHD_Connection* connection, RequestState& request) {
  std::unique_lock<std::mutex> lock(request.mutex);
  if (!request.answered)
    return MHD_YES;
  Response response = std::move(request.response);
  lock.unlock();
  return deliver(connection, response);
}

MHD_Result HttpServer::Impl::queue(MHD_Connection* connection, Response& response) {
  MHD_Response* mhd = nullptr;
  ConnectionState* owner = connectionState(connection);
  if (response.stream && owner != nullptr && !takeStream(*owner->daemon, response.stream->state()))
    return refuse(connection, 503, "too many event streams; try again later", "1");
  if (response.stream) {
    mhd = streamResponse(connection, owner, response);
  } else {
    mhd = bodyResponse(response);
  }
  if (mhd == nullptr)
    return MHD_NO;
  for (const auto& header : response.headers)
    MHD_add_response_header(mhd, header.first.c_str(), header.second.c_str());
  // A browser that reached us over HTTPS beyond loopback keeps to HTTPS
  // for a year; on loopback plain HTTP serves too, and must stay usable.
  if (owner != nullptr && owner->daemon != nullptr && owner->daemon->spec.tls &&
      !owner->daemon->listener.loopback)
    MHD_add_response_header(mhd, "Strict-Transport-Security", kStrictTransportSecurity);
  if (stopping)
    MHD_add_response_header(mhd, MHD_HTTP_HEADER_CONNECTION, "close");
  const MHD_Result result = MHD_queue_response(connection, response.status, mhd);
  MHD_destroy_response(mhd);
  return result;
}

MHD_Result HttpServer::Impl::refuse(MHD_Connection* connection, int status,
                                    const std::string& message, const std::string& retryAfter) {
  Response response;
  response.status = status;
  response.setBody("{\"error\":\"" + message + "\"}", "application/json");
  response.setHeader(MHD_HTTP_HEADER_CONNECTION, "close");
  if (!retryAfter.empty())
    response.setHeader("Retry-After", retryAfter);
  return queue(connection, response);
}

}  // namespace http
