/*
 * The entries of the audit trail, the same for every way in: those of one
 * set request (one per name of the request, with the value read before,
 * the value asked for and the outcome of the shared classification), and
 * security events, with refused sign-ins held to one line per client and
 * name a minute so a flood writes little.
 */
#ifndef RP_HOST_CORE_AUDITRECORDS_H
#define RP_HOST_CORE_AUDITRECORDS_H

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/core/AuditTrail.h"
#include "host/core/SetOutcome.h"

// Who made a request and how: the user, the way in, the client's address
// (empty for the command line).
struct AuditSource {
  std::string user;
  WayIn wayIn = WayIn::CommandLine;
  std::string client;
};

std::vector<AuditEntry> auditEntriesFor(const AuditSource& source,
                                        const std::vector<NameOutcome>& outcomes,
                                        const RequestResult& before,
                                        const std::string& requestId = "");

// Appends them to the trail in `folder`; says on standard error when it
// cannot (the change itself stands).
void recordChange(const std::string& folder, const std::vector<AuditEntry>& entries);

// A set request in the trail of `folder`, in two steps: what it asks for,
// appended and synced before anything is set (virtual media and low power
// act at once and cannot be taken back), and its outcome after, with the
// same request id. An empty folder keeps no trail.
class AuditedRequest {
 public:
  AuditedRequest(std::string folder, AuditSource source);

  // Before the set, with the values read before it. False, with the
  // cause, when the trail did not take it: nothing may be set then.
  bool begin(const SetPairs& pairs, const RequestResult& before, std::string& cause);
  // The outcome of the set begun.
  void finish(const std::vector<NameOutcome>& outcomes, const RequestResult& before);
  // The connection had no right to set: each name asked for as "refused".
  void finishRefused(const SetPairs& pairs, const RequestResult& before);

  const std::string& id() const { return m_id; }

 private:
  const std::string m_folder;
  const AuditSource m_source;
  const std::string m_id;
};

// "not recorded, not changed: CAUSE", as every way in says it.
std::string notRecordedText(const std::string& cause);

// How long a caller is told to wait before trying again a set the trail
// did not take (a full disk is seldom cleared at once).
const int kNotRecordedRetrySeconds = 30;

enum class SecurityEvent {
  SignInRefused,  // while the client and name were locked out
  Locked,
  Unlocked,
  SessionCreated,
  SessionEnded,
  AccountCreated,
  AccountDeleted,
  PasswordChanged,
  RoleChanged,
  AccountEnabled,
  AccountDisabled,
  AccountRenamed,
  SessionTimeoutChanged,
  AccountRulesChanged,
  SubscriptionCreated,
  SubscriptionDeleted,
  SubscriptionChanged,
  CertificateRequested,  // a new HTTPS key and its signing request
  CertificateReplaced,
  WriteRefused,   // for privilege
  ChangeRefused,  // at validation, before the plug-in saw it
};

// "sign-in refused while locked", "account created", ... as the trail
// names them.
const char* securityEventName(SecurityEvent event);

// One security event. `user`: who did it, or the name a sign-in tried;
// `detail`: what it was about, never a password, hash, token or session id.
struct SecurityRecord {
  SecurityEvent event = SecurityEvent::WriteRefused;
  AuditSource source;
  std::string detail;
  std::string outcome = "done";
  long long count = 1;
};

// The names of a set request, space-separated: what a refused one asked for.
std::string requestedNames(const SetPairs& pairs);

AuditEntry securityEntry(const SecurityRecord& record, long long timeMs);

// Appends one security event to the trail in `folder` as it is (no rate
// limit: the command line's own events).
void recordSecurityEvent(const std::string& folder, const SecurityRecord& record);

// The security events of a server, written to the trail in `folder`.
// Refused sign-ins make one line per (client, name) and minute: the first
// is written at once and stands for itself and those held since the
// pair's last line; the rest of the minute is held and counted. flush()
// writes what is held once its minute is over.
class SecurityTrail {
 public:
  typedef std::function<long long()> Clock;  // milliseconds since the epoch

  explicit SecurityTrail(std::string folder, Clock nowMs = nullptr);

  void record(const SecurityRecord& record);
  // `all`: also what is held for a minute not yet over (at the end).
  void flush(bool all = false);

 private:
  struct Held {
    long long windowStartMs = 0;  // the pair's last line
    SecurityRecord last;          // the latest held refusal
    long long count = 0;          // held since that line
  };
  void write(const SecurityRecord& record, long long timeMs);
  void flushHeld(long long now, bool all);  // m_mutex held

  const std::string m_folder;
  const Clock m_nowMs;
  std::mutex m_mutex;
  std::map<std::pair<std::string, std::string>, Held> m_held;  // by client and name
};

// One entry as `GET /api/audit` and `rp-host --json audit` show it.
nlohmann::json auditEntryJson(const AuditEntry& entry);

// A setting change's outcome in plain words, as the page and `audit` show
// it: "saved", "switched on, not stored by the plug-in", "refused: ...";
// an outcome word it does not know as the word itself.
std::string auditOutcomeText(const AuditEntry& entry);

// Milliseconds since the epoch, now.
long long wallClockMs();

#endif  // RP_HOST_CORE_AUDITRECORDS_H
