// The test controls' side inside the store: every public function asks here
// first whether its call is one that must fail.
#ifndef RP_PLATFORM_TOV_FAULTS_H
#define RP_PLATFORM_TOV_FAULTS_H

#include "platform/tov/tov_api.h"

namespace tovstore {

// Counts one call of `fn`; true when it must fail, `result` then holding
// what it returns.
bool injectFault(tov_fn fn, int& result);

// Keeps the arguments of a call for tov_control_last_call.
void recordCall(tov_fn fn, const char* text, int number, int flag);

struct ConfigGetReply {
  int result;
  int size;
};
// Takes the oldest scripted reply of tov_config_get, if any.
bool takeConfigGetReply(ConfigGetReply& reply);

// Per-process state of the other units, forgotten by tov_control_reset.
void resetEvents();
void resetFunctions();

}  // namespace tovstore

#endif  // RP_PLATFORM_TOV_FAULTS_H
