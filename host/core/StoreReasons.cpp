#include "host/core/StoreReasons.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/base/WriteAll.h"

namespace {

const char kWriteFailed[] = "tov: cannot write ";
const char kBusy[] = "(store busy:";
// A line longer than this is no line of the store's.
const size_t kMaxLine = 4096;

thread_local std::string t_line;
thread_local unsigned long t_busyLines = 0;

void noteLine() {
  if (isStoreBusyLine(t_line))
    ++t_busyLines;
  t_line.clear();
}

ssize_t passOn(void* /*cookie*/, const char* bytes, size_t size) {
  const std::string text(bytes, size);
  for (const char c : text) {
    if (c == '\n')
      noteLine();
    else if (t_line.size() < kMaxLine)
      t_line += c;
  }
  // What cannot be written is dropped, as an unbuffered stream would.
  writeAll(STDERR_FILENO, text);
  return static_cast<ssize_t>(size);
}

}  // namespace

bool isStoreBusyLine(const std::string& line) {
  return line.compare(0, sizeof kWriteFailed - 1, kWriteFailed) == 0 &&
         line.find(kBusy) != std::string::npos;
}

bool watchStoreReasons(std::string& error) {
  static FILE* watched = nullptr;
  if (watched != nullptr)
    return true;
  cookie_io_functions_t io = {};
  io.write = passOn;
  FILE* stream = fopencookie(nullptr, "w", io);
  if (stream == nullptr || setvbuf(stream, nullptr, _IONBF, 0) != 0) {
    error = std::string("cannot watch standard error: ") + std::strerror(errno);
    if (stream != nullptr)
      std::fclose(stream);
    return false;
  }
  std::fflush(stderr);
  watched = stream;
  // The stand-in store and everything else print through this variable.
  stderr = stream;
  return true;
}

ThreadStoreReasons::ThreadStoreReasons() : m_start(t_busyLines) {}

bool ThreadStoreReasons::storeBusy() const {
  return t_busyLines != m_start;
}
