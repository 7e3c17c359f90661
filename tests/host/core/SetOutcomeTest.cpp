// The one classification of a set request that the command line and the
// page's API both format: per name, from status words, the exception and
// the reads around the request, never from the request alone.
#include "host/core/SetOutcome.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/host/support/SetRequestFixtures.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace {

// Builds the result of a request that an exception ended. `pre` holds status words only for the
// names pre-processing got through, so {{"vmEnabled", 1}} with an exception for kvmPort means that
// vmEnabled was handled and kvmPort ended the request. Fields not set here keep the defaults of
// RequestResult.
RequestResult endedBy(std::vector<StatusReport> pre, RequestExceptionKind kind, RequestStage stage,
                      const char* name, const char* message) {
  RequestResult change;
  change.preProcess = std::move(pre);
  change.exception.kind = kind;
  change.exception.stage = stage;
  // This need not be a setting of the request: the store exceptions in these tests carry
  // "RpAgent", so the name at fault can then be told only from the reads.
  change.exception.name = name;
  change.exception.message = message;
  return change;
}

// One row per distinct name, in the order of the outcomes. The reason is not held here, since the
// table test only asks that it is present where the outcome needs one.
struct Expected {
  const char* name;
  SetOutcome outcome;
  // The text as it was given, not as a number: "0443" stays "0443" while `stored` is "291".
  const char* requested;
  // Empty where no value could be read back or no read was made.
  const char* stored;
};

// The rows are filled by position, so a new field goes at the end or into every row.
struct Case {
  const char* label;
  SetPairs pairs;
  Values before;
  RequestResult change;
  bool readBack;  // false: no read after the request
  // Not handed to classifySet when `readBack` is false, so such rows leave it empty.
  Values after;
  std::vector<Expected> expected;
};

