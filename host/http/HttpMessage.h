/*
 * What the host's HTTP server hands a handler and takes back: a whole
 * request (with the listener it came in on and the client's address) and
 * an answer, either a body or a stream that other threads feed.
 */
#ifndef RP_HOST_HTTP_HTTPMESSAGE_H
#define RP_HOST_HTTP_HTTPMESSAGE_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The value of the first header called `name` (any case); null when absent.
const std::string* findHeader(const Headers& headers, const std::string& name);

// One listening socket as it was bound.
struct Listener {
  std::string scheme;  // "http" or "https"
  std::string host;    // the address listened on, without brackets
  int port = 0;        // the port it got
  bool loopback = false;

  // "HOST:PORT", an IPv6 address in brackets.
  std::string authority() const;
  // "SCHEME://HOST:PORT"
  std::string origin() const;
};

struct Request {
  std::string method;
  std::string path;   // as sent, before any '?'
  std::string query;  // after the '?', as sent; empty without one
  Headers headers;    // in the order received
  std::string body;
  std::string clientAddress;  // numeric, an IPv4-mapped address as IPv4
  const Listener* listener = nullptr;

  // The first header of that name (any case); empty when there is none.
  std::string header(const std::string& name) const;
  // The same, null when there is none (an empty header is still one).
  const std::string* findHeader(const std::string& name) const;
  // The path and, when one was sent, '?' and the query.
  std::string target() const;
};

class ResponseStream;

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // When set, the body is ignored and the answer is this stream, sent as
  // it is written, until it or the client ends.
  std::shared_ptr<ResponseStream> stream;
  // Set by the handler when the request carried valid credentials: its
  // connection is closed last when descriptors run short, and its later
  // requests get no short deadline for their headers.
  bool signedIn = false;

  // Replaces any header of that name.
  void setHeader(const std::string& name, const std::string& value);
  // The first header of that name (any case); null when there is none.
  const std::string* findHeader(const std::string& name) const;
  void setBody(std::string text, const std::string& contentType);
};

// An answer sent while it is written. Any thread may write or end it; an
// open stream costs a connection, never a thread.
class ResponseStream {
 public:
  ResponseStream();
  ResponseStream(const ResponseStream&) = delete;
  ResponseStream& operator=(const ResponseStream&) = delete;
  ~ResponseStream();

  // Queues `data` for the client. False once the stream has ended (the
  // client went away, the server stops, or end() was called).
  bool write(const std::string& data);
  void end();
  bool ended() const;

  struct State;
  const std::shared_ptr<State>& state() const { return m_state; }

 private:
  std::shared_ptr<State> m_state;
};

}  // namespace http

#endif  // RP_HOST_HTTP_HTTPMESSAGE_H
