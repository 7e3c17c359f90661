/*
 * The one classification of a set request, shared by the command line, the
 * page API and Redfish: per requested name, what became of it, judged from
 * the status words, the exception that ended the request and the values
 * read before and after it.
 */
#ifndef RP_HOST_SETOUTCOME_H
#define RP_HOST_SETOUTCOME_H

#include <string>
#include <vector>

#include "host/HostReport.h"
#include "platform/dataserver/RequestDriver.h"

enum class SetOutcome { Changed, Unchanged, Applied, Rejected, NotStored, NotAttempted, Unknown };

struct NameOutcome {
  std::string name;
  SetOutcome outcome = SetOutcome::Unknown;
  std::string requested;  // the value the request used for this name
  std::string stored;     // the value read back after the request ("" when unread)
  std::string reason;     // why, for rejected / not stored / unknown
};

std::vector<NameOutcome> classifySet(const SetPairs& pairs, const RequestResult& before,
                                     const RequestResult& change, const RequestResult* after,
                                     const std::vector<std::string>& sentEvents);

const char* setOutcomeName(SetOutcome outcome);

#endif  // RP_HOST_SETOUTCOME_H
