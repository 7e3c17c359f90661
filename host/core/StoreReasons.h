/*
 * The stand-in store says why a write failed in one line on standard
 * error ("tov: cannot write NAME to the store PATH: REASON"), in the
 * thread that wrote; the store client only answers false. rp-host passes
 * standard error on unchanged and notes, for that thread, each such line
 * that says "(store busy:", so a set request can tell a store another
 * writer holds (try again) from a write the store refused.
 */
#ifndef RP_HOST_CORE_STOREREASONS_H
#define RP_HOST_CORE_STOREREASONS_H

#include <string>

// Puts the watch between the process's standard error stream and
// descriptor 2. Once, before a second thread starts; false with the
// reason when the stream cannot be made.
bool watchStoreReasons(std::string& error);

// A line is one of the store's busy lines.
bool isStoreBusyLine(const std::string& line);

// Whether a write of this thread found the store busy while it lived.
class ThreadStoreReasons {
 public:
  ThreadStoreReasons();
  ThreadStoreReasons(const ThreadStoreReasons&) = delete;
  ThreadStoreReasons& operator=(const ThreadStoreReasons&) = delete;

  bool storeBusy() const;

 private:
  unsigned long m_start;
};

// How long a caller is told to wait before trying a busy store again.
const int kStoreBusyRetrySeconds = 3;

#endif  // RP_HOST_CORE_STOREREASONS_H
