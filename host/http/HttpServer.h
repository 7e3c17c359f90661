/*
 * The host's HTTP and HTTPS server: event-driven (libmicrohttpd), with the
 * memory of every connection bounded, a total and a per-address connection
 * limit, an idle and a whole-request deadline, and bodies bounded whatever
 * their transfer encoding. The handler runs on small worker pools, one for
 * reads and one for writes, never on the event threads, so a slow answer
 * (or a write waiting on the store) delays no read; what is cheap to
 * answer may be answered on the event thread instead (setAnswerNow). An
 * answer may also be a stream that stays open without holding a thread.
 */
#ifndef RP_HOST_HTTP_HTTPSERVER_H
#define RP_HOST_HTTP_HTTPSERVER_H

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/http/HttpMessage.h"

namespace http {

// The workers a server gets unless told: one per processor, at least 4 and
// at most kMostWorkers (each request of one plug-in connection waits for the
// one before, so more would only wait).
inline constexpr unsigned kMostWorkers = 16;
inline unsigned defaultWorkers() {
  return std::min(kMostWorkers, std::max(4u, std::thread::hardware_concurrency()));
}

struct ServerLimits {
  size_t maxBody = 64 * 1024;           // larger: 413, or the connection closed
  size_t connectionMemory = 32 * 1024;  // request line, headers and buffers
  // Both lowered at start to what the descriptor limit leaves, after a
  // reserve for the store, the audit trail, the users file and logs.
  unsigned maxConnections = 1500;          // per listener
  unsigned maxConnectionsPerAddress = 64;  // per client address and listener
  unsigned idleSeconds = 15;               // nothing received or sent
  unsigned requestSeconds = 30;            // a whole request, first byte to last
  // The headers of a request on a connection that has not signed in: from
  // its accept (from the request line on a kept-alive connection).
  unsigned headerSeconds = 5;
  unsigned workers = defaultWorkers();  // threads that run the handler for reads
  unsigned writers = 8;                 // and for requests that may write
  size_t maxQueued = 512;               // requests waiting for one, per lane: more get 503
  // A write that waited longer for a writer is answered 503 at once.
  unsigned writePatienceSeconds = 3;
  unsigned stopSeconds = 10;  // running answers may finish in this
};

struct ListenSpec {
  std::string host;  // an address, without brackets
  int port = 0;      // 0: the system chooses
  bool tls = false;
  std::string certPem;  // with tls: the certificate chain and its key
  std::string keyPem;
  // A listening socket handed over by the server this one replaces, taken
  // (and owned from then on) when it is bound to this address and port
  // (any port for port 0); else closed, and a new one bound.
  int inheritedFd = -1;
};

// Called on a worker thread for every whole request; several at once.
using Handler = std::function<Response(const Request&)>;
// Called on the event thread with every whole request before it is handed
// to a worker: true when it has filled the answer at once, false to hand the
// request on. It must never wait (for the plug-in, a password hash, a lock
// a worker holds): every connection of the listener waits while it runs.
using AnswerNow = std::function<bool(const Request&, Response&)>;
// Rewrites one of the server's own 503 answers (stopping, every worker busy,
// a write that waited too long for a writer) in the request's protocol,
// keeping its status and Retry-After.
using BusyAnswer = std::function<void(const Request&, Response&)>;
// Takes one line about the server itself (e.g. out of descriptors).
using LogSink = std::function<void(const std::string&)>;

class HttpServer {
 public:
  HttpServer(const ServerLimits& limits, Handler handler);
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  ~HttpServer();

  // Binds and listens at once (so the port is known before start). On
  // failure says why, e.g. "cannot listen on 127.0.0.1:8080: Address
  // already in use".
  bool listen(const ListenSpec& spec, std::string& error);
  // The listeners so far, with the ports they got.
  const std::vector<Listener>& listeners() const;

  // After listen(), also while serving: the certificate chain (PEM, the
  // server's first) and key every later handshake of the HTTPS listeners
  // presents. False, with the reason, when they are not a pair (nothing
  // changes then).
  bool replaceCertificate(const std::string& certPem, const std::string& keyPem,
                          std::string& error);

  // Where the server's own lines go; standard error unless set before start.
  void setLog(LogSink log);

  // What may be answered on the event thread; before start. None: every
  // request goes to the workers.
  void setAnswerNow(AnswerNow answerNow);
  // Before start: how the server's own 503s are worded; plain JSON if unset.
  void setBusyAnswer(BusyAnswer busyAnswer);

  // Starts serving every listener.
  bool start(std::string& error);

  // After start: the connections and the open streams each listener takes,
  // as the descriptor limit allows. A stream past the second is answered 503.
  unsigned connectionsAllowed() const;
  unsigned streamsAllowed() const;
  // Accepts nobody new, lets running answers finish (up to stopSeconds),
  // ends open streams, then closes every connection. Idempotent.
  void stop();
  // The same, but the listening sockets are kept open, neither shut down
  // nor closed, and returned in the order of listen(): connections that
  // come meanwhile wait in their queues for the server that takes them.
  std::vector<int> stopKeepingListeners();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace http

#endif  // RP_HOST_HTTP_HTTPSERVER_H
