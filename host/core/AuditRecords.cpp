/*
 * Makes audit entries out of set requests and security events and hands them to AuditTrail. A set
 * request goes through AuditedRequest: begin() writes what is asked for before anything is set,
 * then finish() or finishRefused() writes the outcome under the same request id, by which
 * settledEntries() pairs them. Security events become entries in securityEntry(). SecurityTrail
 * writes them at once, except repeated refused sign-ins, which it counts per client and user under
 * a mutex until a later refusal or flush() writes the sum. The last functions turn entries into
 * words and JSON for display.
 */
#include "host/core/AuditRecords.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

namespace {

// Measured from the pair's last written line, not by the minutes of the clock: a refusal 59,999 ms
// after it is held, one at 60,000 ms is written.
const long long kRefusalWindowMs = 60 * 1000;
// Pairs held at once; beyond, those whose minute is over are written out.
const size_t kMaxHeldPairs = 4096;

// A failure goes no further than standard error: what is recorded here has already happened, so
// the callers have nothing left to stop. AuditedRequest::begin() does not use this, because it
// must report the failure.
void appendOrSay(const std::string& folder, const std::vector<AuditEntry>& entries) {
  std::string error;
  if (!AuditTrail(folder).append(entries, error))
    std::fprintf(stderr, "rp-host: the audit trail: %s\n", error.c_str());
}

}  // namespace

std::vector<AuditEntry> auditEntriesFor(const AuditSource& source,
                                        const std::vector<NameOutcome>& outcomes,
                                        const RequestResult& before, const std::string& requestId) {
  // Read once, so that the entries of one request carry the same time.
  const long long now = wallClockMs();
  std::vector<AuditEntry> entries;
  for (const NameOutcome& outcome : outcomes) {
    AuditEntry entry;
    entry.timeMs = now;
    entry.user = source.user;
    entry.wayIn = source.wayIn;
    entry.client = source.client;
    entry.name = outcome.name;
    // The result is not checked: a name without a value read before still gets its entry.
    readBackValue(before, outcome.name, entry.oldValue);
    entry.newValue = outcome.requested;
    entry.outcome = setOutcomeName(outcome.outcome);
    entry.requestId = requestId;
    entries.push_back(entry);
  }
  return entries;
}

void recordChange(const std::string& folder, const std::vector<AuditEntry>& entries) {
  if (entries.empty() || folder.empty())
    return;
  appendOrSay(folder, entries);
}

namespace {

// Unique among the requests of every process writing the trail.
std::string newRequestId() {
  // Two draws of eight hex digits each make 16 characters, which fit the buffer with their
  // terminator.
  std::random_device random;
  char text[20];
  std::snprintf(text, sizeof text, "%08x%08x", random(), random());
  return text;
}

// One entry per name, in the order of its first appearance, with the last
// value given for it (the one the plug-in uses), as classifySet() has them.
std::vector<NameOutcome> namesOf(const SetPairs& pairs, SetOutcome outcome) {
  std::vector<NameOutcome> names;
  for (const auto& pair : pairs) {
    auto seen = std::find_if(names.begin(), names.end(),
                             [&](const NameOutcome& o) { return o.name == pair.first; });
    // The later value replaces the earlier in place: kvmPort=5900, x=1, kvmPort=5901 gives
    // kvmPort=5901, then x=1. One entry per name matters because settledEntries() matches by
    // request id and name.
    if (seen != names.end()) {
      seen->requested = pair.second;
      continue;
    }
    NameOutcome name;
    name.name = pair.first;
    name.outcome = outcome;
    name.requested = pair.second;
    names.push_back(name);
  }
  return names;
}

}  // namespace

AuditedRequest::AuditedRequest(std::string folder, AuditSource source)
    : m_folder(std::move(folder)), m_source(std::move(source)), m_id(newRequestId()) {}

// Without a folder there is nothing to record and the set may go ahead. Otherwise true means that
// the request is written and synced, so a crash during the set still leaves a trace of it.
bool AuditedRequest::begin(const SetPairs& pairs, const RequestResult& before, std::string& cause) {
  if (m_folder.empty())
    return true;
  std::vector<AuditEntry> entries =
      auditEntriesFor(m_source, namesOf(pairs, SetOutcome::Unknown), before, m_id);
  // The Unknown passed above is only a placeholder, overwritten here before anything is written.
  for (AuditEntry& entry : entries)
    entry.outcome = kAuditRequested;
  std::string error;
  if (AuditTrail(m_folder).append(entries, error, true))
    return true;
  cause = "the audit trail: " + error;
  std::fprintf(stderr, "rp-host: %s\n", notRecordedText(cause).c_str());
  return false;
}

