/*
 * The server's own state, shared by its implementation files and by no one
 * else: the listeners' daemons, every connection and request in flight, the
 * open streams, the worker lanes and what the descriptor limit allows.
 *
 * HttpServer.cpp        listening, starting and stopping, the public calls
 * ConnectionLimits.cpp  the descriptor limit, the deadlines, making room
 * ServerRequests.cpp    connections and requests as they come, their answers
 * ServerAnswerNow.cpp   answers given on the event thread, and sent bodies
 * ServerStreams.cpp     answers that are streams
 * SocketAddress.cpp     an address as text, its port, loopback or not
 */
#ifndef RP_HOST_HTTP_SERVERSTATE_H
#define RP_HOST_HTTP_SERVERSTATE_H

#include <microhttpd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/base/UniqueFd.h"
#include "host/http/HttpServer.h"
#include "host/http/OncePerInterval.h"
#include "host/http/StreamState.h"
#include "host/http/TlsCredentials.h"
#include "host/http/WorkerLanes.h"

namespace http {

using Clock = std::chrono::steady_clock;

struct HttpServer::Impl {
  struct Daemon;

  // One per TCP connection, from its start to its close. The fields the
  // timer reads change under connectionsMutex.
  struct ConnectionState {
    Daemon* daemon = nullptr;
    int fd = -1;
    // Receiving: a request is on its way (or awaited) and the deadline runs.
    bool receiving = true;
    Clock::time_point since;
    Clock::time_point accepted;
    // The headers of the request on its way must be whole by then.
    Clock::time_point headersBy = Clock::time_point::max();
    unsigned completed = 0;  // requests answered on it
    bool signedIn = false;   // one of them carried valid credentials
    bool cut = false;
    std::string target;  // the request line's target, from the URI callback
    // The stream it sends, if any: told when the socket goes.
    std::shared_ptr<ResponseStream::State> stream;
  };

  // One per request on a connection.
  struct RequestState {
    bool started = false;
    bool refused = false;  // answered before its body: nothing more is handled
    bool dispatched = false;
    std::mutex mutex;  // the worker's answer, handed to the event thread
    bool answered = false;
    Response response;
    Request request;
  };

  struct StreamHandle {
    Impl* impl;
    Daemon* daemon;  // whose streams count it; null when none does
    std::shared_ptr<ResponseStream::State> state;
  };

  struct Daemon {
    Impl* impl = nullptr;
    ListenSpec spec;
    Listener listener;
    UniqueFd socket;
    MHD_Daemon* mhd = nullptr;
    // HTTPS: what its handshakes present; none when the ListenSpec's pair was
    // unusable (the start then fails).
    std::shared_ptr<TlsCredentials> credentials;
    // Under connectionsMutex: its connections now.
    unsigned open = 0;
    // Under streamsMutex: its streams now.
    unsigned streams = 0;
  };

  ServerLimits limits;
  Handler handler;
  AnswerNow answerNow;
  BusyAnswer busyAnswer;
  std::vector<std::unique_ptr<Daemon>> daemons;
  std::vector<Listener> listeners;
  std::unique_ptr<WorkerLanes> lanes;
  std::atomic<bool> stopping{false};
  bool started = false;
  bool stopped = false;
  // What the descriptor limit allows each listener, set at start.
  unsigned connectionsAllowed = 0;
  unsigned perAddressAllowed = 0;
  unsigned streamsAllowed = 0;
  LogSink log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  OncePerInterval descriptorLines{std::chrono::minutes(1)};

  std::mutex connectionsMutex;
  std::set<ConnectionState*> connections;
  std::condition_variable timerWake;
  bool timerStop = false;
  std::thread timer;

  std::mutex flightMutex;
  std::condition_variable flightDone;
  size_t inFlight = 0;

  std::mutex streamsMutex;
  std::set<std::shared_ptr<ResponseStream::State>> streams;

