/*
 * Keeps the program's results apart from the plug-in's output. The plug-in
 * prints its console lines on descriptor 1, so the results get a duplicate
 * of the original standard output and descriptor 1 is pointed at standard
 * error or at the log file. rp-host sets this up once, before the plug-in
 * is loaded.
 */
#ifndef RP_HOST_APP_RESULTCHANNEL_H
#define RP_HOST_APP_RESULTCHANNEL_H

#include <cstdio>
#include <memory>
#include <string>

class ResultChannel {
 public:
  // Empty `logPath`: descriptor 1 becomes a copy of standard error.
  // Otherwise the file is opened for appending (created with mode 0600).
  // Null on failure, with the reason in `error`.
  static std::unique_ptr<ResultChannel> divert(const std::string& logPath, std::string& error);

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
  FILE* m_out;
  FILE* m_log;
};

#endif  // RP_HOST_APP_RESULTCHANNEL_H
