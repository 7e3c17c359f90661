/*
 * Sorts each name of a set request into one outcome with a reason. classifySet gathers the
 * request-wide facts once, then classifyName takes each name through tests in a fixed order:
 * refusal, unknown name, rejection, the virtual-media side effect, an early end, a missing
 * read-back. A name that passes them all is judged by comparing the reads before and after. The
 * path of the control tool's record is process-wide state; it adds detail to a reason and never
 * decides an outcome.
 */
#include "host/core/SetOutcome.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "runtime/AInteger.h"
#include "runtime/NumberFormatException.h"

namespace {

const char kVirtualMedia[] = "vmEnabled";

// Only the end of a long record is read: the last call is what matters.
const std::streamoff kRecordTail = 64 * 1024;

// Starts empty. setControlToolRecord writes through the returned reference and notAppliedReason
// reads it without a lock, so the path has to be set before other threads classify.
std::string& controlToolRecord() {
  static std::string path;
  return path;
}

bool isBooleanName(const std::string& name) {
  return name == "kvmEnabled" || name == "lowPowerUsbEnabled" || name == "kvmEncEnabled" ||
         name == "vmEncEnabled" || name == kVirtualMedia;
}

bool parsesAsInteger(const std::string& text) {
  try {
    AInteger::parseInt(text.c_str());
    return true;
  } catch (const NumberFormatException&) {
    return false;
  }
}

// What a read shows once `requested` is stored, in the web's text form, by
// the plug-in's own parser. Empty when the text is not a number.
std::string expectedReadBack(const std::string& name, const std::string& requested) {
  try {
    const int number = AInteger::parseInt(requested.c_str());
    // Any non-zero number reads back as 1 for a boolean name: "5" gives "1" for kvmEnabled but
    // stays "5" for kvmMaxSessions.
    if (isBooleanName(name))
      return number != 0 ? "1" : "0";
    return std::to_string(number);
  } catch (const NumberFormatException&) {
    return "";
  }
}

bool contains(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Names whose own pre-processing turned the status word to 2. The word
// stays 2 for the names after it: only the call that turned it is theirs.
std::vector<std::string> rejectedInPreProcess(const RequestResult& change) {
  std::vector<std::string> rejected;
  int word = 1;
  for (const StatusReport& status : change.preProcess) {
    // Statuses 1, 2, 2 for three names reject only the second. Should the word return to 1 and
    // turn to 2 again, the name at that later turn is listed too.
    if (status.status == 2 && word != 2)
      rejected.push_back(status.name);
    word = status.status;
  }
  return rejected;
}

bool preProcessRan(const RequestResult& change, const std::string& name) {
  for (const StatusReport& status : change.preProcess) {
    if (status.name == name)
      return true;
  }
  return false;
}

NameOutcome outcome(const std::string& name, SetOutcome kind, const std::string& requested,
                    const std::string& stored, const std::string& reason) {
  NameOutcome entry;
  entry.name = name;
  entry.outcome = kind;
  entry.requested = requested;
  entry.stored = stored;
  entry.reason = reason;
  return entry;
}

// Why the service state did not follow a vmEnabled request that ran.
std::string notAppliedReason(const std::string& wanted, const std::string& stored) {
  const std::string args = wanted == "0" ? "svcdisable --type rm" : "svcenable --type rm";
  std::string reason = "the control tool's \"/sbin/zelt_control " + args +
                       "\" did not change the virtual-media service; it still reads " + stored;
  const std::string& record = controlToolRecord();
  if (record.empty())
    return reason;
  const int status = lastControlToolStatus(record, args);
  // A recorded 0 is quoted as well; only -1, no matching line, leads to the other text.
  if (status >= 0)
    return reason + " (the tool's last \"" + args + "\" ended with exit status " +
           std::to_string(status) + ")";
  return reason + " (the tool recorded no call of it: it may not be the stand-in)";
}

}  // namespace

const char* setOutcomeName(SetOutcome outcome) {
  switch (outcome) {
    case SetOutcome::Changed:
      return "changed";
    case SetOutcome::Unchanged:
      return "unchanged";
    case SetOutcome::Applied:
      return "applied";
    case SetOutcome::NotApplied:
      return "not applied";
    case SetOutcome::Rejected:
      return "rejected";
    case SetOutcome::NotStored:
      return "not stored";
    case SetOutcome::NotAttempted:
      return "not attempted";
    case SetOutcome::Unknown:
      break;
  }
  return "unknown";
}

void setControlToolRecord(const std::string& path) {
  controlToolRecord() = path;
}

int lastControlToolStatus(const std::string& path, const std::string& args) {
  // Opened at its end so that tellg gives the size. A file that cannot be opened counts as holding
  // no status.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in)
    return -1;
  const std::streamoff size = in.tellg();
  in.seekg(size > kRecordTail ? size - kRecordTail : 0);
  // The jump can land inside a line, so everything up to the next line end is dropped. Otherwise
  // "127 svcenable --type rm" cut after its second digit would pass as a whole line with status 7.
  if (size > kRecordTail) {
    std::string partial;
    std::getline(in, partial);
  }
  int status = -1;
  std::string line;
  while (std::getline(in, line)) {
    // "STATUS ARGS", the status one to three digits.
    const size_t space = line.find(' ');
    // Without a space, find gives npos, which is above 3, so the line is skipped. The first
    // non-digit must be that same space: in "12 svcenable --type rm" both searches give 2, and the
    // rest must then equal `args` exactly.
    if (space == 0 || space > 3 || line.find_first_not_of("0123456789") != space ||
        line.substr(space + 1) != args)
      continue;
    // The search goes on after a match, so the last matching line wins.
    status = std::atoi(line.substr(0, space).c_str());
  }
  return status;
}

bool readBackValue(const RequestResult& read, const std::string& name, std::string& value) {
  for (const NameValue& pair : read.pairs) {
    if (pair.first == name) {
      value = pair.second;
      // The first pair with this name decides. Whenever the result is false, `value` is left
      // empty, so a caller never sees its earlier content.
      return !value.empty();
    }
  }
  value.clear();
  return false;
}

bool setRefused(const RequestResult& change) {
  return change.exception.kind == RequestExceptionKind::Security;
}

bool setProcessFailed(const RequestResult& change) {
  // A word already 2 from pre-processing says nothing about the writes.
  const int word = change.preProcess.empty() ? 1 : change.preProcess.back().status;
  for (const StatusReport& status : change.process) {
    if (status.status == 2 && word != 2)
      return true;
  }
  return false;
}

bool setEndedWhileWriting(const RequestResult& change) {
  // A refusal is kept out whatever stage it carries, so it is never reported as a request that
  // broke off while writing.
  return change.failed() && !setRefused(change) &&
         (change.exception.stage == RequestStage::Process ||
          change.exception.stage == RequestStage::PostProcess);
}

std::string setExceptionText(const RequestResult& change) {
  const RequestException& e = change.exception;
  std::string text = std::string("the request ended in ") + requestStageName(e.stage) + ": " +
                     requestExceptionKindName(e.kind);
  // With an empty message the text ends after the kind, without a trailing colon.
  if (!e.message.empty())
    text += ": " + e.message;
  return text;
}

namespace {

// What one set request did as a whole, shared by the names it carried.
struct SetFacts {
  // Refers to the caller's results without copying them, so they must outlive this struct. `after`
  // may be null and has to be tested before use.
  const RequestResult& before;
  const RequestResult& change;
  const RequestResult* after;
  std::vector<std::string> rejected;
  bool endedBeforeWriting = false;
  bool endedWhileWriting = false;
};

// Virtual media is run at once in pre-processing, before anything that may
// fail later. The plug-in does not look at the command's result; the
// service state the control tool keeps in the store tells whether it worked.
NameOutcome virtualMediaOutcome(const std::string& name, const std::string& requested,
                                const std::string& stored, bool readBack, const SetFacts& facts) {
  std::string old;
  const std::string wanted = expectedReadBack(name, requested);
  // NotApplied needs proof: both reads succeeded, the request was a number, and the state is
  // unchanged yet differs from the wanted one. Before "1", requested "0", after "1" gives
  // NotApplied; before "0", requested "0", after "0" gives Applied, as does a missing read.
  if (readBack && !wanted.empty() && readBackValue(facts.before, name, old) && stored == old &&
      stored != wanted)
    return outcome(name, SetOutcome::NotApplied, requested, stored,
                   notAppliedReason(wanted, stored));
  return outcome(name, SetOutcome::Applied, requested, stored,
                 "the plug-in starts or stops the virtual-media service; the setting is not "
                 "stored");
}

// A name the request wrote, by what the store holds afterwards.
NameOutcome writtenOutcome(const std::string& name, const std::string& requested,
                           const std::string& stored, const SetFacts& facts) {
  std::string old;
  const bool hadOld = readBackValue(facts.before, name, old);
  // Compared with the earlier read first, so a new value counts as Changed even if it is not the
  // requested one. Without an earlier read there is nothing to compare, and the name counts as
  // Changed too.
  if (!hadOld || old != stored)
    return outcome(name, SetOutcome::Changed, requested, stored, "stored");
  // Compared in read-back form, not as typed: kvmEnabled requested as "5" with "1" in the store is
  // Unchanged. Text that is not a number gives an empty expectation, which cannot equal the
  // non-empty `stored`, so it falls through to NotStored.
  if (stored == expectedReadBack(name, requested))
    return outcome(name, SetOutcome::Unchanged, requested, stored, "it had this value already");
  std::string reason;
  if (!parsesAsInteger(requested))
    reason = "not a number; the plug-in could not write it";
  else if (facts.endedWhileWriting)
    reason = "the request ended before this value was written";
  else
    reason = "the store did not take the write; it still holds " + stored;
  return outcome(name, SetOutcome::NotStored, requested, stored, reason);
}

NameOutcome classifyName(const std::string& name, const std::string& requested,
                         const SetFacts& facts) {
  const RequestResult& change = facts.change;
  const RequestException& e = change.exception;
  std::string stored;
  // The null test must come first: `after` is null for a change refused before anything ran.
  // `stored` then stays empty.
  const bool readBack = facts.after != nullptr && readBackValue(*facts.after, name, stored);
  if (setRefused(change))
    return outcome(name, SetOutcome::NotAttempted, requested, "", "refused: " + e.message);
  if (contains(change.unknownNames, name))
    return outcome(name, SetOutcome::Rejected, requested, "",
                   "the plug-in serves no property " + name);
  // An exception in pre-processing can end the request at this very name, so the name the
  // exception carries is checked beside the status words.
  const bool ownException =
      facts.endedBeforeWriting && e.stage == RequestStage::PreProcess && e.name == name;
  if (contains(facts.rejected, name) || ownException) {
    std::string reason = name == "kvmPort" ? "the port must be a number from 1 to 65535"
                                           : "the plug-in did not accept this value";
    if (ownException)
      reason += " (" + std::string(requestExceptionKindName(e.kind)) + ")";
    return outcome(name, SetOutcome::Rejected, requested, stored, reason);
  }
  // Must come before the test for an early end: the command has already run in pre-processing,
  // even if a later name then ended the request. Without a status report for the name, the tests
  // below decide.
  if (name == kVirtualMedia && preProcessRan(change, name))
    return virtualMediaOutcome(name, requested, stored, readBack, facts);
  if (facts.endedBeforeWriting)
    return outcome(name, SetOutcome::NotAttempted, requested, stored,
                   "the request ended at another name before anything was written");
  // From here on `stored` is known to be non-empty, which writtenOutcome relies on.
  if (!readBack)
    return outcome(name, SetOutcome::Unknown, requested, "",
                   "it could not be read back after the request");
  return writtenOutcome(name, requested, stored, facts);
}

}  // namespace

std::vector<NameOutcome> classifySet(const SetPairs& pairs, const RequestResult& before,
                                     const RequestResult& change, const RequestResult* after,
                                     const std::vector<std::string>& /*sentEvents*/) {
  // The events belong to the request as a whole; what each name holds is
  // told by the reads alone.
  const RequestException& e = change.exception;
  // The braces fill the first four members in declaration order, so reordering SetFacts would
  // break this line. The two flags are set below.
  SetFacts facts{before, change, after, rejectedInPreProcess(change)};
  facts.endedBeforeWriting = change.failed() && (e.stage == RequestStage::PreProcess ||
                                                 e.stage == RequestStage::Initialize);
  facts.endedWhileWriting = setEndedWhileWriting(change);

  std::vector<NameOutcome> outcomes;
  for (const auto& pair : pairs) {
    const std::string& name = pair.first;
    // Only the first appearance of a name makes an entry. For kvmPort=1, vmEnabled=0, kvmPort=2
    // the result is kvmPort with "2", then vmEnabled with "0".
    if (std::any_of(outcomes.begin(), outcomes.end(),
                    [&](const NameOutcome& o) { return o.name == name; }))
      continue;
    // The plug-in's token map keeps the last value of a name given twice.
    std::string requested;
    for (const auto& later : pairs) {
      if (later.first == name)
        requested = later.second;
    }
    outcomes.push_back(classifyName(name, requested, facts));
  }
  return outcomes;
}