  // A late write's 503 is worded by busyAnswer when it is set, as the
  // server's other 503s are.
  Impl(const ServerLimits& l, Handler h)
      : limits(l),
        handler(WorkerLanes::refusingLateWrites(std::move(h),
                                                [this](const Request& request, Response& response) {
                                                  if (busyAnswer)
                                                    busyAnswer(request, response);
                                                })) {}

  // ConnectionLimits.cpp
  void fitDescriptors();
  void shareDescriptors(unsigned daemonCount, unsigned reserve);
  void runTimer();
  static void cut(ConnectionState& connection);
  void makeRoom(const Daemon& daemon, const ConnectionState* fresh);
  unsigned headroom() const;
  static void onLog(void* cls, const char* format, va_list args);

  // ServerRequests.cpp
  static void onConnection(void* cls, MHD_Connection* connection, void** socketContext,
                           MHD_ConnectionNotificationCode code);
  static ConnectionState* connectionState(MHD_Connection* connection);
  void setReceiving(MHD_Connection* connection, bool receiving);
  void headersArrived(MHD_Connection* connection);
  static void* onUri(void* cls, const char* uri, MHD_Connection* connection);
  static void onCompleted(void* cls, MHD_Connection* connection, void** requestContext,
                          MHD_RequestTerminationCode);
  static MHD_Result addHeader(void* cls, MHD_ValueKind, const char* key, const char* value);
  static MHD_Result onRequest(void* cls, MHD_Connection* connection, const char* url,
                              const char* method, const char*, const char* upload,
                              size_t* uploadSize, void** requestContext);
  MHD_Result handleRequest(Daemon& daemon, MHD_Connection* connection, const char* url,
                           const char* method, const char* upload, size_t* uploadSize,
                           void** requestContext);
  MHD_Result startRequest(Daemon& daemon, MHD_Connection* connection, RequestState& request,
                          const char* url, const char* method);
  MHD_Result dispatch(MHD_Connection* connection, RequestState* request);
  MHD_Result answer(MHD_Connection* connection, RequestState& request);
  MHD_Result queue(MHD_Connection* connection, Response& response);

  // ServerAnswerNow.cpp
  // True when answerNow answered the request; `result` is then its queueing.
  bool answeredNow(MHD_Connection* connection, RequestState& request, MHD_Result& result);
  // The handler's answer, or a 500 when it threw.
  static Response run(const Handler& handler, const Request& request);
  // One of the server's own 503s for `request`, worded by busyAnswer.
  Response busy(const Request& request, const std::string& message,
                const std::string& retryAfter) const;
  // A signed-in answer marks its connection, then it is queued.
  MHD_Result deliver(MHD_Connection* connection, Response& response);
  // The body handed over to libmicrohttpd without a copy.
  static MHD_Response* bodyResponse(Response& response);
  MHD_Result refuse(MHD_Connection* connection, int status, const std::string& message,
                    const std::string& retryAfter = "");

  // ServerStreams.cpp
  static ssize_t readStream(void* cls, uint64_t, char* buffer, size_t max);
  static void freeStream(void* cls);
  bool takeStream(Daemon& daemon, const std::shared_ptr<ResponseStream::State>& state);
  void bindStream(MHD_Connection* connection, const std::shared_ptr<ResponseStream::State>& state);
  MHD_Response* streamResponse(MHD_Connection* connection, ConnectionState* owner,
                               Response& response);

  // HttpServer.cpp
  static int onCertificate(gnutls_session_t session, const gnutls_datum_t*, int,
                           const gnutls_pk_algorithm_t*, int, gnutls_pcert_st** chain,
                           unsigned* length, gnutls_privkey_t* key);
  bool startDaemon(Daemon& daemon, std::string& error);
  void stop(std::vector<int>* kept = nullptr);
};

}  // namespace http

#endif  // RP_HOST_HTTP_SERVERSTATE_H
