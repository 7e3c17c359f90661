/*
 * Turns the result of one request into what rp-host prints and the status
 * it exits with. Results (name=value lines or JSON) go to standard output;
 * the reasons of a failure go to standard error. Pure functions of the
 * request's result, so every outcome can be checked without a store.
 */
#ifndef RP_HOST_CLI_HOSTREPORT_H
#define RP_HOST_CLI_HOSTREPORT_H

#include <string>
#include <utility>
#include <vector>

#include "host/cli/ExitStatus.h"
#include "host/core/SetOutcome.h"
#include "host/core/StoreEvents.h"
#include "platform/dataserver/RequestDriver.h"

struct HostReport {
  int exitStatus = hostexit::kDone;
  std::string results;      // for standard output
  std::string diagnostics;  // for standard error, one "rp-host: ..." line each
};

HostReport reportGet(const RequestResult& result, bool json);

// A set request, per name as classifySet found it: one line per name on
// standard output ("changed kvmPort=291", "rejected kvmPort=70000"), the
// events, and a reason on standard error for each name that did not go
// through. `before` and `after` are reads of the eight around `change`
// (`after` null when the change was refused). Exit 4 when a name was
// rejected, not stored or not applied, 3 when refused, 5 when one could not
// be read back.
HostReport reportSet(const SetPairs& pairs, const RequestResult& before,
                     const RequestResult& change, const RequestResult* after,
                     const std::vector<std::string>& sentEvents, bool json);

std::string formatEvents(const std::vector<HostEvent>& events, bool json);

// A JSON string literal of `text`, quotes included.
std::string jsonQuoted(const std::string& text);

#endif  // RP_HOST_CLI_HOSTREPORT_H
