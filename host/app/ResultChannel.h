/*
 * Keeps the program's results apart from the plug-in's output. The plug-in
 * prints its console lines on descriptor 1, so the results get a duplicate
 * of the original standard output and descriptor 1 is pointed at standard
 * error or at the log file. rp-host sets this up once, before the plug-in
 * is loaded.
 *
 * `serve` runs for months and the plug-in prints on every read: its log
 * file is bounded. A small thread looks at the file's size and, past the
 * limit, keeps only the newest lines (at most half the limit).
 */
#ifndef RP_HOST_APP_RESULTCHANNEL_H
#define RP_HOST_APP_RESULTCHANNEL_H

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host/base/UniqueFd.h"

// Past `limit` bytes, moves the newest whole lines (at most half the limit)
// to the start of the file `fd` (opened for reading and writing, without
// O_APPEND) and cuts it there. Lines the other descriptors append meanwhile
// are carried along; one written in the very moment of the cut may be lost.
// False, with the reason, when it cannot read or write.
bool trimLogFile(int fd, off_t limit, std::string& error);

class ResultChannel {
 public:
  // Empty `logPath`: descriptor 1 becomes a copy of standard error.
  // Otherwise the file is opened for appending (created with mode 0600).
  // Null on failure, with the reason in `error`.
  static std::unique_ptr<ResultChannel> divert(const std::string& logPath, std::string& error);

  // As divert, to a log file the caller opened twice: `append` with
  // O_APPEND, `rewrite` without it; `name` for messages. Every `interval`
  // the file is trimmed to `limit` (trimLogFile).
  static std::unique_ptr<ResultChannel> divertBounded(UniqueFd append, UniqueFd rewrite,
                                                      const std::string& name, off_t limit,
                                                      std::chrono::milliseconds interval,
                                                      std::string& error);

  ResultChannel(const ResultChannel&) = delete;
  ResultChannel& operator=(const ResultChannel&) = delete;
  ~ResultChannel();

  // Where results go: the original standard output.
  FILE* out() { return m_out; }
  // The log file as a stream of its own for the log sink, line-buffered
  // and appending like descriptor 1, so both kinds of lines keep their
  // order; null without a log file.
  FILE* logFile() { return m_log; }

 private:
  ResultChannel(FILE* out, FILE* log) : m_out(out), m_log(log) {}
  static std::unique_ptr<ResultChannel> make(UniqueFd target, const std::string& name,
                                             bool logStream, std::string& error);
  void watch(const std::string& name, off_t limit, std::chrono::milliseconds interval);

  FILE* m_out;
  FILE* m_log;
  UniqueFd m_rewrite;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stopping = false;
  std::thread m_watcher;
};

// serve's channel: the plug-in prints a few lines on every read, so they go
// to serve.log in the state folder (or `logPath`), never to a terminal, and
// the file stays under RP_HOST_LOG_LIMIT bytes (4 MiB; a test makes it
// small). Says on standard error where they go.
std::unique_ptr<ResultChannel> divertServeLog(const std::string& logPath,
                                              const std::string& stateFolder, std::string& error);

#endif  // RP_HOST_APP_RESULTCHANNEL_H
