/*
 * Seams of the character-test fuzz target: while armed, system() records
 * its command and returns a chosen status without starting a shell, and
 * syslog() records each message as formatted. Disarmed, system() is the C
 * library's (libFuzzer's own fork and merge modes use it).
 */
#ifndef RP_FUZZ_SYSTEMSEAMS_H
#define RP_FUZZ_SYSTEMSEAMS_H

#include <string>
#include <vector>

namespace rp_fuzz {

struct SyslogLine {
  int priority;
  std::string text;
};

// Arms the seams until destroyed, with every record emptied.
class ArmedSeams {
 public:
  explicit ArmedSeams(int systemResult);
  ~ArmedSeams();
  ArmedSeams(const ArmedSeams&) = delete;
  ArmedSeams& operator=(const ArmedSeams&) = delete;

  const std::vector<std::string>& systemCalls() const;
  const std::vector<SyslogLine>& syslogLines() const;
};

}  // namespace rp_fuzz

#endif  // RP_FUZZ_SYSTEMSEAMS_H