// Call it after a begin() that returned true. If it never runs, or its append fails, the entries
// of begin() stay unsettled and settledEntries() shows them as "not recorded".
void AuditedRequest::finish(const std::vector<NameOutcome>& outcomes, const RequestResult& before) {
  recordChange(m_folder, auditEntriesFor(m_source, outcomes, before, m_id));
}

// These entries settle those of begin(), but settledEntries() does not show them either: a refused
// request is seen through its security event, which the caller has to record separately.
void AuditedRequest::finishRefused(const SetPairs& pairs, const RequestResult& before) {
  std::vector<AuditEntry> entries =
      auditEntriesFor(m_source, namesOf(pairs, SetOutcome::NotAttempted), before, m_id);
  for (AuditEntry& entry : entries)
    entry.outcome = kAuditRefused;
  recordChange(m_folder, entries);
}

std::string notRecordedText(const std::string& cause) {
  return "not recorded, not changed: " + cause;
}

// These words are stored in the trail as the event of an entry, so after a rewording old and new
// lines name the same event differently.
const char* securityEventName(SecurityEvent event) {
  switch (event) {
    case SecurityEvent::SignInRefused:
      return "sign-in refused while locked";
    case SecurityEvent::Locked:
      return "sign-ins locked";
    case SecurityEvent::Unlocked:
      return "sign-ins unlocked";
    case SecurityEvent::SessionCreated:
      return "session created";
    case SecurityEvent::SessionEnded:
      return "session ended";
    case SecurityEvent::AccountCreated:
      return "account created";
    case SecurityEvent::AccountDeleted:
      return "account deleted";
    case SecurityEvent::PasswordChanged:
      return "password changed";
    case SecurityEvent::RoleChanged:
      return "role changed";
    case SecurityEvent::AccountEnabled:
      return "account enabled";
    case SecurityEvent::AccountDisabled:
      return "account disabled";
    case SecurityEvent::AccountRenamed:
      return "account renamed";
    case SecurityEvent::SessionTimeoutChanged:
      return "session timeout changed";
    case SecurityEvent::AccountRulesChanged:
      return "account rules changed";
    case SecurityEvent::SubscriptionCreated:
      return "subscription created";
    case SecurityEvent::SubscriptionDeleted:
      return "subscription deleted";
    case SecurityEvent::SubscriptionChanged:
      return "subscription changed";
    case SecurityEvent::CertificateRequested:
      return "certificate signing request made";
    case SecurityEvent::CertificateReplaced:
      return "HTTPS certificate replaced";
    case SecurityEvent::WriteRefused:
      return "write refused for privilege";
    case SecurityEvent::ChangeRefused:
      return "change refused at validation";
  }
  return "security event";
}

// Unlike namesOf(), this repeats a name that was given twice.
std::string requestedNames(const SetPairs& pairs) {
  std::string names;
  for (const auto& pair : pairs)
    names += (names.empty() ? "" : " ") + pair.first;
  return names;
}

AuditEntry securityEntry(const SecurityRecord& record, long long timeMs) {
  AuditEntry entry;
  entry.timeMs = timeMs;
  entry.user = record.source.user;
  entry.wayIn = record.source.wayIn;
  entry.client = record.source.client;
  entry.event = securityEventName(record.event);
  entry.detail = record.detail;
  entry.outcome = record.outcome;
  // parseAuditLine() rejects a count below 1, so such a line would be written but never read back
  // as an entry.
  entry.count = record.count < 1 ? 1 : record.count;
  return entry;
}

void recordSecurityEvent(const std::string& folder, const SecurityRecord& record) {
  if (!folder.empty())
    appendOrSay(folder, {securityEntry(record, wallClockMs())});
}

// A null clock is replaced by wallClockMs(), since calling an empty std::function throws.
SecurityTrail::SecurityTrail(std::string folder, Clock nowMs)
    : m_folder(std::move(folder)), m_nowMs(nowMs ? std::move(nowMs) : Clock(wallClockMs)) {}

void SecurityTrail::write(const SecurityRecord& record, long long timeMs) {
  if (!m_folder.empty())
    appendOrSay(m_folder, {securityEntry(record, timeMs)});
}

