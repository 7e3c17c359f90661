/*
 * A collector of pushed Events for the tests: a listener on 127.0.0.1
 * that records the request line and body of each POST and answers with
 * the next status of its script (204 when the script is used up), over
 * plain HTTP or, given a certificate and key, over TLS. With `accept` off
 * it never takes a connection (they wait in the backlog: a destination
 * that never answers).
 */
#ifndef RP_TESTS_HOST_EVENTRECEIVER_H
#define RP_TESTS_HOST_EVENTRECEIVER_H

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ReceiverTls {
  std::string certPem;  // empty: plain HTTP
  std::string keyPem;
  std::string priorities = "NORMAL";  // GnuTLS priorities, e.g. to offer TLS 1.1 only
};

class EventReceiver {
 public:
  explicit EventReceiver(std::deque<int> script = {}, bool accept = true, ReceiverTls tls = {});
  ~EventReceiver();
  EventReceiver(const EventReceiver&) = delete;
  EventReceiver& operator=(const EventReceiver&) = delete;

  int port() const { return m_port; }
  // http[s]://127.0.0.1:PORT + path
  std::string uri(const std::string& path = "/events") const;
  int connections() const { return m_connections; }
  std::vector<std::string> bodies() const;
  std::vector<std::string> requestLines() const;

 private:
  void run();
  void serve(int client);

  int m_fd = -1;
  int m_port = 0;
  std::deque<int> m_script;
  const bool m_accept;
  const ReceiverTls m_tls;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_connections{0};
  mutable std::mutex m_mutex;
  std::vector<std::string> m_bodies;
  std::vector<std::string> m_lines;
  std::thread m_thread;
};

#endif  // RP_TESTS_HOST_EVENTRECEIVER_H
