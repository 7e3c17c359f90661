#include "host/core/AuditRecords.h"

#include <chrono>
#include <cstdio>

std::vector<AuditEntry> auditEntriesFor(const std::string& user, WayIn wayIn,
                                        const std::vector<NameOutcome>& outcomes,
                                        const RequestResult& before) {
  const long long now = wallClockMs();
  std::vector<AuditEntry> entries;
  for (const NameOutcome& outcome : outcomes) {
    AuditEntry entry;
    entry.timeMs = now;
    entry.user = user;
    entry.wayIn = wayIn;
    entry.name = outcome.name;
    readBackValue(before, outcome.name, entry.oldValue);
    entry.newValue = outcome.requested;
    entry.outcome = setOutcomeName(outcome.outcome);
    entries.push_back(entry);
  }
  return entries;
}

void recordChange(const std::string& folder, const std::vector<AuditEntry>& entries) {
  if (entries.empty() || folder.empty())
    return;
  std::string error;
  if (!AuditTrail(folder).append(entries, error))
    std::fprintf(stderr, "rp-host: the audit trail: %s\n", error.c_str());
}

long long wallClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}
