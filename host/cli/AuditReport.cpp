/*
 * Renders audit entries as text, one line each, either as JSON or as a readable line of time,
 * client, user, way in and what happened. The readable form passes the entry's own strings through
 * an escape, so a line break inside a value cannot start a false entry.
 */
#include "host/cli/AuditReport.h"

#include <cstdio>
#include <ctime>

#include "host/core/AuditRecords.h"

namespace {

// A value as the trail holds it, with every byte outside printable ASCII
// escaped, so a line of the output is one entry.
std::string printable(const std::string& text) {
  std::string shown;
  for (const unsigned char c : text) {
    // The backslash is escaped too, so a literal "\x0a" in a value (shown as "\x5cx0a") differs
    // from a real line feed.
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      shown += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      shown += escaped;
    }
  }
  return shown;
}

std::string auditTime(long long timeMs) {
  // Milliseconds are dropped: 1999 shows as second 1.
  const time_t seconds = static_cast<time_t>(timeMs / 1000);
  struct tm parts;
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::string textLine(const AuditEntry& entry) {
  std::string line = auditTime(entry.timeMs) + " ";
  if (!entry.client.empty())
    line += printable(entry.client) + " ";
  line += printable(entry.user) + " (" + wayInName(entry.wayIn) + ") ";
  if (entry.isChange()) {
    line += printable(entry.name) + " " + printable(entry.oldValue) + " -> " +
            printable(entry.newValue) + ": " + printable(entry.outcome);
  } else {
    line += printable(entry.event);
    if (!entry.detail.empty())
      line += " " + printable(entry.detail);
    line += ": " + printable(entry.outcome);
    // A count of 3 adds " (x3)"; a single event shows none.
    if (entry.count > 1)
      line += " (x" + std::to_string(entry.count) + ")";
  }
  return line + "\n";
}

}  // namespace

std::string formatAudit(const std::vector<AuditEntry>& entries, bool json, bool changesOnly) {
  std::string text;
  for (const AuditEntry& entry : entries) {
    if (changesOnly && !entry.isChange())
      continue;
    text += json ? auditEntryJson(entry).dump() + "\n" : textLine(entry);
  }
  return text;
}
