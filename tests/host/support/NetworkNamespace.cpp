#include "tests/host/support/NetworkNamespace.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>

// Where the kernel has no dummy interfaces, the namespace's own loopback
// interface carries the address: still no loopback address.
const char kTestNetSetup[] =
    "ip link set lo up && { { ip link add rp0 type dummy && "
    "ip addr add 192.0.2.1/24 dev rp0 && ip link set rp0 up; } 2>/dev/null || "
    "ip addr add 192.0.2.1/24 dev lo; }";
const char kLoopbackSetup[] = "ip link set lo up";

std::string inNetworkNamespace(const char* setup, const std::function<std::string()>& body) {
  if (geteuid() != 0)
    return "skip: a network namespace of the test's own needs root";
  int fds[2];
  if (pipe(fds) != 0)
    return "pipe failed";
  const pid_t child = fork();
  if (child < 0)
    return "fork failed";
  if (child == 0) {
    close(fds[0]);
    std::string report = "skip: no network namespace of its own";
    if (unshare(CLONE_NEWNET) == 0 && std::system(setup) == 0) {
      try {
        report = body();
      } catch (const std::exception& e) {
        report = e.what();
      }
    }
    if (write(fds[1], report.data(), report.size()) < 0)
      _exit(2);
    _exit(0);
  }
  close(fds[1]);
  std::string report;
  char buffer[512];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
    report.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return report;
}
