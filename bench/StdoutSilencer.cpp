/*
 * Swaps descriptor 1 for /dev/null and back, flushing stdio before each switch so buffered text
 * lands where it was meant to go.
 */
#include "bench/StdoutSilencer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

StdoutSilencer::StdoutSilencer() : m_saved(-1) {
  std::fflush(stdout);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0)
    return;
  m_saved = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  if (m_saved >= 0 && dup2(null, STDOUT_FILENO) < 0) {
    close(m_saved);
    m_saved = -1;
  }
  close(null);
}

StdoutSilencer::~StdoutSilencer() {
  // -1 means standard output was never redirected.
  if (m_saved < 0)
    return;
  // What the benchmark printed goes to /dev/null, not to the report.
  std::fflush(stdout);
  dup2(m_saved, STDOUT_FILENO);
  close(m_saved);
}