// Rows with the same status words end differently because the read afterwards differs: word 1 for
// kvmPort gives Changed when the store then holds 291 and NotStored when it still holds 5900 after
// "2222".
TEST(SetOutcomeTest, EachNameIsClassifiedByWhatTheStoreHoldsAfterwards) {
  // Ports are compared as numbers. "0443" is octal, 4*64 + 4*8 + 3 = 291, which differs from 5900
  // and so is a change; "0x170C" is 4096 + 7*256 + 12 = 5900, the value already held, and so is
  // unchanged. For a name given twice the last value counts, and a word of 2 that a bad port
  // leaves on later names does not reject them when the read shows their new values.
  const Case cases[] = {
      {"an octal text is stored as its number",
       {{"kvmPort", "0443"}},
       kStored,
       changeOf({{"kvmPort", 1}}, 1),
       true,
       with(kStored, "kvmPort", "291"),
       {{"kvmPort", SetOutcome::Changed, "0443", "291"}}},
      {"already on is unchanged, whatever number said so",
       {{"kvmEnabled", "2"}},
       kStored,
       changeOf({{"kvmEnabled", 1}}, 1),
       true,
       kStored,
       {{"kvmEnabled", SetOutcome::Unchanged, "2", "1"}}},
      {"the same port in hex is unchanged",
       {{"kvmPort", "0x170C"}},
       kStored,
       changeOf({{"kvmPort", 1}}, 1),
       true,
       kStored,
       {{"kvmPort", SetOutcome::Unchanged, "0x170C", "5900"}}},
      {"a write the store refused reads back the old value",
       {{"kvmPort", "2222"}, {"kvmEncEnabled", "0"}},
       kStored,
       changeOf({{"kvmPort", 1}, {"kvmEncEnabled", 1}}, 2),
       true,
       kStored,
       {{"kvmPort", SetOutcome::NotStored, "2222", "5900"},
        {"kvmEncEnabled", SetOutcome::NotStored, "0", "1"}}},
      {"a name given twice is told once, with the value used",
       {{"kvmMaxSessions", "5"}, {"kvmMaxSessions", "abc"}},
       kStored,
       changeOf({{"kvmMaxSessions", 1}, {"kvmMaxSessions", 1}}, 2),
       true,
       kStored,
       {{"kvmMaxSessions", SetOutcome::NotStored, "abc", "4"}}},
      {"the virtual-media command ran before a later name ended the request",
       {{"vmEnabled", "0"}, {"kvmPort", "abc"}},
       kStored,
       endedBy({{"vmEnabled", 1}}, RequestExceptionKind::NumberFormat, RequestStage::PreProcess,
               "kvmPort", "NumberFormatException"),
       true,
       with(kStored, "vmEnabled", "0"),
       {{"vmEnabled", SetOutcome::Applied, "0", "0"},
        {"kvmPort", SetOutcome::Rejected, "abc", "5900"}}},
      {"a virtual-media command whose state did not follow is not applied",
       {{"vmEnabled", "0"}},
       kStored,
       changeOf({{"vmEnabled", 1}}, 1),
       true,
       kStored,
       {{"vmEnabled", SetOutcome::NotApplied, "0", "1"}}},
      {"any number but 0 asks for the service on",
       {{"vmEnabled", "5"}},
       with(kStored, "vmEnabled", "0"),
       changeOf({{"vmEnabled", 1}}, 1),
       true,
       with(kStored, "vmEnabled", "0"),
       {{"vmEnabled", SetOutcome::NotApplied, "5", "0"}}},
      {"a service already as asked is applied whatever the tool did",
       {{"vmEnabled", "1"}},
       kStored,
       changeOf({{"vmEnabled", 1}}, 1),
       true,
       kStored,
       {{"vmEnabled", SetOutcome::Applied, "1", "1"}}},
      {"a service state that could not be read back claims no failure",
       {{"vmEnabled", "0"}},
       kStored,
       changeOf({{"vmEnabled", 1}}, 1),
       true,
       with(kStored, "vmEnabled", ""),
       {{"vmEnabled", SetOutcome::Applied, "0", ""}}},
      {"names before and after a value that does not parse were not attempted",
       {{"kvmMaxSessions", "6"}, {"kvmPort", "abc"}, {"vmMaxSessions", "3"}},
       kStored,
       endedBy({{"kvmMaxSessions", 1}}, RequestExceptionKind::NumberFormat,
               RequestStage::PreProcess, "kvmPort", "NumberFormatException"),
       true,
       kStored,
       {{"kvmMaxSessions", SetOutcome::NotAttempted, "6", "4"},
        {"kvmPort", SetOutcome::Rejected, "abc", "5900"},
        {"vmMaxSessions", SetOutcome::NotAttempted, "3", "1"}}},
      {"a port out of range leaves a word of 2 that blames no later name",
       {{"kvmMaxSessions", "2"}, {"kvmPort", "0"}, {"vmMaxSessions", "3"}},
       kStored,
       changeOf({{"kvmMaxSessions", 1}, {"kvmPort", 2}, {"vmMaxSessions", 2}}, 2),
       true,
       with(with(kStored, "kvmMaxSessions", "2"), "vmMaxSessions", "3"),
       {{"kvmMaxSessions", SetOutcome::Changed, "2", "2"},
        {"kvmPort", SetOutcome::Rejected, "0", "5900"},
        {"vmMaxSessions", SetOutcome::Changed, "3", "3"}}},
      {"a store exception part-way keeps the writes before it",
       {{"kvmEncEnabled", "0"}, {"vmEncEnabled", "1"}},
       kStored,
       endedBy({{"kvmEncEnabled", 1}, {"vmEncEnabled", 1}}, RequestExceptionKind::StoreText,
               RequestStage::Process, "RpAgent", "Unable to retrieve property"),
       true,
       with(kStored, "kvmEncEnabled", "0"),
       {{"kvmEncEnabled", SetOutcome::Changed, "0", "0"},
        {"vmEncEnabled", SetOutcome::NotStored, "1", "0"}}},
      {"a value that cannot be read back is unknown",
       {{"vmMaxSessions", "-1"}},
       kStored,
       changeOf({{"vmMaxSessions", 1}}, 1),
       true,
       with(kStored, "vmMaxSessions", ""),
       {{"vmMaxSessions", SetOutcome::Unknown, "-1", ""}}},
      {"no read after the request is unknown too",
       {{"vmMaxSessions", "-1"}},
       kStored,
       changeOf({{"vmMaxSessions", 1}}, 1),
       false,
       {},
       {{"vmMaxSessions", SetOutcome::Unknown, "-1", ""}}},
      {"a value the store had none of before is changed",
       {{"vmMaxSessions", "2"}},
       with(kStored, "vmMaxSessions", ""),
       changeOf({{"vmMaxSessions", 1}}, 1),
       true,
       with(kStored, "vmMaxSessions", "2"),
       {{"vmMaxSessions", SetOutcome::Changed, "2", "2"}}},
      {"a refused request attempted nothing",
       {{"kvmPort", "443"}, {"vmEnabled", "0"}},
       kStored,
       endedBy({}, RequestExceptionKind::Security, RequestStage::PreProcess, "kvmPort",
               "Insufficient privileges."),
       false,
       {},
       {{"kvmPort", SetOutcome::NotAttempted, "443", ""},
        {"vmEnabled", SetOutcome::NotAttempted, "0", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const RequestResult before = readOf(c.before);
    // Built for rows without a read as well, as a named object whose address stays valid during
    // the call below.
    const RequestResult after = readOf(c.after);
    // A null pointer says that no read was made, which is a different input from a read that holds
    // an empty value. The table has a row of each for vmMaxSessions "-1", and both must come out
    // as Unknown.
    const std::vector<NameOutcome> outcomes =
        classifySet(c.pairs, before, c.change, c.readBack ? &after : nullptr, {});
    // Stops the case on a mismatch, because the loop indexes `expected` by the position of the
    // outcome. It also catches a repeated name that is told twice.
    ASSERT_EQ(outcomes.size(), c.expected.size());
    for (size_t i = 0; i < outcomes.size(); ++i) {
      const Expected& e = c.expected[i];
      SCOPED_TRACE(e.name);
      EXPECT_EQ(outcomes[i].name, e.name);
      // One side is made a std::string so that the characters are compared and not two pointers,
      // and a failure prints the words instead of enum numbers.
      EXPECT_EQ(setOutcomeName(outcomes[i].outcome), std::string(setOutcomeName(e.outcome)));
      EXPECT_EQ(outcomes[i].requested, e.requested);
      EXPECT_EQ(outcomes[i].stored, e.stored);
      // These outcomes leave the user without a confirmed result, so each must explain itself. The
      // others are not checked either way, so a reason on NotAttempted would pass.
      const bool needsReason =
          e.outcome == SetOutcome::Rejected || e.outcome == SetOutcome::NotStored ||
          e.outcome == SetOutcome::NotApplied || e.outcome == SetOutcome::Unknown;
      if (needsReason) {
        EXPECT_FALSE(outcomes[i].reason.empty());
      }
    }
  }
}

// Each row has one name and the same read before and after, so the reason has to come from the
// value, the status word and the exception. For example, kvmPort "70000" with word 2 must name the
// range, while "2222" is within it and with word 1 must say that the store did not take it.
TEST(SetOutcomeTest, ReasonsSayWhyAValueDidNotGoThrough) {
  struct ReasonCase {
    SetPairs pairs;
    RequestResult change;
    const char* reasonPart;
  };
  const ReasonCase cases[] = {
      {{{"kvmPort", "70000"}}, changeOf({{"kvmPort", 2}}, 2), "1 to 65535"},
      {{{"kvmPort", "2222"}}, changeOf({{"kvmPort", 1}}, 1), "store did not take the write"},
      {{{"kvmMaxSessions", "abc"}}, changeOf({{"kvmMaxSessions", 1}}, 2), "not a number"},
      {{{"kvmEncEnabled", "0"}},
       endedBy({{"kvmEncEnabled", 1}}, RequestExceptionKind::StoreText, RequestStage::Process,
               "RpAgent", "x"),
       "ended before this value was written"},
  };
  const RequestResult same = readOf(kStored);
  for (const ReasonCase& c : cases) {
    const std::vector<NameOutcome> outcomes = classifySet(c.pairs, same, c.change, &same, {});
    ASSERT_EQ(outcomes.size(), 1u);
    // Only a part of the sentence is looked for, so the wording around it may change.
    EXPECT_NE(outcomes[0].reason.find(c.reasonPart), std::string::npos) << outcomes[0].reason;
  }
}

// The table test compares outcomes through setOutcomeName, so two outcomes sharing one word would
// look equal there. The exact words pinned here keep that comparison sound.
TEST(SetOutcomeTest, OutcomeNames) {
  const std::pair<SetOutcome, const char*> names[] = {
      {SetOutcome::Changed, "changed"},
      {SetOutcome::Unchanged, "unchanged"},
      {SetOutcome::Applied, "applied"},
      {SetOutcome::NotApplied, "not applied"},
      {SetOutcome::Rejected, "rejected"},
      {SetOutcome::NotStored, "not stored"},
      {SetOutcome::NotAttempted, "not attempted"},
      {SetOutcome::Unknown, "unknown"},
  };
  for (const auto& n : names)
    EXPECT_STREQ(setOutcomeName(n.first), n.second);
}

// The control tool's record: the status of the last call of the command
// asked about, lines of other commands and broken lines passed over.
TEST(SetOutcomeTest, TheLastRecordedStatusOfTheCommandIsFound) {
  struct RecordCase {
    const char* label;
    const char* record;  // null: no record file
    // -1 where no line with a readable status matches the whole command.
    int status;
  };
  const RecordCase cases[] = {
      {"no record", nullptr, -1},
      {"empty", "", -1},
      {"the one call", "3 svcdisable --type rm\n", 3},
      {"the last of several", "0 svcdisable --type rm\n7 svcdisable --type rm\n", 7},
      {"another command after it", "4 svcdisable --type rm\n0 svcenable --type rm\n0 recfg\n", 4},
      {"only other commands", "0 svcenable --type rm\n1 recfg\n", -1},
      {"a longer call is another call", "9 svcdisable --type rm now\n", -1},
      {"no status", " svcdisable --type rm\nx svcdisable --type rm\n", -1},
      {"a last line without its end", "2 svcdisable --type rm\n5 svcdisable --type rm", 5},
  };
  rp_test::TempDir dir;
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.label);
    // `c` refers into the array, so the subtraction gives its index. Each case thus has a path of
    // its own, and the one without a record finds no file left by another.
    const std::string path = dir.file(std::string("record-") + std::to_string(&c - cases));
    // A null record leaves the file missing and "" creates an empty one; both must give -1.
    if (c.record != nullptr)
      rp_test::write_file(path, c.record);
    EXPECT_EQ(lastControlToolStatus(path, "svcdisable --type rm"), c.status);
  }
  // Only the end of a long record is read; its last call still counts.
  const std::string longRecord = dir.file("long");
  // Each round adds 23 + 8 = 31 bytes, so the loop ends after 6607 rounds at 204817 bytes, just
  // past 200 KiB.
  std::string text;
  while (text.size() < 200 * 1024)
    text += "0 svcdisable --type rm\n1 recfg\n";
  rp_test::write_file(longRecord, text + "6 svcdisable --type rm\n");
  // Every earlier call in the record has status 0, so 6 can come only from the last line.
  EXPECT_EQ(lastControlToolStatus(longRecord, "svcdisable --type rm"), 6);
}

TEST(SetOutcomeTest, NotAppliedSaysTheToolsStatusWhereItIsRecorded) {
  rp_test::TempDir dir;
  const std::string record = dir.file("zelt_control.status");
  const RequestResult before = readOf(kStored);
  const RequestResult change = changeOf({{"vmEnabled", 1}}, 1);
  // Classifies anew at each call, so it sees the record as it is at that moment. The same read
  // serves as before and after: vmEnabled is asked to be 0 and stays 1, which makes it NotApplied
  // each time.
  auto reason = [&]() {
    const std::vector<NameOutcome> outcomes =
        classifySet({{"vmEnabled", "0"}}, before, change, &before, {});
    // An ASSERT returns without a value and would not compile in a lambda that returns a string.
    // at(0) below therefore guards the empty case by throwing.
    EXPECT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes.at(0).outcome, SetOutcome::NotApplied);
    return outcomes.at(0).reason;
  };
  // The path is set before the file exists, so the first reason has to cope with a record that is
  // not there.
  setControlToolRecord(record);
  EXPECT_NE(reason().find("recorded no call"), std::string::npos) << reason();
  // Asking for 0 looks up the svcdisable call, so its status 3 is reported and not the 0 of
  // svcenable.
  rp_test::write_file(record, "0 svcenable --type rm\n3 svcdisable --type rm\n");
  EXPECT_NE(reason().find("\"svcdisable --type rm\" ended with exit status 3"), std::string::npos)
      << reason();
  // The record path outlasts a single classifySet call, so it is reset here before later tests
  // classify. The file still exists, yet its status must no longer show up in the reason.
  setControlToolRecord("");
  EXPECT_EQ(reason().find("exit status"), std::string::npos) << reason();
}

