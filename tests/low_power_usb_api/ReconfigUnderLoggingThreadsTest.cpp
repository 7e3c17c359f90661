// The delayed reconfiguration called again and again from a process whose
// other threads log through the C library's syslog as fast as they can. A
// worker is a copy made while another thread may hold the library's log
// lock (or the allocator's, or stdio's): it must still end, run its
// command once, and its message must still reach the system log. The log
// is a socket of the test's own at /dev/log in its private /dev; this
// binary does not replace syslog, so the threads use the real one.
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "low_power_usb_api/low_power_usb_api.h"
#include "tests/low_power_usb_api/LogSocket.h"
#include "tests/low_power_usb_api/TestSystem.h"

namespace lpusb_test {
namespace {

constexpr int kCalls = 300;
constexpr int kLoggingThreads = 3;
constexpr char kUnable[] = "%s: unable to reconfigure zelt_server";
// Safety bounds, not timings: each worker sleeps five seconds.
constexpr auto kWorkersBound = std::chrono::seconds(60);
constexpr auto kMessagesBound = std::chrono::seconds(20);

// Reaps the adopted workers until `count` have ended or the bound passed.
int reap_workers(int count, std::chrono::steady_clock::time_point deadline) {
  int reaped = 0;
  while (reaped < count && std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t done = ::waitpid(-1, &status, WNOHANG);
    if (done > 0) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "worker status " << status;
      ++reaped;
    } else if (done < 0 && errno == ECHILD) {
      break;
    } else {
      ::usleep(10000);
    }
  }
  return reaped;
}

TEST(ReconfigUnderLoggingThreads, EveryWorkerEndsRunsItsCommandOnceAndIsLogged) {
  LPUSB_REQUIRE_PRIVATE_PATHS();
  LogSocket log;
  ASSERT_EQ(log.error(), "");
  TempDir tmp;
  const std::string runs = tmp.file("runs");
  // The failing tool: every delayed attempt appends one line.
  const std::string command = "echo run >>" + runs + "; exit 1";
  const char* const saved_call = reconfig_call;
  reconfig_call = command.c_str();

  std::mutex seen_mutex;
  std::vector<std::string> worker_messages;
  std::atomic<long> other_messages{0};
  std::atomic<bool> receiving{true};
  std::thread receiver([&] {
    while (receiving.load()) {
      std::optional<std::string> datagram = log.receive(50);
      if (!datagram) {
        continue;
      }
      if (datagram->find("unable to reconfigure") != std::string::npos) {
        std::lock_guard<std::mutex> hold(seen_mutex);
        worker_messages.push_back(*datagram);
      } else {
        ++other_messages;
      }
    }
  });

  std::atomic<bool> logging{true};
  std::vector<std::thread> loggers;
  for (int t = 0; t < kLoggingThreads; ++t) {
    loggers.emplace_back([&logging, t] {
      // syslog's lock, and the allocator's, stdio's and the zone's besides.
      FILE* null = std::fopen("/dev/null", "we");
      for (long i = 0; logging.load(); ++i) {
        ::syslog(LOG_INFO, "thread %d line %ld", t, i);
        std::string text(64 + i % 64, 'x');
        const time_t now = std::time(nullptr);
        tm local;
        ::localtime_r(&now, &local);
        if (null != nullptr) {
          std::fprintf(null, "%s %d\n", text.c_str(), local.tm_sec);
        }
      }
      if (null != nullptr) {
        std::fclose(null);
      }
    });
  }

  for (int i = 0; i < kCalls; ++i) {
    background_reconfig();
  }
  const int reaped = reap_workers(kCalls, std::chrono::steady_clock::now() + kWorkersBound);
  logging = false;
  for (std::thread& logger : loggers) {
    logger.join();
  }

  // Whatever is left hangs for good: count it, then end it.
  const std::vector<pid_t> hung = live_children();
  for (const pid_t pid : hung) {
    ::kill(pid, SIGKILL);
  }
  wait_all_children();
  EXPECT_EQ(reaped, kCalls) << hung.size() << " of " << kCalls
                            << " workers were still alive after the bound";

  const auto messages_deadline = std::chrono::steady_clock::now() + kMessagesBound;
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(seen_mutex);
      if (worker_messages.size() >= static_cast<size_t>(reaped)) {
        break;
      }
    }
    if (std::chrono::steady_clock::now() > messages_deadline) {
      break;
    }
    ::usleep(10000);
  }
  receiving = false;
  receiver.join();
  reconfig_call = saved_call;

  EXPECT_GT(other_messages.load(), 0) << "the logging threads' lines did not reach the socket";
  EXPECT_EQ(read_lines(runs).size(), static_cast<size_t>(kCalls)) << "attempts run";
  const std::string expected = expected_datagram(
      LOG_INFO, kUnable, "background_reconfig: unable to reconfigure zelt_server");
  EXPECT_EQ(worker_messages.size(), static_cast<size_t>(kCalls)) << "worker messages received";
  for (const std::string& message : worker_messages) {
    EXPECT_EQ(message, expected);
  }
}

}  // namespace
}  // namespace lpusb_test
