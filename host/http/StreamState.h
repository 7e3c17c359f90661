/*
 * The shared part of a response stream: what was written and not yet sent,
 * whether it ended, and the connection to wake when there is more. The
 * writer side is ResponseStream; the sending side is the server's content
 * reader.
 */
#ifndef RP_HOST_HTTP_STREAMSTATE_H
#define RP_HOST_HTTP_STREAMSTATE_H

#include <microhttpd.h>
#include <sys/socket.h>

#include <mutex>
#include <string>

#include "host/http/HttpMessage.h"

namespace http {

struct ResponseStream::State {
  // More than this unsent, and the client is not reading: the stream is
  // cut. With the small send buffer below, a stream that never reads costs
  // about this much here and as much again in the kernel.
  static constexpr size_t kMaxUnsent = 64 * 1024;
  // The socket's send buffer while it carries a stream (the kernel doubles it).
  static constexpr int kSendBuffer = 16 * 1024;

  std::mutex mutex;
  std::string unsent;
  bool ended = false;
  // Ended for not reading: the connection is reset, without a last chunk.
  bool cutShort = false;
  // Set while the server sends the stream; null before and after.
  MHD_Connection* connection = nullptr;
  bool suspended = false;
  // The connection's socket while it is open; -1 before and after.
  int fd = -1;

  // With `mutex` held: lets a waiting connection send again.
  void wake() {
    if (connection != nullptr && suspended) {
      suspended = false;
      MHD_resume_connection(connection);
    }
  }

  // With `mutex` held: drops what is unsent and resets the connection, so
  // neither this process nor the kernel holds data for a client that does
  // not read (a plain close would keep the send queue until it drains).
  void cut() {
    ended = true;
    cutShort = true;
    std::string().swap(unsent);
    resetSocket();
    wake();
  }

  // With `mutex` held, once cut: resets the connection now. A shutdown, or
  // the event loop's own close (which shuts the socket down first), sends
  // a FIN whenever the send queue happens to be empty, and the client then
  // sees an orderly end. Dissolving the association instead sends the RST
  // and drops the send queue at once; the descriptor stays valid, and the
  // event loop closes it when it finds the socket gone.
  void resetSocket() {
    if (fd < 0 || !cutShort)
      return;
    const struct linger reset = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    struct sockaddr none = {};
    none.sa_family = AF_UNSPEC;
    connect(fd, &none, sizeof none);
  }
};

}  // namespace http

#endif  // RP_HOST_HTTP_STREAMSTATE_H
