/*
 * Speaks HTTP over plain blocking IPv4 sockets, with poll bounding each wait for incoming bytes. A
 * connection is either bound and connected when built or left with descriptor -1, on which sending
 * and reading fail at once. Reads gather bytes in a string until a length, a marker text or the
 * peer's close ends them, and parseAnswer splits such a string into status, head and body. The
 * free functions beside it build a request, raise the descriptor limit and look up a process's
 * memory.
 */
#include "tests/host/support/RawClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// Closed also stands for a failed recv such as a reset, and TimedOut for a failed poll.
enum class Received { Some, Closed, TimedOut };

// Waits at most `timeoutMs` for bytes on `fd` and appends what one recv
// gives to `data`; an interrupted wait or recv starts again.
Received receiveSome(int fd, std::string& data, int timeoutMs) {
  for (;;) {
    struct pollfd p = {fd, POLLIN, 0};
    const int ready = poll(&p, 1, timeoutMs);
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0)
      return Received::TimedOut;
    char buffer[16384];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return Received::Closed;
    data.append(buffer, static_cast<size_t>(n));
    return Received::Some;
  }
}

}  // namespace

std::string RawAnswer::header(const std::string& name) const {
  std::istringstream lines(head);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t colon = line.find(':');
    // strncasecmp looks only at the characters before the colon, so the length test is needed to
    // refuse a prefix: the line "Content: x" agrees with "Content-Length" in 7 characters, but 7
    // is not 14.
    if (colon == std::string::npos || strncasecmp(line.c_str(), name.c_str(), colon) != 0 ||
        colon != name.size())
      continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    // getline splits at the line feed only, so a header line that is not the last of the head
    // still carries its carriage return.
    if (!value.empty() && value.back() == '\r')
      value.pop_back();
    return value;
  }
  return "";
}

RawConnection::RawConnection(const std::string& source, int port, const std::string& destination) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return;
  sockaddr_in from;
  std::memset(&from, 0, sizeof from);
  // The source port stays 0, so the kernel picks one and only the address is fixed.
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to;
  std::memset(&to, 0, sizeof to);
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, destination.c_str(), &to.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return;
  }
  // Stored only after connect succeeded, which is what connected() relies on.
  m_fd = fd;
}

RawConnection::RawConnection(RawConnection&& other) noexcept : m_fd(other.m_fd) {
  // Keeps the moved-from object's destructor from closing the descriptor that now belongs here.
  other.m_fd = -1;
}

RawConnection::~RawConnection() {
  if (m_fd >= 0)
    close(m_fd);
}

bool RawConnection::send(const std::string& bytes) {
  size_t sent = 0;
  while (m_fd >= 0 && sent < bytes.size()) {
    // The kernel may take only part of the bytes, hence the loop. Without MSG_NOSIGNAL, a send to
    // a closed peer would raise SIGPIPE and could end the whole test process.
    const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    sent += static_cast<size_t>(n);
  }
  return m_fd >= 0;
}

RawAnswer RawConnection::read(int timeoutMs) {
  RawAnswer answer;
  std::string data;
  size_t headEnd = std::string::npos;
  size_t wanted = std::string::npos;
  while (m_fd >= 0) {
    if (headEnd == std::string::npos) {
      headEnd = data.find("\r\n\r\n");
      if (headEnd != std::string::npos) {
        answer.head = data.substr(0, headEnd);
        const std::string length = answer.header("Content-Length");
        // The size of the whole answer: a head of 100 bytes, its 4-byte blank line and
        // "Content-Length: 20" make 124. Without that header the answer counts as whole right
        // after the head.
        wanted = headEnd + 4 + (length.empty() ? 0 : std::strtoul(length.c_str(), nullptr, 10));
      }
    }
    if (wanted != std::string::npos && data.size() >= wanted)
      break;
    const Received got = receiveSome(m_fd, data, timeoutMs);
    // A partial answer is dropped here, whereas after a close whatever came is still parsed.
    if (got == Received::TimedOut)
      return RawAnswer();
    if (got == Received::Closed)
      break;
  }
  return parseAnswer(data);
}

bool RawConnection::readToClose(std::string& data, int timeoutMs) {
  while (m_fd >= 0) {
    const Received got = receiveSome(m_fd, data, timeoutMs);
    if (got != Received::Some)
      return got == Received::Closed;
  }
  return false;
}

bool RawConnection::readToCloseWithin(std::string& data, int totalMs) {
  // The deadline is fixed once and each poll gets only what is left of it; receiveSome would grant
  // every part a full wait.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(totalMs);
  while (m_fd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now())
                          .count();
    // This must come before poll, which takes a negative timeout as a wait without end.
    if (left <= 0)
      return false;
    struct pollfd p = {m_fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0)
      return false;
    char buffer[16384];
    const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return true;
    data.append(buffer, static_cast<size_t>(n));
  }
  return false;
}

bool RawConnection::readUntil(const std::string& text, std::string& data, int timeoutMs) {
  // The search covers all of `data`, so a text split over two receives is found, and one already
  // there ends the call without reading.
  while (m_fd >= 0 && data.find(text) == std::string::npos) {
    if (receiveSome(m_fd, data, timeoutMs) != Received::Some)
      return false;
  }
  return m_fd >= 0;
}

RawAnswer parseAnswer(const std::string& data) {
  RawAnswer answer;
  const size_t headEnd = data.find("\r\n\r\n");
  if (headEnd == std::string::npos || data.compare(0, 5, "HTTP/") != 0)
    return answer;
  answer.head = data.substr(0, headEnd);
  // In "HTTP/1.1 200 OK" the first space is at 8, so atoi starts at 9 and stops after 200.
  answer.status = std::atoi(data.c_str() + data.find(' ') + 1);
  answer.body = data.substr(headEnd + 4);
  return answer;
}

void raiseOpenFileLimit(unsigned long count) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= count)
    return;
  // With a hard limit of 4096 and a count of 10000 the soft limit becomes 4096.
  limit.rlim_cur =
      limit.rlim_max == RLIM_INFINITY || limit.rlim_max > count ? count : limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

long residentKiB(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "VmRSS:") == 0)
      return std::atol(line.c_str() + 6);
  }
  return -1;
}

std::string closingRequest(const std::string& method, const std::string& path, int port,
                           const std::string& headers, const std::string& body) {
  // `headers` must end each of its lines with "\r\n", because the next header or the blank line
  // follows it directly.
  std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                     "\r\nConnection: close\r\n" + headers;
  if (!body.empty())
    text +=
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  return text + "\r\n" + body;
}
