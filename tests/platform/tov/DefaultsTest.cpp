// The defaults file: key=value lines, loaded only where no value is stored.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/platform/tov/StoreFixture.h"

namespace {

using TovDefaultsTest = StoreTest;

std::string text(const char* name) {
  char buffer[65] = {};
  return tov_config_get_str(name, buffer) != 0 ? std::string(buffer) : std::string("<none>");
}

TEST_F(TovDefaultsTest, LinesAreParsedAndMalformedOnesSkipped) {
  const std::string path = m_dir.file("defaults");
  rp_test::write_file(path,
                      "# comment line\n"
                      "\n"
                      "rp_int_kvm_port=5900\n"
                      "  spaced  =  padded value  \r\n"
                      "no equals sign\n"
                      "=no key\n"
                      "two words=x\n"
                      "empty=\n"
                      "url=http://h/?a=b\n"
                      "last=no line end");
  // Three of these lines are malformed: one has no '=', one has nothing before it, and one has a
  // blank inside the key. The load still answers 1, because bad lines are skipped and do not fail
  // the file.
  EXPECT_EQ(tov_init_config_from_file(path.c_str(), 1), 1);
  int port = 0;
  EXPECT_EQ(tov_config_get_int("rp_int_kvm_port", &port), 1);
  EXPECT_EQ(port, 5900);
  // Blanks around key and value are trimmed, and so is the carriage return of a CRLF line end. The
  // blank inside the value stays.
  EXPECT_EQ(text("spaced"), "padded value");
  EXPECT_EQ(text("empty"), "");
  // Only the first '=' splits a line, so the value keeps its own.
  EXPECT_EQ(text("url"), "http://h/?a=b");
  EXPECT_EQ(text("last"), "no line end");
  EXPECT_EQ(text("no equals sign"), "<none>");
  EXPECT_EQ(text(""), "<none>");
  EXPECT_EQ(text("two words"), "<none>");
  EXPECT_EQ(text("# comment line"), "<none>");
}

// Points descriptor 2 at a temporary file for the object's lifetime.
class StderrCapture {
 public:
  explicit StderrCapture(const std::string& path) : m_path(path) {
    // Flushed before the switch, so that text still buffered goes to the old target and not into
    // the capture file.
    std::fflush(stderr);
    // The duplicate of the real descriptor 2 is the only way back to it. Asking for number 3 or
    // above keeps it off the standard streams.
    m_saved = fcntl(2, F_DUPFD_CLOEXEC, 3);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  // A copy would hold the same m_saved, and both objects would then restore and close it.
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  ~StderrCapture() { restore(); }
  // Reading ends the capture: descriptor 2 is put back first, so later output no longer reaches
  // the file.
  std::string text() {
    restore();
    return rp_test::read_file(m_path).value_or("");
  }

 private:
  // Runs from text() and again from the destructor. Setting m_saved to -1 makes the second call do
  // nothing; otherwise it would act on a descriptor number already closed and perhaps reused.
  void restore() {
    if (m_saved >= 0) {
      std::fflush(stderr);
      dup2(m_saved, 2);
      close(m_saved);
      m_saved = -1;
    }
  }
  std::string m_path;
  int m_saved = -1;
};

TEST_F(TovDefaultsTest, MalformedLineIsReportedByNumberWithoutItsText) {
  const std::string path = m_dir.file("defaults");
  rp_test::write_file(path, "a=1\nsecret-without-equals\nb=2\n");
  StderrCapture capture(m_dir.file("stderr"));
  EXPECT_EQ(tov_init_config_from_file(path.c_str(), 1), 1);
  const std::string report = capture.text();
  // The bad line is the second of three, so the report must hold the path followed by ":2:". The
  // lines on both sides of it still load.
  EXPECT_NE(report.find(path + ":2:"), std::string::npos) << report;
  EXPECT_EQ(report.find("secret-without-equals"), std::string::npos) << report;
  EXPECT_EQ(text("a"), "1");
  EXPECT_EQ(text("b"), "2");
}

TEST_F(TovDefaultsTest, LoadingAgainKeepsStoredSettings) {
  const std::string path = m_dir.file("defaults");
  rp_test::write_file(path, "port=5900\nenabled=1\n");
  ASSERT_EQ(tov_init_config_from_file(path.c_str(), 1), 1);
  ASSERT_EQ(tov_config_set_int("port", 6000, true), 1);
  tov_control_reopen();  // a restart
  ASSERT_EQ(tov_init_config_from_file(path.c_str(), 1), 1);
  int port = 0;
  bool enabled = false;
  EXPECT_EQ(tov_config_get_int("port", &port), 1);
  EXPECT_EQ(port, 6000);
  EXPECT_EQ(tov_config_get_bool("enabled", &enabled), 1);
  EXPECT_TRUE(enabled);
}

TEST_F(TovDefaultsTest, DefaultsDoNotReplaceASecret) {
  ASSERT_EQ(tov_config_set_str_crypt("pw", "secret", true, 1), 1);
  const std::string path = m_dir.file("defaults");
  rp_test::write_file(path, "pw=cleartext\n");
  // The load answers 1 although its only key is taken: a sealed value counts as stored, and
  // skipping it is not an error.
  ASSERT_EQ(tov_init_config_from_file(path.c_str(), 1), 1);
  char buffer[255] = {};
  EXPECT_EQ(tov_config_get_str_crypt("pw", buffer), 1);
  EXPECT_STREQ(buffer, "secret");
}

TEST_F(TovDefaultsTest, MissingFileLoadsNothing) {
  EXPECT_EQ(tov_init_config_from_file(m_dir.file("absent").c_str(), 1), 0);
  // A null path is treated like a missing file and answers 0.
  EXPECT_EQ(tov_init_config_from_file(nullptr, 1), 0);
}

}  // namespace
