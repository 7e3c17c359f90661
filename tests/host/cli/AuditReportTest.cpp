// What `rp-host audit` prints: a line per entry, security events beside
// setting changes, the changes alone with --changes, and --json with the
// keys of GET /api/audit.
#include "host/cli/AuditReport.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "host/core/AuditRecords.h"

namespace {

const long long kTime = 1767225600000LL;  // 2026-01-01T00:00:00Z

// One setting change and two security events, a second apart. The line feed in the user name bob
// is deliberate: printed raw it would split the entry in two, so the text form shows it as \x0a.
// The last record sets no outcome or count, and prints as done without a number.
std::vector<AuditEntry> sample() {
  AuditEntry change;
  change.timeMs = kTime;
  change.user = "admin";
  change.wayIn = WayIn::Page;
  change.client = "127.0.0.1";
  change.name = "kvmPort";
  change.oldValue = "5900";
  change.newValue = "5901";
  change.outcome = "changed";
  SecurityRecord refused;
  refused.event = SecurityEvent::SignInRefused;
  refused.source = AuditSource{"bob\n", WayIn::Redfish, "::1"};
  refused.outcome = "refused";
  refused.count = 12;
  SecurityRecord added;
  added.event = SecurityEvent::AccountCreated;
  added.source = AuditSource{"root", WayIn::CommandLine, ""};
  added.detail = "carol (operator)";
  return {change, securityEntry(refused, kTime + 1000), securityEntry(added, kTime + 2000)};
}

TEST(AuditReportTest, TextHasALineForEachEntry) {
  EXPECT_EQ(formatAudit(sample(), false, false),
            "2026-01-01T00:00:00Z 127.0.0.1 admin (page) kvmPort 5900 -> 5901: changed\n"
            "2026-01-01T00:00:01Z ::1 bob\\x0a (Redfish) sign-in refused while locked: refused "
            "(x12)\n"
            "2026-01-01T00:00:02Z root (command line) account created carol (operator): done\n");
}

TEST(AuditReportTest, ChangesOnlyLeavesTheSecurityEventsOut) {
  // Text and JSON both put one entry on a line, so a single line feed in either form means that
  // one entry is left, and 5901 shows that it is the setting change.
  for (bool json : {false, true}) {
    const std::string printed = formatAudit(sample(), json, true);
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    EXPECT_NE(printed.find("5901"), std::string::npos) << printed;
  }
}

TEST(AuditReportTest, JsonIsOneObjectALineWithTheApisKeys) {
  const std::vector<AuditEntry> entries = sample();
  const std::string printed = formatAudit(entries, true, false);
  // Walks the output line by line, parsing the text up to each line feed and moving start just
  // past it. When start ends up equal to the size, nothing follows the last entry.
  size_t start = 0;
  for (const AuditEntry& entry : entries) {
    const size_t end = printed.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(printed.substr(start, end - start)), auditEntryJson(entry));
    start = end + 1;
  }
  EXPECT_EQ(start, printed.size());
  const nlohmann::json refused = auditEntryJson(entries[1]);
  EXPECT_EQ(refused["kind"], "security");
  EXPECT_EQ(refused["event"], "sign-in refused while locked");
  EXPECT_EQ(refused["client"], "::1");
  EXPECT_EQ(refused["count"], 12);
  // A security event leaves the key out altogether and does not send it empty.
  EXPECT_FALSE(refused.contains("oldValue"));
  EXPECT_EQ(auditEntryJson(entries[0])["kind"], "change");
}

}  // namespace
