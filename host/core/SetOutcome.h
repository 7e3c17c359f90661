/*
 * What a set request did to each name it carried, worked out once for
 * every way into rp-host (the command line and the page's API format it):
 * from the status words the plug-in returned, the exception that ended the
 * request, the virtual-media side effect, and reads of the eight taken
 * before and after the request. Never from what was asked alone: a write
 * the store refused reads back as the old value, and only that tells it;
 * a virtual-media command that did not take leaves the service state the
 * control tool keeps as it was (the tool's status record then says why).
 */
#ifndef RP_HOST_CORE_SETOUTCOME_H
#define RP_HOST_CORE_SETOUTCOME_H

#include <string>
#include <utility>
#include <vector>

#include "platform/dataserver/RequestDriver.h"

// A set request as given: names with their values, in order; a name may
// come twice (the last value is the one the plug-in uses).
typedef std::vector<std::pair<std::string, std::string>> SetPairs;

// NotApplied: the virtual-media command ran, yet the service state read back
// is still the old one (the control tool failed, or is not there).
enum class SetOutcome {
  Changed,
  Unchanged,
  Applied,
  NotApplied,
  Rejected,
  NotStored,
  NotAttempted,
  Unknown
};

struct NameOutcome {
  std::string name;
  SetOutcome outcome = SetOutcome::Unknown;
  std::string requested;  // the value the request used for this name
  std::string stored;     // the value read back after the request ("" when unread)
  std::string reason;     // why, for rejected / not stored / unknown
};

// before/after: reads of the eight around `change` (`after` null when the
// change was refused before anything ran). One entry per name, in the order
// of each name's first appearance in `pairs`.
std::vector<NameOutcome> classifySet(const SetPairs& pairs, const RequestResult& before,
                                     const RequestResult& change, const RequestResult* after,
                                     const std::vector<std::string>& sentEvents);

// "changed" "unchanged" "applied" "not applied" "rejected" "not stored" "not attempted"
// "unknown"
const char* setOutcomeName(SetOutcome outcome);

// The file in which the control tool records the status each call ended
// with ("STATUS ARGS" lines, appended), so a "not applied" outcome can say
// it. Empty (the default): no status is looked for. Set once at start.
void setControlToolRecord(const std::string& path);

// The status the last call with `args` ("svcdisable --type rm") ended with
// in the record at `path`; -1 when the record holds none.
int lastControlToolStatus(const std::string& path, const std::string& args);

// The connection may not change settings: nothing ran, nothing was written.
bool setRefused(const RequestResult& change);

// The plug-in's processing reported a failed write (status word 2 that
// pre-processing had not set already).
bool setProcessFailed(const RequestResult& change);

// An exception ended the request after pre-processing (while writing or
// announcing): an error of the whole request, whatever each name shows.
bool setEndedWhileWriting(const RequestResult& change);

// "the request ended in process: store text: ..." for the error line.
std::string setExceptionText(const RequestResult& change);

// The value `name` shows in a read, and whether it was read: a failed read
// is sent empty, and none of the eight reads empty otherwise.
bool readBackValue(const RequestResult& read, const std::string& name, std::string& value);

#endif  // RP_HOST_CORE_SETOUTCOME_H
