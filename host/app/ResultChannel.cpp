#include "host/app/ResultChannel.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/base/UniqueFd.h"

std::unique_ptr<ResultChannel> ResultChannel::divert(const std::string& logPath,
                                                     std::string& error) {
  // Children (the shell of a tool command, a detached retry) must not hold
  // the results open: a reader of a pipe would wait for them.
  UniqueFd results(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
  if (!results.valid()) {
    error = std::string("standard output: ") + std::strerror(errno);
    return nullptr;
  }
  UniqueFd target;
  if (logPath.empty()) {
    target.reset(fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
    if (!target.valid()) {
      error = std::string("standard error: ") + std::strerror(errno);
      return nullptr;
    }
  } else {
    target.reset(open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!target.valid()) {
      error = logPath + ": " + std::strerror(errno);
      return nullptr;
    }
  }
  FILE* out = fdopen(results.get(), "w");
  if (out == nullptr) {
    error = std::string("standard output: ") + std::strerror(errno);
    return nullptr;
  }
  results.release();
  FILE* log = nullptr;
  if (!logPath.empty()) {
    UniqueFd copy(fcntl(target.get(), F_DUPFD_CLOEXEC, 3));
    log = copy.valid() ? fdopen(copy.get(), "a") : nullptr;
    if (log == nullptr) {
      error = logPath + ": " + std::strerror(errno);
      std::fclose(out);
      return nullptr;
    }
    copy.release();
    setvbuf(log, nullptr, _IOLBF, 0);
  }
  std::fflush(stdout);
  if (dup2(target.get(), STDOUT_FILENO) < 0) {
    error = std::string("descriptor 1: ") + std::strerror(errno);
    std::fclose(out);
    if (log != nullptr)
      std::fclose(log);
    return nullptr;
  }
  return std::unique_ptr<ResultChannel>(new ResultChannel(out, log));
}

ResultChannel::~ResultChannel() {
  std::fclose(m_out);
  if (m_log != nullptr)
    std::fclose(m_log);
}
