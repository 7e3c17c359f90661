// Remote functions served in this process: sizes honoured both ways.
#include <cstring>
#include <string>

#include "tests/platform/tov/StoreFixture.h"

namespace {

using TovFunctionsTest = StoreTest;

// Replies with the request reversed, or with `size` asked bytes when the
// request is a number.
int reverse(int* size, int maxReceive, void* data, void* receive) {
  const char* in = static_cast<const char*>(data);
  // The request is counted bytes: its length comes from *size and not from a terminator.
  std::string request(in, static_cast<size_t>(*size));
  std::string reply(request.rbegin(), request.rend());
  // "#9" gives nine bytes of 'r', which lets a test choose a reply length that differs from the
  // request length.
  if (!request.empty() && request[0] == '#') {
    reply.assign(static_cast<size_t>(std::stoi(request.substr(1))), 'r');
  }
  // Copies the reply whole or not at all, yet *size is set to the full length either way and the
  // result is still 0. It is then up to the caller of this function to notice that the reply did
  // not fit.
  if (static_cast<int>(reply.size()) <= maxReceive) {
    std::memcpy(receive, reply.data(), reply.size());
  }
  *size = static_cast<int>(reply.size());
  return 0;
}

// Answers -5 to stand apart from -8, the answer for a function that is not registered.
int refuse(int*, int, void*, void*) {
  return -5;
}

// Holds one recorded call, with the name copied so that it can be compared after the walk has
// ended.
struct Recorded {
  std::string name;
  int size;
  int maxReceive;
  int timeout;
  int result;
  int received;
};

int record(const tov_call_record* call, void* context) {
  static_cast<std::vector<Recorded>*>(context)->push_back(Recorded{
      call->name, call->size, call->max_receive, call->timeout, call->result, call->received});
  return 0;
}

TEST_F(TovFunctionsTest, RegisteredFunctionRunsAndSizesAreHonoured) {
  // Registration takes the address of a function pointer, so the function has to sit in a variable
  // first.
  int (*function)(int*, int, void*, void*) = reverse;
  ASSERT_EQ(tov_function_register("rev", &function), 1);
  function = nullptr;  // the store keeps the function, not our variable

  struct Case {
    const char* request;
    int maxReceive;
    int result;
    const char* reply;  // null: receive buffer untouched
    int sizeAfter;
  };
  // The second row is an exact fit, 3 bytes into 3, and the fourth an empty reply that still
  // succeeds. In the last row the function reports 9 bytes for a limit of 8: the call fails and
  // the caller's size keeps the request length 2, not 9.
  const Case cases[] = {
      {"abc", 16, 0, "cba", 3},
      {"abc", 3, 0, "cba", 3},
      {"abcd", 3, TOV_ERROR_MAXCNT_SIZE, nullptr, 4},
      {"#0", 4, 0, "", 0},
      {"#9", 8, TOV_ERROR_MAXCNT_SIZE, nullptr, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    char receive[32];
    // The filler shows stray writes: after a reply the next byte must still be '#', and after a
    // failure the first one must be.
    std::memset(receive, '#', sizeof receive);
    int size = static_cast<int>(std::strlen(c.request));
    // The call takes a pointer to writable data, so the literal is copied first.
    std::string data(c.request);
    EXPECT_EQ(tov_function_execute_with_timeout_setting("rev", &size, &data[0], c.maxReceive,
                                                        receive, 30000),
              c.result);
    EXPECT_EQ(size, c.sizeAfter);
    if (c.reply != nullptr) {
      EXPECT_EQ(std::string(receive, std::strlen(c.reply)), c.reply);
      EXPECT_EQ(receive[std::strlen(c.reply)], '#');
    } else {
      EXPECT_EQ(receive[0], '#');
    }
  }
}

TEST_F(TovFunctionsTest, UnknownFunctionIsTheRemoteCallFailure) {
  int size = 3;
  char data[] = "abc";
  char receive[8];
  EXPECT_EQ(tov_function_execute_with_timeout_setting("none", &size, data, 8, receive, 30000), -8);
  EXPECT_EQ(size, 3);
}

TEST_F(TovFunctionsTest, FunctionsOwnFailureIsPassedOnAndCallsAreRecorded) {
  int (*function)(int*, int, void*, void*) = refuse;
  ASSERT_EQ(tov_function_register("refuse", &function), 1);
  int size = 0;
  char receive[4];
  // A request of size 0 may come with null data. The time-out of 7 differs from the 30000 used
  // elsewhere, so the record below shows that it was taken from this call.
  EXPECT_EQ(tov_function_execute_with_timeout_setting("refuse", &size, nullptr, 4, receive, 7), -5);
  size = 1;
  EXPECT_EQ(tov_function_execute_with_timeout_setting("none", &size, receive, 4, receive, 30000),
            -8);
  std::vector<Recorded> calls;
  // Both calls are listed in the order made, including the one that found no function to run.
  EXPECT_EQ(tov_calls_list(record, &calls), 2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "refuse");
  EXPECT_EQ(calls[0].timeout, 7);
  EXPECT_EQ(calls[0].result, -5);
  EXPECT_EQ(calls[1].name, "none");
  EXPECT_EQ(calls[1].size, 1);
  EXPECT_EQ(calls[1].maxReceive, 4);
  EXPECT_EQ(calls[1].result, -8);
  tov_calls_clear();
  EXPECT_EQ(tov_calls_list(nullptr, nullptr), 0);
}

TEST_F(TovFunctionsTest, RegistrationNeedsANameAndAFunction) {
  int (*function)(int*, int, void*, void*) = nullptr;
  EXPECT_EQ(tov_function_register("f", &function), 0);
  EXPECT_EQ(tov_function_register("f", nullptr), 0);
  function = refuse;
  EXPECT_EQ(tov_function_register(nullptr, &function), 0);
  int size = 0;
  // None of the three refused registrations may leave "f" behind, so calling it gives the answer
  // for an unknown name.
  EXPECT_EQ(tov_function_execute_with_timeout_setting("f", &size, nullptr, 0, nullptr, 0), -8);
}

TEST_F(TovFunctionsTest, ResetForgetsRegisteredFunctions) {
  int (*function)(int*, int, void*, void*) = refuse;
  ASSERT_EQ(tov_function_register("refuse", &function), 1);
  tov_control_reset();
  int size = 0;
  // An answer of -8 instead of the function's own -5 shows that the registration is gone.
  EXPECT_EQ(tov_function_execute_with_timeout_setting("refuse", &size, nullptr, 0, nullptr, 0), -8);
}

}  // namespace
