// Four writer and eight reader processes on the two vdisk files at once:
// the writers replace each file with texts of changing length, the readers
// read all the while, and no reader may ever see an empty, partial or
// mixed text. Writers write a bounded number of times.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "low_power_usb_api/low_power_usb_api.h"
#include "tests/faults/PrivateVar.h"

namespace faults_test {
namespace {

constexpr int kWriters = 4;
constexpr int kReaders = 8;
constexpr int kWrites = 2000;
// Long texts after short ones and back: a text written over a longer one
// must not keep the longer one's tail.
constexpr size_t kLengths[] = {14, 200, 1, 256, 37, 120};

std::string textOf(int writer, int write) {
  const size_t length = kLengths[static_cast<size_t>(write) % (sizeof kLengths / sizeof *kLengths)];
  return std::string(length, static_cast<char>('a' + writer));
}

// One writer's letter, a length it writes.
bool whole(const std::string& text) {
  if (text.empty() || text[0] < 'a' || text[0] >= 'a' + kWriters)
    return false;
  if (text.find_first_not_of(text[0]) != std::string::npos)
    return false;
  for (size_t length : kLengths) {
    if (text.size() == length)
      return true;
  }
  return false;
}

[[noreturn]] void writer(int id) {
  for (int i = 0; i < kWrites; ++i) {
    const std::string text = textOf(id, i);
    if (lpusb_set_vdisks_config(text.c_str()) != 0 || lpusb_set_vdisks_usage(text.c_str()) != 0) {
      _exit(2);
    }
  }
  _exit(0);
}

[[noreturn]] void reader(const std::atomic<int>* done) {
  int bad = 0;
  long reads = 0;
  // At least some reads after the last write, then until the writers end.
  while (done->load() == 0 || reads < 50) {
    char config[257];
    char usage[257];
    const bool configRead = lpusb_get_vdisks_config(config, sizeof config, 1) == 0;
    const bool usageRead = lpusb_get_vdisks_usage(usage, sizeof usage) == 0;
    if (!configRead || !whole(config)) {
      std::fprintf(stderr, "config read %d: \"%s\"\n", configRead ? 1 : 0, config);
      ++bad;
    }
    if (!usageRead || !whole(usage)) {
      std::fprintf(stderr, "usage read %d: \"%s\"\n", usageRead ? 1 : 0, usage);
      ++bad;
    }
    ++reads;
    if (bad > 10)
      break;
  }
  _exit(bad == 0 ? 0 : 1);
}

TEST(VdiskContentionTest, ReadersNeverSeeAnEmptyOrPartialText) {
  if (!g_privateVar)
    GTEST_SKIP() << g_privateVarReason;
  ASSERT_EQ(lpusb_set_vdisks_config(textOf(0, 1).c_str()), 0);
  ASSERT_EQ(lpusb_set_vdisks_usage(textOf(0, 1).c_str()), 0);

  void* shared = mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  auto* done = new (shared) std::atomic<int>(0);

  std::vector<pid_t> readers;
  for (int r = 0; r < kReaders; ++r) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
      reader(done);
    readers.push_back(pid);
  }
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
      writer(w);
    writers.push_back(pid);
  }
  for (pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a write failed";
  }
  done->store(1);
  for (pid_t pid : readers) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "a reader saw a torn text (its lines are above)";
  }
  munmap(shared, sizeof(std::atomic<int>));
}

}  // namespace
}  // namespace faults_test
