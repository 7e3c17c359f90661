/*
 * The audit trail of changes to the settings, kept by the host in its
 * state folder: who changed what, through which way in (the page, the
 * command line, Redfish), from which value to which, and the outcome. The
 * server and the command line write it under one lock (a lock file beside
 * it), so their entries never mix or get lost; the file is bounded in size
 * and the oldest entries go first. `rp-host audit` reads it back. Entries
 * hold setting values and names only, never a password or token.
 */
#ifndef RP_HOST_CORE_AUDITTRAIL_H
#define RP_HOST_CORE_AUDITTRAIL_H

#include <cstddef>
#include <string>
#include <vector>

enum class WayIn { Page, CommandLine, Redfish };

// "page", "command line", "Redfish".
const char* wayInName(WayIn wayIn);
bool parseWayIn(const std::string& text, WayIn& wayIn);

struct AuditEntry {
  long long timeMs = 0;  // since the epoch
  std::string user;      // the signed-in user, or the system user of the command line
  WayIn wayIn = WayIn::CommandLine;
  std::string name;
  std::string oldValue;
  std::string newValue;
  std::string outcome;  // the shared classification's name of the outcome

  bool operator==(const AuditEntry& other) const;
};

// One line of the file (JSON, without the line end), and back. Fields
// longer than a bound are cut, so every line stays small.
std::string auditLine(const AuditEntry& entry);
bool parseAuditLine(const std::string& line, AuditEntry& entry);

class AuditTrail {
 public:
  static const size_t kDefaultMaxBytes = 256 * 1024;

  // The trail in `folder` (which must exist), at most `maxBytes` long.
  explicit AuditTrail(const std::string& folder, size_t maxBytes = kDefaultMaxBytes);

  // Appends the entries of one request together. When the file would grow
  // past its bound, the oldest entries are dropped first (to three
  // quarters of it, so that does not happen on every append).
  bool append(const std::vector<AuditEntry>& entries, std::string& error);

  // Every entry, oldest first; a missing file holds none. Lines that are
  // not entries (a write cut short) are skipped.
  bool read(std::vector<AuditEntry>& entries, std::string& error) const;

  const std::string& path() const { return m_path; }
  const std::string& lockPath() const { return m_lockPath; }

 private:
  const std::string m_folder;
  const std::string m_path;
  const std::string m_lockPath;
  const size_t m_maxBytes;
};

#endif  // RP_HOST_CORE_AUDITTRAIL_H
