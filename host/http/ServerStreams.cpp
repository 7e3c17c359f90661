/*
 * Answers that are streams: the content reader that sends what the writer
 * left, the count of open streams each listener allows, and the socket a
 * stream is bound to.
 */
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "host/http/ServerState.h"

namespace http {

ssize_t HttpServer::Impl::readStream(void* cls, uint64_t, char* buffer, size_t max) {
  auto* handle = static_cast<StreamHandle*>(cls);
  ResponseStream::State& state = *handle->state;
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.cutShort)
    return MHD_CONTENT_READER_END_WITH_ERROR;
  if (!state.unsent.empty()) {
    const size_t n = std::min(max, state.unsent.size());
    std::memcpy(buffer, state.unsent.data(), n);
    state.unsent.erase(0, n);
    return static_cast<ssize_t>(n);
  }
  if (state.ended || state.connection == nullptr)
    return MHD_CONTENT_READER_END_OF_STREAM;
  // Nothing to send: the connection waits, off the event loop, until a
  // write or the end wakes it.
  state.suspended = true;
  MHD_suspend_connection(state.connection);
  return 0;
}

void HttpServer::Impl::freeStream(void* cls) {
  auto* handle = static_cast<StreamHandle*>(cls);
  {
    std::lock_guard<std::mutex> lock(handle->state->mutex);
    handle->state->connection = nullptr;
    handle->state->suspended = false;
    handle->state->ended = true;
  }
  {
    std::lock_guard<std::mutex> lock(handle->impl->streamsMutex);
    handle->impl->streams.erase(handle->state);
    if (handle->daemon != nullptr)
      --handle->daemon->streams;
  }
  delete handle;
}

// A stream past what the descriptors allow is ended and answered 503.
bool HttpServer::Impl::takeStream(Daemon& daemon,
                                  const std::shared_ptr<ResponseStream::State>& state) {
  {
    std::lock_guard<std::mutex> lock(streamsMutex);
    if (daemon.streams < streamsAllowed) {
      ++daemon.streams;
      streams.insert(state);
      return true;
    }
  }
  std::lock_guard<std::mutex> lock(state->mutex);
  state->ended = true;
  return false;
}

// Binds a stream to its connection's socket: a small send buffer, so a
// client that does not read holds little in the kernel, and the socket
// the stream resets when it is cut.
void HttpServer::Impl::bindStream(MHD_Connection* connection,
                                  const std::shared_ptr<ResponseStream::State>& state) {
  ConnectionState* owner = connectionState(connection);
  if (owner == nullptr)
    return;
  const int size = ResponseStream::State::kSendBuffer;
  setsockopt(owner->fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  owner->stream = state;
  std::lock_guard<std::mutex> lock(state->mutex);
  state->fd = owner->fd;
  // Cut before it was bound.
  state->resetSocket();
}

// The answer that sends `response`'s stream, whose place among the
// listener's streams queue() has taken; null when none could be made.
MHD_Response* HttpServer::Impl::streamResponse(MHD_Connection* connection, ConnectionState* owner,
                                               Response& response) {
  auto* handle =
      new StreamHandle{this, owner != nullptr ? owner->daemon : nullptr, response.stream->state()};
  {
    std::lock_guard<std::mutex> lock(handle->state->mutex);
    handle->state->connection = connection;
  }
  bindStream(connection, handle->state);
  if (owner == nullptr) {
    std::lock_guard<std::mutex> lock(streamsMutex);
    streams.insert(handle->state);
  }
  // The block is unused for a chunked answer, which goes out through
  // the connection's own buffer.
  MHD_Response* mhd =
      MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 1024, readStream, handle, freeStream);
  if (mhd == nullptr) {
    // freeStream deletes the handle: nothing of it may be used after.
    freeStream(handle);
    return nullptr;
  }
  if (stopping) {
    std::lock_guard<std::mutex> lock(handle->state->mutex);
    handle->state->ended = true;
  }
  return mhd;
}

}  // namespace http