void SecurityTrail::record(const SecurityRecord& record) {
  const long long now = m_nowMs();
  // Other events are neither held nor counted, and need no lock because write() uses only constant
  // members.
  if (record.event != SecurityEvent::SignInRefused) {
    write(record, now);
    return;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto key = std::make_pair(record.source.client, record.source.user);
  auto found = m_held.find(key);
  // Inside the window only memory changes. The latest record is kept for the line that flushHeld()
  // may write, and the count grows by the record's own count.
  if (found != m_held.end() && now - found->second.windowStartMs < kRefusalWindowMs) {
    found->second.last = record;
    found->second.count += record.count;
    return;
  }
  // Takes in what was held since the last line. Refusals at 0, 10, 20 and 70 seconds, with no
  // flush between, give a line with count 1 at 0 and one with count 3 at 70: itself and the two
  // held.
  SecurityRecord line = record;
  if (found != m_held.end())
    line.count += found->second.count;
  write(line, now);
  // Makes room only when a new pair is about to be added. Pairs still inside their minute stay, so
  // the limit starts a sweep but does not turn the new pair away.
  if (found == m_held.end() && m_held.size() >= kMaxHeldPairs)
    flushHeld(now, false);
  // Starts a new window with a count of zero; a count left over would be written a second time by
  // flushHeld().
  Held& held = m_held[key];
  held = Held();
  held.windowStartMs = now;
}

// Needs calling from time to time: the held end of a burst is otherwise written only when the same
// pair is refused again, or when a new pair meets a full map.
void SecurityTrail::flush(bool all) {
  const long long now = m_nowMs();
  std::lock_guard<std::mutex> lock(m_mutex);
  flushHeld(now, all);
}

void SecurityTrail::flushHeld(long long now, bool all) {
  for (auto it = m_held.begin(); it != m_held.end();) {
    Held& held = it->second;
    const bool over = now - held.windowStartMs >= kRefusalWindowMs;
    // A pair with nothing held writes no line, as its first refusal is in the trail already.
    // Otherwise one line carries the latest held record, the number held and the time of the
    // flush.
    if (held.count > 0 && (over || all)) {
      SecurityRecord line = held.last;
      line.count = held.count;
      write(line, now);
      held.count = 0;
    }
    // Once a pair is erased, its next refusal counts as a first one and is written at once.
    if (over || all)
      it = m_held.erase(it);
    else
      ++it;
  }
}

// Compares words rather than SetOutcome values, because that is how an entry holds its outcome,
// also after being read back from the trail.
std::string auditOutcomeText(const AuditEntry& entry) {
  const std::string& outcome = entry.outcome;
  if (outcome == "changed")
    return "saved";
  if (outcome == "unchanged")
    return "saved (it held this value already)";
  if (outcome == "applied") {
    // Virtual media is started or stopped by the control tool; the plug-in
    // keeps no value of its own for it.
    const char* done = entry.newValue == "0" ? "switched off" : "switched on";
    return std::string(done) + ", not stored by the plug-in";
  }
  if (outcome == "not applied")
    return "not applied: the setting read back unchanged";
  if (outcome == "rejected")
    return entry.name == "kvmPort" ? "refused: the port must be a number from 1 to 65535"
                                   : "refused: the plug-in did not accept this value";
  if (outcome == "refused")
    return "refused: no right to change settings";
  if (outcome == "not stored")
    return "not saved: the store did not take it";
  if (outcome == "not attempted")
    return "not tried: the request stopped at another setting first";
  if (outcome == "unknown")
    return "unknown: it could not be read back";
  if (outcome == kAuditNotRecorded)
    return "not recorded: the request was written down, its outcome never was";
  if (outcome == kAuditRequested)
    return "requested: its outcome is not written yet";
  // Also the way out for security events, whose outcome may be a word such as "done".
  return outcome;
}

// The keys differ from those of auditLine(), for example "timeMs" and "oldValue" here against
// "time" and "old" in the trail, so parseAuditLine() cannot read this form. Which of the two sets
// of keys follows depends on isChange(), and "kind" tells a reader which one to expect.
nlohmann::json auditEntryJson(const AuditEntry& entry) {
  nlohmann::json json = {{"timeMs", entry.timeMs},
                         {"user", entry.user},
                         {"wayIn", wayInName(entry.wayIn)},
                         {"client", entry.client},
                         {"kind", entry.isChange() ? "change" : "security"},
                         {"outcome", entry.outcome}};
  if (!entry.requestId.empty())
    json["requestId"] = entry.requestId;
  if (entry.isChange()) {
    json["name"] = entry.name;
    json["oldValue"] = entry.oldValue;
    json["newValue"] = entry.newValue;
    json["outcomeText"] = auditOutcomeText(entry);
  } else {
    json["event"] = entry.event;
    json["detail"] = entry.detail;
    json["count"] = entry.count;
  }
  return json;
}

// The system clock and not a steady one, because the times are stored and compared across
// processes and restarts; it can jump when the clock is set.
long long wallClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}
