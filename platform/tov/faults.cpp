/*
 * Decides for each call reported to it whether that call must fail, and keeps call counts, last
 * arguments and scripted replies for tests to read or set. Control functions add rules;
 * injectFault then runs every call past those rules in the order they were added. All of this
 * state is per process and guarded by stateMutex(), which is not recursive, so helpers that lock
 * it must be called without it held.
 */
#include "platform/tov/faults.h"

#include <cstdio>
#include <deque>
#include <vector>

#include "platform/tov/store.h"

namespace tovstore {
namespace {

struct Rule {
  tov_fn fn;
  int skip;       // matching calls still to pass before the first failure
  int remaining;  // failures still to come; negative: no end
  // When false, `result` is ignored and failureValue() supplies what the call returns.
  bool ownResult;
  int result;
};

struct LastCall {
  bool called;
  tov_last_call args;
};

std::vector<Rule> g_rules;
LastCall g_last[TOV_FN_COUNT];
std::deque<ConfigGetReply> g_replies;
int g_calls[TOV_FN_COUNT];

// Executing a function returns 0 on success, so its failure needs another value.
int failureValue(tov_fn fn) {
  switch (fn) {
    case TOV_FN_CONFIG_GET:
    case TOV_FN_FUNCTION_EXECUTE:
      return -1;
    default:
      return 0;
  }
}

bool validFn(tov_fn fn) {
  return fn >= TOV_FN_ANY && fn < TOV_FN_COUNT;
}

// Turns a 1-based first call into calls to skip: `first` 3 and `count` 2 give skip 2 and remaining
// 2, so matching calls 3 and 4 fail. A negative count fails without end; invalid input adds no
// rule.
void addRule(tov_fn fn, int first, int count, bool ownResult, int result) {
  if (!validFn(fn) || first < 1 || count == 0) {
    return;
  }
  std::lock_guard<std::mutex> lock(stateMutex());
  g_rules.push_back(Rule{fn, first - 1, count < 0 ? -1 : count, ownResult, result});
}

}  // namespace

bool injectFault(tov_fn fn, int& result) {
  std::lock_guard<std::mutex> lock(stateMutex());
  ++g_calls[TOV_FN_ANY];
  ++g_calls[fn];
  bool fail = false;
  result = failureValue(fn);
  // Every rule sees the call, so each keeps its own count.
  for (Rule& rule : g_rules) {
    if (rule.fn != fn && rule.fn != TOV_FN_ANY) {
      continue;
    }
    if (rule.skip > 0) {
      --rule.skip;
      continue;
    }
    // A spent rule stays in the list but no longer matters.
    if (rule.remaining == 0) {
      continue;
    }
    if (rule.remaining > 0) {
      --rule.remaining;
    }
    // The earliest added rule that fails this call sets the result, even if that is the default
    // value; later ones only use up their own counts.
    if (!fail && rule.ownResult) {
      result = rule.result;
    }
    fail = true;
  }
  return fail;
}

void recordCall(tov_fn fn, const char* text, int number, int flag) {
  std::lock_guard<std::mutex> lock(stateMutex());
  LastCall& last = g_last[fn];
  last.called = true;
  last.args = tov_last_call{};
  last.args.has_text = text != nullptr ? 1 : 0;
  if (text != nullptr) {
    // Text longer than the field is cut, still with its terminating zero.
    std::snprintf(last.args.text, sizeof last.args.text, "%s", text);
  }
  last.args.number = number;
  last.args.flag = flag;
}

bool takeConfigGetReply(ConfigGetReply& reply) {
  std::lock_guard<std::mutex> lock(stateMutex());
  if (g_replies.empty()) {
    return false;
  }
  reply = g_replies.front();
  g_replies.pop_front();
  return true;
}

}  // namespace tovstore

extern "C" {

void tov_control_fail(tov_fn fn, int first, int count) {
  tovstore::addRule(fn, first, count, false, 0);
}

void tov_control_fail_result(tov_fn fn, int first, int count, int result) {
  tovstore::addRule(fn, first, count, true, result);
}

void tov_control_config_get_reply(int result, int size) {
  std::lock_guard<std::mutex> lock(tovstore::stateMutex());
  tovstore::g_replies.push_back(tovstore::ConfigGetReply{result, size});
}

// TOV_FN_ANY gives the total over all functions.
int tov_control_calls(tov_fn fn) {
  if (!tovstore::validFn(fn)) {
    return 0;
  }
  std::lock_guard<std::mutex> lock(tovstore::stateMutex());
  return tovstore::g_calls[fn];
}

int tov_control_last_call(tov_fn fn, tov_last_call* last) {
  if (!tovstore::validFn(fn) || last == nullptr) {
    return 0;
  }
  std::lock_guard<std::mutex> lock(tovstore::stateMutex());
  if (!tovstore::g_last[fn].called) {
    return 0;
  }
  *last = tovstore::g_last[fn].args;
  return 1;
}

void tov_control_reset(void) {
  {
    std::lock_guard<std::mutex> lock(tovstore::stateMutex());
    tovstore::g_rules.clear();
    tovstore::g_replies.clear();
    for (int& calls : tovstore::g_calls) {
      calls = 0;
    }
    for (tovstore::LastCall& last : tovstore::g_last) {
      last = tovstore::LastCall{};
    }
  }
  // Called after the block above has released the state lock, since both functions take it again.
  tovstore::resetEvents();
  tovstore::resetFunctions();
}

// Applied when a connection is opened, so an open one keeps its old time-out until
// tov_control_reopen. A negative value restores the default.
void tov_control_busy_timeout(int ms) {
  tovstore::setBusyTimeout(ms);
}

// Closes the connection; the next session reads TOV_STORE again. An in-memory store loses its
// contents here.
void tov_control_reopen(void) {
  tovstore::reopen();
}

}  // extern "C"
