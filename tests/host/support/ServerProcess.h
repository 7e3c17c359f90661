/*
 * `rp-host serve` as a child process for the HTTP tests: started with
 * ports the system picks for plain HTTP and HTTPS, its addresses taken
 * from the lines it prints, and stopped with SIGTERM at the end.
 */
#ifndef RP_TESTS_HOST_SERVERPROCESS_H
#define RP_TESTS_HOST_SERVERPROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/host/support/HostProcess.h"

class ServerProcess {
 public:
  // Starts `rp-host ARGS serve --listen HOST:0 --listen-tls HOST:0
  // SERVE_ARGS` and waits for its address lines. Standard error goes to
  // `errPath` when given. `launcher`, when given, are the words that start
  // rp-host instead of this build's program (a script that runs it in the
  // end). Throws when it ends first.
  ServerProcess(const std::vector<std::string>& args, const EnvChanges& env,
                const std::vector<std::string>& serveArgs = {}, const std::string& errPath = "",
                const std::string& host = "127.0.0.1",
                const std::vector<std::string>& launcher = {});
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  ~ServerProcess();

  int port() const { return m_port; }
  int tlsPort() const { return m_tlsPort; }
  pid_t pid() const { return m_pid; }
  // What it printed on standard output so far.
  const std::string& out() const { return m_out; }
  // SIGTERM, then the exit status (-1 when killed by a signal).
  int stop();

 private:
  pid_t m_pid = -1;
  int m_outFd = -1;
  int m_port = 0;
  int m_tlsPort = 0;
  std::string m_out;
};

#endif  // RP_TESTS_HOST_SERVERPROCESS_H