TEST(SetOutcomeTest, RequestWideFailures) {
  // The name passed pre-processing with word 1, so the overall 2 must come from the writes.
  EXPECT_TRUE(setProcessFailed(changeOf({{"kvmMaxSessions", 1}}, 2)));
  EXPECT_FALSE(setProcessFailed(changeOf({{"kvmPort", 2}}, 2)))
      << "a word already 2 from pre-processing says nothing about the writes";
  // No status words at all: the stage alone has to show that the request ended while writing.
  const RequestResult threw = endedBy({}, RequestExceptionKind::StoreText, RequestStage::Process,
                                      "RpAgent", "Unable to retrieve property");
  EXPECT_TRUE(setEndedWhileWriting(threw));
  EXPECT_NE(setExceptionText(threw).find("process: store text: Unable to retrieve property"),
            std::string::npos)
      << setExceptionText(threw);
  // An exception in pre-processing comes before the writes, so it must not count as ending during
  // them.
  EXPECT_FALSE(setEndedWhileWriting(
      endedBy({}, RequestExceptionKind::NumberFormat, RequestStage::PreProcess, "kvmPort", "")));
  EXPECT_TRUE(
      setRefused(endedBy({}, RequestExceptionKind::Security, RequestStage::PreProcess, "k", "")));
}

}  // namespace
