/*
 * Finds and replaces headers, builds the address texts of listeners and requests, and holds the
 * writing end of a streamed answer. A stream's writers and its sender meet in one State: write and
 * end change it under its mutex, then wake the sender. A shared_ptr holds the State, so it can
 * outlive the ResponseStream, whose destructor ends it.
 */
#include "host/http/HttpMessage.h"

#include <strings.h>

#include "host/http/StreamState.h"

namespace http {

std::string Listener::authority() const {
  const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return shown + ":" + std::to_string(port);
}

std::string Listener::origin() const {
  return scheme + "://" + authority();
}

// The result points into `headers`, so it is good only until that list changes or goes away.
const std::string* findHeader(const Headers& headers, const std::string& name) {
  for (const auto& entry : headers) {
    if (strcasecmp(entry.first.c_str(), name.c_str()) == 0)
      return &entry.second;
  }
  return nullptr;
}

std::string Request::header(const std::string& name) const {
  const std::string* value = findHeader(name);
  return value != nullptr ? *value : "";
}

const std::string* Request::findHeader(const std::string& name) const {
  // The qualifier is needed: within the class the plain name means this member, which hides the
  // free function.
  return http::findHeader(headers, name);
}

std::string Request::target() const {
  return query.empty() ? path : path + "?" + query;
}

void Response::setHeader(const std::string& name, const std::string& value) {
  for (auto& entry : headers) {
    if (strcasecmp(entry.first.c_str(), name.c_str()) == 0) {
      // Replaced in place, so calling setBody twice still leaves one Content-Type.
      entry.second = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

const std::string* Response::findHeader(const std::string& name) const {
  return http::findHeader(headers, name);
}

void Response::setBody(std::string text, const std::string& contentType) {
  body = std::move(text);
  setHeader("Content-Type", contentType);
}

ResponseStream::ResponseStream() : m_state(std::make_shared<State>()) {}

ResponseStream::~ResponseStream() {
  end();
}

bool ResponseStream::write(const std::string& data) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  if (m_state->ended)
    return false;
  // Data that would exceed the limit is not queued even in part; reaching it exactly still fits.
  if (m_state->unsent.size() + data.size() > State::kMaxUnsent) {
    m_state->cut();
    return false;
  }
  m_state->unsent += data;
  m_state->wake();
  return true;
}

void ResponseStream::end() {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  m_state->ended = true;
  m_state->wake();
}

bool ResponseStream::ended() const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->ended;
}

}  // namespace http
