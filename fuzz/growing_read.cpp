// The store client's growing read against a store whose replies are
// scripted from the input: any result, any reported size (negative, zero,
// larger than the buffer), then the real store. Whatever it reports, the
// client must stay inside its buffers (ASan), hand back a buffer the caller
// can free with array delete, end the text inside it, read only bytes of the
// stored value, and throw only when told "too small" twice.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "platform/tov/tov.h"
#include "platform/tov/tov_control.h"
#include "runtime/TOVClient.h"

namespace {

constexpr char kName[] = "rp_fuzz_growing";
constexpr char kMissing[] = "rp_fuzz_missing";

struct Reply {
  int result;
  int size;
};

// A grown buffer is allocated at the reported size: keep that below what
// the fuzzer's memory limit allows; any other size may be anything.
constexpr int kLargestGrowth = 1 << 20;

Reply consumeReply(FuzzedDataProvider& fuzz) {
  Reply reply{};
  switch (fuzz.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      reply.result = 0;
      break;
    case 1:
      reply.result = TOV_ERROR_MAXCNT_SIZE;
      break;
    case 2:
      reply.result = -1;
      break;
    default:
      reply.result = fuzz.ConsumeIntegral<int>();
      break;
  }
  if (reply.result == TOV_ERROR_MAXCNT_SIZE) {
    reply.size = fuzz.ConsumeIntegralInRange<int>(-1000, kLargestGrowth);
  } else {
    reply.size = fuzz.ConsumeIntegral<int>();
  }
  return reply;
}

bool isPrefix(const char* text, const std::string& of) {
  const size_t length = std::strlen(text);
  return length <= of.size() && of.compare(0, length, text) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  unsetenv("TOV_STORE");  // a store in memory, private to this process
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static char clientName[] = "rp-fuzz";
  static TOVClient client(clientName, 0);
  FuzzedDataProvider fuzz(data, size);

  tov_control_reset();
  const std::string stored = fuzz.ConsumeRandomLengthString(600).c_str();
  tov_config_set_str(kName, stored.c_str(), true);
  const bool present = fuzz.ConsumeBool();
  const int capacity = fuzz.ConsumeIntegralInRange<int>(1, 700);
  const int scripted = fuzz.ConsumeIntegralInRange<int>(0, 3);
  std::vector<Reply> replies;
  for (int i = 0; i < scripted; ++i) {
    replies.push_back(consumeReply(fuzz));
    tov_control_config_get_reply(replies.back().result, replies.back().size);
  }
  const std::string value = present ? stored : std::string();

  char* buffer = new char[capacity];
  std::memset(buffer, 'x', static_cast<size_t>(capacity));  // no terminator by chance
  int bufferSize = capacity;
  int result = 0;
  bool threw = false;
  try {
    result = client.getProperty(present ? kName : kMissing, &buffer, bufferSize);
  } catch (const char* text) {
    FUZZ_CHECK(std::strcmp(text, "Unable to retrieve property") == 0, "thrown \"%s\"", text);
    threw = true;
  }
  FUZZ_CHECK(buffer != nullptr, "the caller was left without a buffer");

  const int calls = tov_control_calls(TOV_FN_CONFIG_GET);
  FUZZ_CHECK(calls == 1 || calls == 2, "%d reads for one growing read", calls);
  // The first reply, scripted or the real store's.
  const bool firstTooSmall = !replies.empty()
                                 ? replies[0].result == TOV_ERROR_MAXCNT_SIZE
                                 : (present && static_cast<int>(value.size()) + 1 > capacity);
  FUZZ_CHECK(calls == 2 || !firstTooSmall || (!replies.empty() && replies[0].size <= 0),
             "a too-small buffer was not grown");

  if (threw) {
    FUZZ_CHECK(calls == 2, "threw after %d reads", calls);
  } else if (result != 0) {
    // The store's own result of the last read, passed on unchanged.
    const size_t last = static_cast<size_t>(calls - 1);
    if (last < replies.size()) {
      FUZZ_CHECK(result == replies[last].result, "result %d, the store said %d", result,
                 replies[last].result);
    } else {
      FUZZ_CHECK(!present && result == -1, "result %d from the store's own answer", result);
    }
    FUZZ_CHECK(buffer[0] == '\0', "a failed read left a text");
  } else {
    // The text ends inside the buffer; a byte beyond would be an ASan report.
    FUZZ_CHECK(bufferSize >= 1, "success with size %d", bufferSize);
    FUZZ_CHECK(buffer[bufferSize - 1] == '\0', "the text does not end at size - 1");
    FUZZ_CHECK(isPrefix(buffer, value), "read \"%s\", not a part of the stored value", buffer);
    const bool realAnswer = static_cast<int>(replies.size()) < calls;
    if (realAnswer) {
      FUZZ_CHECK(std::strcmp(buffer, value.c_str()) == 0, "the store's own answer was cut");
    }
  }
  delete[] buffer;
  return 0;
}
