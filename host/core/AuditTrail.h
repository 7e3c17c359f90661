/*
 * The audit trail of the host, kept in its state folder: changes to the
 * settings (who changed what, through which way in: the page, the command
 * line, Redfish; from which value to which, and the outcome) and, beside
 * them, security events (sign-ins refused, sessions, accounts,
 * subscriptions, refused writes) with the same who and how. The
 * server and the command line write it under one lock (a lock file beside
 * it), so their entries never mix or get lost; the file is bounded in size
 * and the oldest entries go first (security events before setting
 * changes, so a flood of them cannot push the changes out). `rp-host
 * audit` reads it back. Entries hold setting values and names only, never
 * a password, hash, token or session id.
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
  std::string client;  // the client's address; empty for the command line
  // A security event's name ("account created"); empty for a setting change.
  std::string event;
  std::string name;  // a setting change: the setting, the values around it
  std::string oldValue;
  std::string newValue;
  std::string detail;   // a security event: what it was about ("bob (Operator)")
  std::string outcome;  // the shared classification's name of the outcome, or "done", "refused"
  long long count = 1;  // a security event: how many times it happened (refused sign-ins)
  // A setting change: the set request it belongs to, the same in the entry
  // written before the set ("requested") and in its outcome's; empty in
  // lines written before requests had one.
  std::string requestId;

  bool isChange() const { return event.empty(); }

  bool operator==(const AuditEntry& other) const;
};

// The outcome of the entry a set request writes before it runs, what such
// an entry shows when the request's outcome never reached the trail, and
// the outcome of a request the connection had no right to.
extern const char kAuditRequested[];
extern const char kAuditNotRecorded[];
extern const char kAuditRefused[];

// One line of the file (JSON, without the line end), and back. Fields
// longer than a bound are cut, so every line stays small. The fields added
// after the first entries were written are optional, so those still parse.
std::string auditLine(const AuditEntry& entry);
bool parseAuditLine(const std::string& line, AuditEntry& entry);

// The entries as they are shown: a set request's "requested" entries give
// way to its outcome's (paired by request id and name); one whose outcome
// never came shows as "not recorded"; a refused one is left to its
// security event. Other entries stay as they are.
std::vector<AuditEntry> settledEntries(const std::vector<AuditEntry>& entries);

class AuditTrail {
 public:
  static const size_t kDefaultMaxBytes = 256 * 1024;

  // The trail in `folder` (which must exist), at most `maxBytes` long.
  explicit AuditTrail(const std::string& folder, size_t maxBytes = kDefaultMaxBytes);

  // Appends the entries of one request together. When the file would grow
  // past its bound, it is cut to three quarters of it (so that does not
  // happen on every append): the oldest security events go first while
  // they fill more than half of what is kept, then the oldest entries.
  // `synced`: on disk (fdatasync) before it returns true. A failed append
  // is truncated back to the size before it, so it leaves no torn line.
  bool append(const std::vector<AuditEntry>& entries, std::string& error, bool synced = false);

  // Every entry, oldest first; a missing file holds none. Lines that are
  // not entries (a write cut short by a kill) are skipped and counted in
  // `unreadable` when given.
  bool read(std::vector<AuditEntry>& entries, std::string& error,
            size_t* unreadable = nullptr) const;

  const std::string& path() const { return m_path; }
  const std::string& lockPath() const { return m_lockPath; }

 private:
  const std::string m_folder;
  const std::string m_path;
  const std::string m_lockPath;
  const size_t m_maxBytes;
};

#endif  // RP_HOST_CORE_AUDITTRAIL_H
