#include "host/auth/UsersFileCache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace {

// Every stamp looks long settled: only the stamp itself tells a change.
struct timespec anHourAhead() {
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  now.tv_sec += 3600;
  return now;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Another writer's way: a new file renamed over the old one.
void renameOver(const std::string& path, const std::string& text) {
  rp_test::write_private_file(path + ".other", text);
  ASSERT_EQ(std::rename((path + ".other").c_str(), path.c_str()), 0);
}

// The same bytes count written over the old ones, the file kept.
void writeInPlace(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
  close(fd);
}

class UsersFileCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(addUser(m_path, "alice", UserRole::Admin, "correct horse", PasswordPolicy(), error))
        << error;
    m_alice = rp_test::read_file(m_path).value_or("");
    // Same size, another account.
    m_carol = replaced(m_alice, "alice", "carol");
  }

  // The names `cache` reads from the file; "error: ..." when it fails.
  std::string namesRead(UsersFileCache& cache) {
    std::vector<UserEntry> users;
    std::string error;
    if (!cache.read(m_path, users, error))
      return "error: " + error;
    std::string names;
    for (const UserEntry& user : users)
      names += user.name + " ";
    return names;
  }

  rp_test::TempDir m_dir;
  const std::string m_path = m_dir.path() + "/users";
  std::string m_alice;
  std::string m_carol;
};

TEST(FileStampTest, EachFieldDownToTheNanosecondTellsAChange) {
  struct stat base = {};
  base.st_dev = 8;
  base.st_ino = 1234;
  base.st_size = 120;
  base.st_mtim = {1700000000, 500};
  base.st_ctim = {1700000000, 600};
  const struct {
    const char* what;
    void (*change)(struct stat&);
  } cases[] = {
      {"device", [](struct stat& s) { s.st_dev = 9; }},
      {"inode", [](struct stat& s) { s.st_ino = 1235; }},
      {"size", [](struct stat& s) { s.st_size = 121; }},
      {"modified, seconds", [](struct stat& s) { s.st_mtim.tv_sec += 1; }},
      {"modified, nanoseconds", [](struct stat& s) { s.st_mtim.tv_nsec += 1; }},
      {"changed, seconds", [](struct stat& s) { s.st_ctim.tv_sec += 1; }},
      {"changed, nanoseconds", [](struct stat& s) { s.st_ctim.tv_nsec += 1; }},
  };
  EXPECT_EQ(FileStamp::of(base), FileStamp::of(base));
  for (const auto& c : cases) {
    struct stat other = base;
    c.change(other);
    EXPECT_NE(FileStamp::of(base), FileStamp::of(other)) << c.what;
  }
}

TEST_F(UsersFileCacheTest, AnUnchangedFileIsParsedOnce) {
  UsersFileCache cache(anHourAhead);
  EXPECT_EQ(namesRead(cache), "alice ");
  EXPECT_EQ(namesRead(cache), "alice ");
  EXPECT_EQ(namesRead(cache), "alice ");
  EXPECT_EQ(cache.parses(), 1u);
}

// Each change keeps the size where it can; the next read sees it.
TEST_F(UsersFileCacheTest, AChangeByAnotherWriterIsSeenAtTheNextRead) {
  const struct {
    const char* what;
    void (*change)(const std::string& path, const std::string& carol);
  } cases[] = {
      {"renamed over, same size",
       [](const std::string& path, const std::string& carol) { renameOver(path, carol); }},
      {"written in place, same size, mtime nanoseconds apart",
       [](const std::string& path, const std::string& carol) {
         struct stat before;
         ASSERT_EQ(stat(path.c_str(), &before), 0);
         writeInPlace(path, carol);
         // Its old second back, a nanosecond off.
         struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
         times[1].tv_nsec = (times[1].tv_nsec + 1) % 1000000000;
         ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
       }},
      {"grown by a line",
       [](const std::string& path, const std::string& carol) { renameOver(path, carol + carol); }},
  };
  for (const auto& c : cases) {
    rp_test::write_private_file(m_path, m_alice);
    UsersFileCache cache(anHourAhead);
    ASSERT_EQ(namesRead(cache), "alice ") << c.what;
    c.change(m_path, m_carol);
    EXPECT_EQ(namesRead(cache).substr(0, 6), "carol ") << c.what;
    EXPECT_EQ(cache.parses(), 2u) << c.what;
  }
}

// A file changed a moment ago may change again within its times' grain
// with the same stamp: it is parsed again until it has settled.
TEST_F(UsersFileCacheTest, AFreshlyChangedFileIsParsedAgainUntilSettled) {
  struct stat info;
  ASSERT_EQ(stat(m_path.c_str(), &info), 0);
  struct timespec now = info.st_ctim;
  UsersFileCache cache([&now] { return now; });
  EXPECT_EQ(namesRead(cache), "alice ");
  EXPECT_EQ(namesRead(cache), "alice ");
  EXPECT_EQ(cache.parses(), 2u);
  now.tv_sec += 3;
  EXPECT_EQ(namesRead(cache), "alice ");
  EXPECT_EQ(namesRead(cache), "alice ");
  EXPECT_EQ(cache.parses(), 3u);
}

TEST_F(UsersFileCacheTest, ADamagedFileIsAnErrorEachTimeUntilMended) {
  UsersFileCache cache(anHourAhead);
  ASSERT_EQ(namesRead(cache), "alice ");
  renameOver(m_path, m_alice + "bob:root\n");
  for (int i = 0; i < 3; ++i) {
    const std::string result = namesRead(cache);
    EXPECT_EQ(result.find("error: "), 0u) << result;
    EXPECT_NE(result.find(m_path + ":2: not name:role:hash"), std::string::npos) << result;
  }
  renameOver(m_path, m_carol);
  EXPECT_EQ(namesRead(cache), "carol ");
}

// What was parsed is no way round the checks made on what is opened.
TEST_F(UsersFileCacheTest, AKeptFileOthersMayNowReadIsRefused) {
  UsersFileCache cache(anHourAhead);
  ASSERT_EQ(namesRead(cache), "alice ");
  ASSERT_EQ(chmod(m_path.c_str(), 0644), 0);
  EXPECT_NE(namesRead(cache).find("other users may read"), std::string::npos);
  ASSERT_EQ(unlink(m_path.c_str()), 0);
  EXPECT_EQ(namesRead(cache), "");
}

// Readers at once while another writer renames versions over: each sees
// one whole version, never an error.
TEST_F(UsersFileCacheTest, ReadersAtOnceSeeWholeVersions) {
  UsersFileCache cache(anHourAhead);
  std::atomic<bool> done{false};
  std::atomic<int> faults{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!done) {
        const std::string names = namesRead(cache);
        if (names != "alice " && names != "carol ")
          ++faults;
      }
    });
  }
  for (int i = 0; i < 200; ++i)
    renameOver(m_path, i % 2 == 0 ? m_carol : m_alice);
  done = true;
  for (std::thread& reader : readers)
    reader.join();
  EXPECT_EQ(faults, 0);
  EXPECT_EQ(namesRead(cache), "alice ");
}

}  // namespace
