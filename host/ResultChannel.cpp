/*
 * Keeps the process's original standard output for results alone and points descriptor 1 at a log
 * file or standard error, so that ordinary printing cannot mix with them. A step that fails
 * returns null and leaves its reason in error.
 */
#include "host/ResultChannel.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/UniqueFd.h"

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
  // The stream owns the descriptor from here; two owners would close it twice.
  results.release();
  // Text already buffered belongs to the old output, so it must leave before descriptor 1 changes.
  std::fflush(stdout);
  if (dup2(target.get(), STDOUT_FILENO) < 0) {
    error = std::string("descriptor 1: ") + std::strerror(errno);
    std::fclose(out);
    return nullptr;
  }
  return std::unique_ptr<ResultChannel>(new ResultChannel(out));
}

// Writes out what is still buffered; descriptor 1 stays diverted.
ResultChannel::~ResultChannel() {
  std::fclose(m_out);
}
