// Remote functions of the stand-in store, served in this process: a
// registered function is called with the send size, the receive room, the
// data and a receive buffer of that room; its reply reaches the caller only
// when it fits.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/tov/faults.h"
#include "platform/tov/store.h"
#include "platform/tov/tov_api.h"

namespace tovstore {
namespace {

using RemoteFunction = int (*)(int*, int, void*, void*);

// What the caller of the execute call reads from the store.
const int kRpcFailure = -8;
const int kReceiveTooSmall = TOV_ERROR_MAXCNT_SIZE;
const int kOtherError = -1;

struct CallRecord {
  std::string name;
  int size;
  int maxReceive;
  int timeout;
  int result;
  int received;
};

std::map<std::string, RemoteFunction> g_functions;
std::vector<CallRecord> g_calls;

int execute(const char* name, int* size, void* data, int maxReceive, void* receive) {
  if (name == nullptr || size == nullptr || *size < 0 || (*size > 0 && data == nullptr) ||
      maxReceive < 0 || (maxReceive > 0 && receive == nullptr)) {
    return kOtherError;
  }
  RemoteFunction function = nullptr;
  {
    std::lock_guard<std::mutex> lock(stateMutex());
    auto found = g_functions.find(name);
    if (found == g_functions.end()) {
      return kRpcFailure;
    }
    function = found->second;
  }
  // The function writes into a buffer of exactly the room the caller
  // offered; the caller's buffer takes the reply only when it fits.
  std::vector<unsigned char> reply(static_cast<size_t>(maxReceive));
  int replySize = *size;
  int result = function(&replySize, maxReceive, data, reply.empty() ? nullptr : reply.data());
  if (result != 0) {
    return result;
  }
  if (replySize < 0) {
    return kOtherError;
  }
  if (replySize > maxReceive) {
    return kReceiveTooSmall;
  }
  if (replySize > 0) {
    std::memcpy(receive, reply.data(), static_cast<size_t>(replySize));
  }
  *size = replySize;
  return 0;
}

}  // namespace

void resetFunctions() {
  std::lock_guard<std::mutex> lock(stateMutex());
  g_functions.clear();
  g_calls.clear();
}

}  // namespace tovstore

using namespace tovstore;

extern "C" {

int tov_function_register(const char* name, int (**func)(int*, int, void*, void*)) {
  int failed = 0;
  if (injectFault(TOV_FN_FUNCTION_REGISTER, failed)) {
    return failed;
  }
  if (name == nullptr || *name == '\0' || func == nullptr || *func == nullptr) {
    return 0;
  }
  std::lock_guard<std::mutex> lock(stateMutex());
  g_functions[name] = *func;
  return 1;
}

int tov_function_execute_with_timeout_setting(const char* name, int* size, void* data,
                                              int max_receive, void* receive, int timeout) {
  int sent = size != nullptr ? *size : 0;
  int result = 0;
  if (!injectFault(TOV_FN_FUNCTION_EXECUTE, result)) {
    // Functions run here, to the end; the time-out has nothing to cut short.
    result = execute(name, size, data, max_receive, receive);
  }
  std::lock_guard<std::mutex> lock(stateMutex());
  g_calls.push_back(CallRecord{name != nullptr ? name : "", sent, max_receive, timeout, result,
                               size != nullptr ? *size : 0});
  return result;
}

int tov_calls_list(tov_call_visitor visit, void* context) {
  std::vector<CallRecord> calls;
  {
    std::lock_guard<std::mutex> lock(stateMutex());
    calls = g_calls;
  }
  int visited = 0;
  for (const CallRecord& call : calls) {
    tov_call_record record{call.name.c_str(), call.size,   call.maxReceive,
                           call.timeout,      call.result, call.received};
    ++visited;
    if (visit != nullptr && visit(&record, context) != 0) {
      break;
    }
  }
  return visited;
}

void tov_calls_clear(void) {
  std::lock_guard<std::mutex> lock(stateMutex());
  g_calls.clear();
}

}  // extern "C"
