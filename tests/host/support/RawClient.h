/*
 * HTTP spoken byte by byte for the load tests: a connection from a chosen
 * loopback source address (the server limits connections per address), the
 * bytes sent as the test wants them, and an answer read with a bound on
 * the wait.
 */
#ifndef RP_TESTS_HOST_RAWCLIENT_H
#define RP_TESTS_HOST_RAWCLIENT_H

#include <string>

struct RawAnswer {
  int status = 0;  // 0: no answer (closed, or the wait ran out)
  std::string head;
  std::string body;

  // The first header of that name (any case), empty when there is none.
  std::string header(const std::string& name) const;
};

// The answer in `data`, a whole HTTP response; status 0 when it is none.
RawAnswer parseAnswer(const std::string& data);

// One HTTP/1.1 request to 127.0.0.1:`port` that closes the connection after
// its answer; a JSON body when `body` is not empty.
std::string closingRequest(const std::string& method, const std::string& path, int port,
                           const std::string& headers, const std::string& body);

class RawConnection {
 public:
  // Connects to `destination`:`port` from `source` (e.g. "127.0.0.2").
  RawConnection(const std::string& source, int port, const std::string& destination = "127.0.0.1");
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  RawConnection(RawConnection&& other) noexcept;
  ~RawConnection();

  bool connected() const { return m_fd >= 0; }
  // False once the server closed or reset the connection.
  bool send(const std::string& bytes);
  // One answer, waiting at most `timeoutMs` for each part of it.
  RawAnswer read(int timeoutMs);
  // Reads until the server closes, waiting at most `timeoutMs` for each
  // part; false when a wait ran out first. What came is in `data`.
  bool readToClose(std::string& data, int timeoutMs);
  // The same with one bound on the whole wait: false when the server has
  // not closed within `totalMs`, however often it sends.
  bool readToCloseWithin(std::string& data, int totalMs);
  // Reads what comes until `data` holds `text`; false when a wait ran out
  // or the server closed first.
  bool readUntil(const std::string& text, std::string& data, int timeoutMs);

 private:
  int m_fd = -1;
};

// Lets this process open `count` descriptors (the hard limit allowing).
void raiseOpenFileLimit(unsigned long count);

// The resident memory of process `pid` in KiB, from /proc; -1 if unknown.
long residentKiB(int pid);

#endif  // RP_TESTS_HOST_RAWCLIENT_H
