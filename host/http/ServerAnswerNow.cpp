/*
 * Requests answered on the event thread, without the hand-off to a worker
 * and the suspend and resume of their connection; and the way every
 * answer's body reaches libmicrohttpd.
 */
#include <exception>
#include <string>

#include "host/http/ServerState.h"

namespace http {

namespace {

void freeBody(void* body) {
  delete static_cast<std::string*>(body);
}

}  // namespace

bool HttpServer::Impl::answeredNow(MHD_Connection* connection, RequestState& request,
                                   MHD_Result& result) {
  if (!answerNow)
    return false;
  Response response;
  try {
    if (!answerNow(request.request, response))
      return false;
  } catch (...) {
    // Whatever it meant to answer, the worker answers it as it always did.
    return false;
  }
  result = deliver(connection, response);
  return true;
}

Response HttpServer::Impl::run(const Handler& handler, const Request& request) {
  try {
    return handler(request);
  } catch (...) {
    // Whatever was thrown, the client gets an answer and the worker lives.
    Response failed;
    failed.status = 500;
    failed.setBody("{\"error\":\"the server failed\"}", "application/json");
    return failed;
  }
}

Response HttpServer::Impl::busy(const Request& request, const std::string& message,
                                const std::string& retryAfter) const {
  Response response;
  response.status = 503;
  response.setBody("{\"error\":\"" + message + "\"}", "application/json");
  response.setHeader("Retry-After", retryAfter);
  if (busyAnswer)
    busyAnswer(request, response);
  return response;
}

MHD_Result HttpServer::Impl::deliver(MHD_Connection* connection, Response& response) {
  if (response.signedIn) {
    if (ConnectionState* state = connectionState(connection)) {
      std::lock_guard<std::mutex> lock(connectionsMutex);
      state->signedIn = true;
    }
  }
  return queue(connection, response);
}

MHD_Response* HttpServer::Impl::bodyResponse(Response& response) {
  // Moved, not copied: libmicrohttpd frees it with the response.
  auto* body = new std::string(std::move(response.body));
  MHD_Response* mhd = MHD_create_response_from_buffer_with_free_callback_cls(
      body->size(), &(*body)[0], freeBody, body);
  if (mhd == nullptr)
    delete body;
  return mhd;
}

}  // namespace http
