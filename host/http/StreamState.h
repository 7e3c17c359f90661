/*
 * The shared part of a response stream: what was written and not yet sent,
 * whether it ended, and the connection to wake when there is more. The
 * writer side is ResponseStream; the sending side is the server's content
 * reader.
 */
#ifndef RP_HOST_HTTP_STREAMSTATE_H
#define RP_HOST_HTTP_STREAMSTATE_H

#include <microhttpd.h>

#include <mutex>
#include <string>

#include "host/http/HttpMessage.h"

namespace http {

struct ResponseStream::State {
  // More than this unsent, and the client is too slow: the stream ends.
  static constexpr size_t kMaxUnsent = 1024 * 1024;

  std::mutex mutex;
  std::string unsent;
  bool ended = false;
  // Set while the server sends the stream; null before and after.
  MHD_Connection* connection = nullptr;
  bool suspended = false;

  // With `mutex` held: lets a waiting connection send again.
  void wake() {
    if (connection != nullptr && suspended) {
      suspended = false;
      MHD_resume_connection(connection);
    }
  }
};

}  // namespace http

#endif  // RP_HOST_HTTP_STREAMSTATE_H
