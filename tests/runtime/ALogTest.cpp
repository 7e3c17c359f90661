// The log sink: the line byte for byte, its destinations by level, the
// output file, and whole lines under contention.
#include "runtime/ALog.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/tlog/tlog_control.h"
#include "runtime/AComponentLog.h"
#include "tests/runtime/LogTestSupport.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace {

// Drives ALog sinks and compares what arrives at each destination: the captured controller log,
// standard output, a stream lent by the caller and a file the sink opens by path. A line is an
// optional stamp, the sink's name, " -" and the message. Stamped lines are checked against the
// clock read just before and just after the call, because the second may change in between. The
// fixture puts the zone back to UTC0 before each of its tests, so a test may change TZ. The last
// tests share one sink between threads and then take the output apart line by line.
void callVprintNoLevel(ALog& sink, const char* format, ...) {
  va_list args;
  va_start(args, format);
  sink.vprint(format, args);
  va_end(args);
}

// Descriptors of this process that are open on `path`.
int descriptorsOpenOn(const std::string& path) {
  int found = 0;
  DIR* dir = opendir("/proc/self/fd");
  // Returns -1, which matches neither the 0 nor the 1 the tests expect, so a failed look cannot
  // pass for "closed".
  if (dir == nullptr)
    return -1;
  while (dirent* entry = readdir(dir)) {
    // Each open descriptor is a symbolic link here. The entries "." and ".." are not links, so
    // readlink fails on them and they are not counted.
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    char target[4096];
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    // readlink writes no terminating zero, so the text is built from its length. The kernel gives
    // an absolute, resolved path, and `path` must be spelled the same way to match.
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == path)
      ++found;
  }
  closedir(dir);
  return found;
}

class ALogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TLOG_OUTPUT", "none", 1);
    // Set again before each test, so a zone left behind by an earlier one does not shift the next
    // one's stamps.
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  rp_test::TempDir m_dir{"rp-alog"};
};

// Regression: the levels were declared but never defined, so a caller that
// takes one by reference or address (EXPECT_EQ, std::max) did not link.
TEST(ALogLevels, AreObjectsWithTheirValues) {
  // Volatile pointers have to be loaded at run time, so the compiler cannot put in the values and
  // skip the objects.
  const int* volatile levels[] = {&ALog::INFO, &ALog::WARNING, &ALog::ERROR, &ALog::TRACE};
  EXPECT_EQ(*levels[0], 1);
  EXPECT_EQ(*levels[1], 2);
  EXPECT_EQ(*levels[2], 3);
  EXPECT_EQ(*levels[3], 4);
  const bool* volatile trace = &ALog::m_bTrace;
  EXPECT_FALSE(*trace);
  // Each class has its own level constants, and a component's error has to mean an error to the
  // sink as well.
  EXPECT_EQ(ALog::ERROR, AComponentLog::ERROR);
}

TEST_F(ALogTest, TimestampOfAGivenTimeAndZone) {
  struct Case {
    const char* zone;
    time_t when;
    const char* stamp;
  };
  // Fields are not padded, so 09:05:03 becomes 9:5:3, and the stamp ends in a space. The number in
  // TZ counts hours west of UTC: EST5 needs a time 18000 seconds later to show the same clock, and
  // -5:30 one 19800 seconds earlier.
  const Case cases[] = {
      {"UTC0", 1772874303, "3/7/2026 9:5:3 "},      // 2026-03-07 09:05:03 UTC
      {"UTC0", 946684799, "12/31/1999 23:59:59 "},  // last second of 1999
      {"UTC0", 0, "1/1/1970 0:0:0 "},
      {"EST5", 1772892303, "3/7/2026 9:5:3 "},          // 14:05:03 UTC, five hours west
      {"<+0530>-5:30", 1772854503, "3/7/2026 9:5:3 "},  // 03:35:03 UTC
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stamp);
    setenv("TZ", c.zone, 1);
    // localtime_r need not look at a changed TZ by itself; tzset() makes the new zone count.
    tzset();
    EXPECT_EQ(stampOf(c.when), c.stamp);
  }
}

// Regression: localtime_r alone keeps the zone it first saw, so a TZ set
// while the process runs was ignored by every later line.
TEST_F(ALogTest, LineStampFollowsTheZoneInForceAtTheCall) {
  TlogCapture capture;
  ALog sink("tz");
  sink.print(ALog::WARNING, "first\n");  // the sink has seen UTC0
  setenv("TZ", "JST-9", 1);              // no tzset() of our own
  // The sink reads the clock somewhere between these two readings, so the line may carry either
  // second.
  const time_t before = std::time(nullptr);
  sink.print(ALog::WARNING, "later\n");
  const time_t after = std::time(nullptr);
  setenv("TZ", "UTC0", 1);
  tzset();

  const auto jstStamp = [](time_t when) {
    // Moving the time nine hours and formatting it as UTC gives the expected stamp without relying
    // on the zone the process is in.
    const time_t shifted = when + 9 * 3600;
    tm utc;
    gmtime_r(&shifted, &utc);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%d/%d/%d %d:%d:%d ", utc.tm_mon + 1, utc.tm_mday,
                  utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return std::string(stamp);
  };
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].line == jstStamp(before) + "tz -later\n" ||
              lines[1].line == jstStamp(after) + "tz -later\n")
      << lines[1].line;
}

// Regression: with TZ taken away again, a line kept the zone TZ had named
// instead of going back to the system's zone, as localtime() does.
TEST_F(ALogTest, LineStampReturnsToTheSystemZoneWhenTZIsUnset) {
  TlogCapture capture;
  setenv("TZ", "JST-9", 1);
  {
    // This sink is gone before the next one is made, but the C library's zone belongs to the whole
    // process and outlives it.
    ALog sink("tz");
    sink.print(ALog::WARNING, "in JST\n");  // the sink has seen JST-9
  }
  unsetenv("TZ");
  ALog sink("tz");
  const time_t before = std::time(nullptr);
  sink.print(ALog::WARNING, "system zone\n");
  const time_t after = std::time(nullptr);

  // localtime() rereads the system's zone itself.
  const auto systemStamp = [](time_t when) {
    const tm* local = std::localtime(&when);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%d/%d/%d %d:%d:%d ", local->tm_mon + 1, local->tm_mday,
                  local->tm_year + 1900, local->tm_hour, local->tm_min, local->tm_sec);
    return std::string(stamp);
  };
  // Both texts must be built while TZ is still unset; after the setenv below localtime() would
  // answer in UTC.
  const std::string expectedBefore = systemStamp(before) + "tz -system zone\n";
  const std::string expectedAfter = systemStamp(after) + "tz -system zone\n";
  setenv("TZ", "UTC0", 1);
  tzset();
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].line == expectedBefore || lines[1].line == expectedAfter) << lines[1].line;
}

TEST_F(ALogTest, TimestampAfter2038KeepsTheFullYear) {
  if (sizeof(time_t) < 8)
    GTEST_SKIP() << "time_t has 32 bits on this target";
  // Held as long long because the value is above 2147483647 and does not fit a 32-bit time_t.
  const long long when = 4102444800LL;  // 2100-01-01 00:00:00 UTC
  EXPECT_EQ(stampOf(static_cast<time_t>(when)), "1/1/2100 0:0:0 ");
}

TEST_F(ALogTest, TimestampRefusesABufferTooSmall) {
  // The stamp "3/7/2026 9:5:3 " has 15 characters and needs 16 bytes with its terminator, twice
  // what is given. It must be refused, not cut.
  char stamp[8];
  EXPECT_EQ(ALog::formatTimestamp(stamp, sizeof stamp, 1772874303), -1);
}

TEST_F(ALogTest, ErrorLineByteForByte) {
  TlogCapture capture;
  ALog sink("gui");
  const time_t before = std::time(nullptr);
  sink.print(ALog::ERROR, "failed to set %s\n", "kvmPort");
  const time_t after = std::time(nullptr);

  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].code, 4);
  const std::string message = "gui -failed to set kvmPort\n";
  // Either reading of the clock may match. The stamp brings its own trailing space, so the name
  // follows directly.
  EXPECT_TRUE(lines[0].line == stampOf(before) + message ||
              lines[0].line == stampOf(after) + message)
      << lines[0].line;
}

TEST_F(ALogTest, LinePrefixWithAndWithoutStampAndName) {
  struct Case {
    const char* name;
    bool stamp;
    const char* rest;
  };
  // A null name acts like an empty one, and the separator " -" stays. With a stamp in front there
  // are two spaces before the dash, one from the stamp and one from the separator.
  const Case cases[] = {
      {"gui", false, "gui -failed to set kvmPort\n"},
      {nullptr, false, " -failed to set kvmPort\n"},
      {nullptr, true, " -failed to set kvmPort\n"},
      {"", false, " -failed to set kvmPort\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rest);
    TlogCapture capture;
    ALog sink(c.name);
    sink.setShowTimestamp(c.stamp);
    EXPECT_EQ(sink.getShowTimestamp(), c.stamp);
    const time_t before = std::time(nullptr);
    sink.print(ALog::WARNING, "failed to set %s\n", "kvmPort");
    const time_t after = std::time(nullptr);
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    if (c.stamp) {
      EXPECT_TRUE(lines[0].line == stampOf(before) + c.rest ||
                  lines[0].line == stampOf(after) + c.rest)
          << lines[0].line;
    } else {
      EXPECT_EQ(lines[0].line, c.rest);
    }
  }
}

TEST_F(ALogTest, LevelDecidesWhatReachesTheControllerLog) {
  enum Call { kPrint, kVprint, kPrintNoLevel, kVprintNoLevel };
  struct Case {
    Call call;
    int level;
    int code;  // 0: never reaches log_tlog
  };
  // TRACE is 4 and so lies above ERROR; a plain "at least WARNING" test would let traces through.
  // 0 and 5 are no levels at all and must stay out too.
  const Case cases[] = {
      {kPrint, ALog::WARNING, 3},
      {kVprint, ALog::WARNING, 3},
      {kPrint, ALog::ERROR, 4},
      {kVprint, ALog::ERROR, 4},
      {kPrint, ALog::INFO, 0},
      {kVprint, ALog::INFO, 0},
      {kPrint, ALog::TRACE, 0},
      {kVprint, ALog::TRACE, 0},
      {kPrint, 0, 0},
      {kPrint, 5, 0},
      {kPrintNoLevel, 0, 0},
      {kVprintNoLevel, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "call " << c.call << " level " << c.level);
    TlogCapture capture;
    ALog sink("lvl");
    sink.setShowTimestamp(false);
    switch (c.call) {
      case kPrint:
        sink.print(c.level, "n=%d\n", 7);
        break;
      case kVprint:
        callVprint(sink, c.level, "n=%d\n", 7);
        break;
      case kPrintNoLevel:
        sink.print("n=%d\n", 7);
        break;
      case kVprintNoLevel:
        callVprintNoLevel(sink, "n=%d\n", 7);
        break;
    }
    if (c.code == 0) {
      EXPECT_TRUE(capture.lines().empty());
    } else {
      EXPECT_EQ(capture.lines(), (std::vector<TlogRecord>{{c.code, "lvl -n=7\n"}}));
    }
  }
}

TEST_F(ALogTest, EchoWritesEveryLineOnceAndFlushesIt) {
  TlogCapture capture;
  StdoutCapture out;
  ALog sink("echo");
  sink.setShowTimestamp(false);
  sink.setEchoToConsole(true);
  EXPECT_TRUE(sink.getEchoToConsole());
  sink.print(ALog::INFO, "info %d\n", 1);
  // vprint has to flush the echo as well, although it leaves the flush of an output file to
  // others.
  callVprint(sink, ALog::WARNING, "warning %d\n", 2);
  callVprint(sink, ALog::ERROR, "error %d\n", 3);
  callVprint(sink, ALog::TRACE, "trace %d\n", 4);
  // Read without flushing stdout here: the sink must have flushed it.
  EXPECT_EQ(out.text(), "echo -info 1\necho -warning 2\necho -error 3\necho -trace 4\n");
  // The info and trace lines appear on the echo but not here, so echoing does not widen what the
  // controller's log gets.
  EXPECT_EQ(capture.lines(),
            (std::vector<TlogRecord>{{3, "echo -warning 2\n"}, {4, "echo -error 3\n"}}));
}

TEST_F(ALogTest, EchoOffWritesNothingToStandardOutput) {
  StdoutCapture out;
  ALog sink("quiet");
  sink.print(ALog::INFO, "info\n");
  sink.print(ALog::WARNING, "warning\n");
  // Without this, output wrongly written could still wait in stdio's buffer and the check would
  // pass.
  std::fflush(stdout);
  EXPECT_EQ(out.text(), "");
}

TEST_F(ALogTest, SwitchesTakeEffectWithTheNextLine) {
  StdoutCapture out;
  ALog sink("sw");
  sink.setShowTimestamp(false);
  sink.print("dropped\n");
  sink.setEchoToConsole(true);
  sink.print("shown\n");
  sink.setEchoToConsole(false);
  sink.print("dropped again\n");
  std::fflush(stdout);
  // Lines printed while the echo was off are gone; switching it on does not bring them back.
  EXPECT_EQ(out.text(), "sw -shown\n");
}

TEST_F(ALogTest, NullFormatDoesNothing) {
  TlogCapture capture;
  TempStream file;
  StdoutCapture out;
  // File, echo and an error level together open every destination, so even a bare prefix would
  // show somewhere.
  ALog sink("null", file.get());
  sink.setEchoToConsole(true);
  sink.print(ALog::ERROR, nullptr);
  sink.print(nullptr);
  callVprint(sink, ALog::ERROR, nullptr);
  callVprintNoLevel(sink, nullptr);
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(file.text(), "");
}

TEST_F(ALogTest, FormattingErrorDropsTheLine) {
  TlogCapture capture;
  ALog sink("bad");
  // No conversion of this wide character exists in the C locale.
  sink.print(ALog::ERROR, "%ls\n", L"\u00e9");
  // A failed conversion gives no text to rely on, so not even the prefix may go out.
  EXPECT_TRUE(capture.lines().empty());
  // The failure must not stick: the same sink logs the next line normally.
  sink.print(ALog::ERROR, "next\n");
  EXPECT_EQ(capture.lines().size(), 1u);
}

TEST_F(ALogTest, LongMessageIsCutToAWholeLineOf4094) {
  TlogCapture capture;
  TempStream file;
  ALog sink("gui", file.get());
  const std::string message(6000, 'm');
  // The format has no line end of its own, so the cut line ends in the message's last character
  // that fits.
  sink.print(ALog::WARNING, "%s", message.c_str());
  sink.setShowTimestamp(false);
  sink.print(ALog::WARNING, "%s", message.c_str());

  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  // The limit covers the whole line. A stamp takes its characters from the message, so both lines
  // have the same length.
  for (const auto& record : lines) {
    ASSERT_EQ(record.line.size(), 4094u);
    EXPECT_NE(record.line.find("gui -mmm"), std::string::npos);
    EXPECT_EQ(record.line.back(), 'm');
  }
  // "gui -" takes 5 characters, which leaves 4089 of the 4094 for the message.
  EXPECT_EQ(lines[1].line, "gui -" + std::string(4089, 'm'));
  EXPECT_EQ(file.text(), lines[0].line + lines[1].line);
}

// Regression: a cut line lost its line end, so the next line was glued onto
// it in the file, on the echo and in the controller's log.
TEST_F(ALogTest, CutMessageKeepsItsLineEnd) {
  struct Case {
    const char* name;
    size_t digits;  // of the message before its line end
    bool cut;       // longer than the room left
  };
  // Without a stamp "cut -" takes 5 of the 4094 characters.
  const Case cases[] = {
      {"fits with its line end", 4088, false},
      {"one too long", 4089, true},
      {"far too long", 100000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TlogCapture capture;
    TempStream file;
    StdoutCapture out;
    ALog sink("cut", file.get());
    sink.setShowTimestamp(false);
    sink.setEchoToConsole(true);
    const std::string digits(c.digits, '7');
    // "bad value " has 10 characters, so skipping 10 digits makes the message exactly c.digits
    // long. With 4088 the line is 5 + 4088 + 1 = 4094 and just fits; with 4089 it is one over.
    sink.print(ALog::ERROR, "bad value %s\n", digits.c_str() + 10);
    // A second line shows whether the first one ended properly in each destination.
    sink.print(ALog::ERROR, "next\n");
    const std::string whole = "cut -bad value " + digits.substr(10) + "\n";
    // When cut, the line end takes the last place: 4093 characters of the line and then the
    // newline.
    const std::string first = c.cut ? whole.substr(0, 4093) + "\n" : whole;
    EXPECT_EQ(first.size(), c.cut ? 4094u : whole.size());
    EXPECT_EQ(capture.lines(), (std::vector<TlogRecord>{{4, first}, {4, "cut -next\n"}}));
    EXPECT_EQ(file.text(), first + "cut -next\n");
    EXPECT_EQ(out.text(), first + "cut -next\n");
  }
}

// A message whose line end does not come from the format is cut as it is.
TEST_F(ALogTest, CutMessageWithoutLineEndStaysCut) {
  TlogCapture capture;
  ALog sink("cut");
  sink.setShowTimestamp(false);
  const std::string text(5000, 'x');
  sink.print(ALog::ERROR, "%s", text.c_str());
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0].line, "cut -" + std::string(4089, 'x'));
}

TEST_F(ALogTest, LongNameNeverRunsPastTheLineBuffer) {
  struct Case {
    size_t nameLength;
    bool stamp;
  };
  // The lengths step over the edge of the 4094 characters. A name of 4090 makes a line of 4095 and
  // loses one letter of "msg", 4092 leaves room for " -" alone, 4093 for the space, 4094 for
  // nothing, and from 4095 the name itself is cut.
  const Case cases[] = {{4090, false}, {4092, false},  {4093, false}, {4094, false}, {4095, false},
                        {4096, false}, {10000, false}, {4090, true},  {10000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nameLength << (c.stamp ? " with stamp" : ""));
    TlogCapture capture;
    const std::string name(c.nameLength, 'n');
    ALog sink(name.c_str());
    sink.setShowTimestamp(c.stamp);
    sink.print(ALog::ERROR, "%s", "msg");
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0].line;
    const std::string whole = name + " -msg";
    if (c.stamp) {
      // The stamp alone already pushes the name to the end of the buffer.
      EXPECT_EQ(line.size(), 4094u);
      // A stamp holds only digits, slashes, colons and spaces, so the first 'n' is where the name
      // begins, however long the stamp is today.
      EXPECT_EQ(line.substr(line.find('n')), whole.substr(0, 4094 - line.find('n')));
    } else {
      EXPECT_EQ(line, whole.substr(0, 4094));
    }
  }
}

TEST_F(ALogTest, LinesGoIntoTheOutputFileAndPrintFlushesIt) {
  TempStream file;
  ALog sink("file", file.get());
  sink.setShowTimestamp(false);
  sink.print(ALog::INFO, "one\n");
  EXPECT_EQ(file.flushedText(), "file -one\n");
  sink.print("two\n");
  EXPECT_EQ(file.flushedText(), "file -one\nfile -two\n");
  // vprint does not promise to flush, so flush() is called before the file is looked at; after the
  // print calls above it is not needed.
  callVprint(sink, ALog::TRACE, "three\n");
  sink.flush();
  EXPECT_EQ(file.flushedText(), "file -one\nfile -two\nfile -three\n");
}

TEST_F(ALogTest, StreamOfTheCallerStaysOpenAfterTheSink) {
  // A plain FILE, closed by hand at the end, so that it clearly outlives the sink in the block
  // below.
  FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  {
    ALog sink("own", stream);
    sink.setShowTimestamp(false);
    sink.print("line\n");
  }
  // fcntl gives -1 for a closed descriptor, so this fails if the sink closed a stream it was only
  // lent.
  EXPECT_NE(fcntl(fileno(stream), F_GETFD), -1);
  EXPECT_GE(std::fputs("after\n", stream), 0);
  EXPECT_EQ(std::fflush(stream), 0);
  EXPECT_EQ(readDescriptor(fileno(stream)), "own -line\nafter\n");
  std::fclose(stream);
}

TEST_F(ALogTest, SetOutputFileOpensEmptiedCloseOnExecAndClosesAtTheEnd) {
  const std::string path = m_dir.file("out.log");
  rp_test::write_file(path, "old content\n");
  {
    ALog sink("set");
    sink.setShowTimestamp(false);
    ASSERT_EQ(sink.setOutputFile(path.c_str()), 0);
    // The old content must go at opening, not with the first line.
    EXPECT_EQ(rp_test::read_file(path), "");
    sink.print("new\n");
    EXPECT_EQ(rp_test::read_file(path), "set -new\n");
    ASSERT_EQ(descriptorsOpenOn(path), 1);
    // Looks for the descriptor by its link, since the sink does not hand it out. 0 to 2 are the
    // standard streams.
    for (int fd = 3; fd < 1024; ++fd) {
      char target[4096];
      const std::string link = "/proc/self/fd/" + std::to_string(fd);
      const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      if (n > 0 && std::string(target, static_cast<size_t>(n)) == path) {
        // With this flag a program started by exec does not inherit the log file.
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
      }
    }
  }
  // A file opened by the sink belongs to it and is closed with it, unlike a stream passed to the
  // constructor.
  EXPECT_EQ(descriptorsOpenOn(path), 0);
}

TEST_F(ALogTest, SetOutputFileTwiceClosesTheFirstFile) {
  const std::string first = m_dir.file("first.log");
  const std::string second = m_dir.file("second.log");
  ALog sink("twice");
  sink.setShowTimestamp(false);
  ASSERT_EQ(sink.setOutputFile(first.c_str()), 0);
  // vprint is used on purpose: the line may still be in the buffer when the file is replaced, and
  // must not be lost.
  callVprint(sink, ALog::INFO, "to first\n");
  ASSERT_EQ(sink.setOutputFile(second.c_str()), 0);
  EXPECT_EQ(descriptorsOpenOn(first), 0);
  // Closing flushed what was still buffered.
  EXPECT_EQ(rp_test::read_file(first), "twice -to first\n");
  sink.print("to second\n");
  EXPECT_EQ(rp_test::read_file(first), "twice -to first\n");
  EXPECT_EQ(rp_test::read_file(second), "twice -to second\n");
}

// Regression: the new stream emptied the file, then closing the old one
// wrote its buffered lines over the new ones.
TEST_F(ALogTest, SetOutputFileTwiceWithTheSamePathKeepsOnlyTheNewLines) {
  const std::string path = m_dir.file("same.log");
  {
    ALog sink("same");
    sink.setShowTimestamp(false);
    ASSERT_EQ(sink.setOutputFile(path.c_str()), 0);
    // Buffered, not flushed: vprint leaves the flush to print.
    callVprint(sink, ALog::INFO, "an old line, longer than the new one\n");
    // The old stream has to be closed before the path is opened again. Its buffered line is then
    // written first and wiped when the file is emptied.
    ASSERT_EQ(sink.setOutputFile(path.c_str()), 0);
    EXPECT_EQ(descriptorsOpenOn(path), 1);
    sink.print("new\n");
    EXPECT_EQ(rp_test::read_file(path), "same -new\n");
    // Left to the sink's destructor, which has to write it out before the last check.
    callVprint(sink, ALog::INFO, "last\n");
  }
  EXPECT_EQ(rp_test::read_file(path), "same -new\nsame -last\n");
}

TEST_F(ALogTest, SetOutputFileNullKeepsTheCurrentFile) {
  const std::string path = m_dir.file("kept.log");
  ALog sink("keep");
  sink.setShowTimestamp(false);
  ASSERT_EQ(sink.setOutputFile(path.c_str()), 0);
  // Null is refused before anything is closed, unlike a path that cannot be opened, which costs
  // the sink its current file.
  EXPECT_EQ(sink.setOutputFile(nullptr), -1);
  sink.print("still here\n");
  EXPECT_EQ(rp_test::read_file(path), "keep -still here\n");
}

TEST_F(ALogTest, SetOutputFileInAMissingDirectoryLeavesNoFile) {
  const std::string path = m_dir.file("first.log");
  TempStream callers;
  ALog sink("gone", callers.get());
  sink.setShowTimestamp(false);
  EXPECT_EQ(sink.setOutputFile(m_dir.file("missing/dir/x.log").c_str()), -1);
  sink.print("nowhere\n");
  // The failed call also ends the use of the caller's stream: the sink does not fall back to it.
  EXPECT_EQ(callers.text(), "");

  ASSERT_EQ(sink.setOutputFile(path.c_str()), 0);
  EXPECT_EQ(sink.setOutputFile(m_dir.file("missing/x.log").c_str()), -1);
  // The file the sink opened is closed, not leaked, and gets no more lines.
  EXPECT_EQ(descriptorsOpenOn(path), 0);
  sink.print("nowhere either\n");
  EXPECT_EQ(rp_test::read_file(path), "");
}

TEST_F(ALogTest, ManyThreadsProduceOnlyWholeLines) {
  TlogCapture capture;
  TempStream file;
  StdoutCapture out;
  ALog sink("mt", file.get());
  sink.setEchoToConsole(true);
  constexpr int kThreads = 6;
  constexpr int kLines = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&sink, t] {
      // Each thread has its own letter and length, from 40 times 'a' to 75 times 'f', so a piece
      // of another thread's line is easy to tell.
      const std::string tail(40 + t * 7, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) {
        // Even numbers are warnings, so half of each thread's lines also reach the controller's
        // log.
        sink.print(i % 2 == 0 ? ALog::WARNING : ALog::INFO, "t%d i%d %s\n", t, i, tail.c_str());
      }
    });
  }
  for (auto& thread : threads)
    thread.join();

  // An ASSERT that fails in here leaves only this lambda, so the remaining destinations are still
  // checked.
  const auto check = [&](const std::string& text, bool warningsOnly) {
    std::set<std::pair<int, int>> seen;
    size_t start = 0;
    while (start < text.size()) {
      const size_t end = text.find('\n', start);
      ASSERT_NE(end, std::string::npos) << "unterminated tail";
      const std::string line = text.substr(start, end - start + 1);
      start = end + 1;
      // Skips the stamp, which is on in this test and differs from line to line.
      const size_t dash = line.find("mt -t");
      ASSERT_NE(dash, std::string::npos) << line;
      int t = -1;
      int i = -1;
      ASSERT_EQ(std::sscanf(line.c_str() + dash, "mt -t%d i%d", &t, &i), 2) << line;
      ASSERT_TRUE(t >= 0 && t < kThreads) << line;
      // The line is built again from the two numbers just read, so a torn or mixed line differs
      // from it.
      const std::string expected = "mt -t" + std::to_string(t) + " i" + std::to_string(i) + " " +
                                   std::string(40 + t * 7, static_cast<char>('a' + t)) + "\n";
      EXPECT_EQ(line.substr(dash), expected);
      EXPECT_TRUE(seen.insert({t, i}).second) << "twice: " << line;
      if (warningsOnly) {
        EXPECT_EQ(i % 2, 0);
      }
    }
    // Together with the check for repeats this proves that no line is missing: 6 * 150 = 900 in
    // all, and 450 of them warnings.
    EXPECT_EQ(seen.size(),
              static_cast<size_t>(warningsOnly ? kThreads * kLines / 2 : kThreads * kLines));
  };
  check(file.text(), false);
  check(out.text(), false);
  std::string warnings;
  for (const auto& record : capture.lines()) {
    EXPECT_EQ(record.code, 3);
    warnings += record.line;
  }
  check(warnings, true);
}

TEST_F(ALogTest, SwitchesMayChangeWhileOtherThreadsLog) {
  // Under ThreadSanitizer a switch that is not atomic shows as a race.
  TempStream file;
  // Takes the echo that the switching thread turns on now and then, so it does not spill into the
  // test's own output.
  StdoutCapture out;
  ALog sink("sw", file.get());
  constexpr int kThreads = 3;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&sink] {
      for (int i = 0; i < kLines; ++i)
        sink.print(ALog::INFO, "msg %d\n", i);
    });
  }
  threads.emplace_back([&sink] {
    for (int i = 0; i < kLines; ++i) {
      // The two switches change at different steps, 2 and 3, so the writers meet all four
      // combinations.
      sink.setShowTimestamp(i % 2 == 0);
      sink.setEchoToConsole(i % 3 == 0);
      (void)sink.getShowTimestamp();
      (void)sink.getEchoToConsole();
    }
  });
  for (auto& thread : threads)
    thread.join();

  const std::string text = file.text();
  size_t start = 0;
  int lines = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    ++lines;
    const size_t dash = line.find("sw -msg ");
    ASSERT_NE(dash, std::string::npos) << line;
    // Either no stamp or a whole one in front.
    if (dash != 0) {
      EXPECT_EQ(line[dash - 1], ' ') << line;
      // Everything before the name must be made of stamp characters, so the first other one is the
      // 's' of "sw".
      EXPECT_EQ(line.find_first_not_of("0123456789/: "), dash) << line;
    }
  }
  // 3 * 200 = 600 lines: changing the switches must not cost the file a single one.
  EXPECT_EQ(lines, kThreads * kLines);
}

TEST_F(ALogTest, OutputFileMayBeReplacedWhileOtherThreadsLog) {
  // Lines go into the file and the file is replaced and closed: a line
  // written into a stream being closed shows under the sanitizers.
  ALog sink("swap");
  sink.setShowTimestamp(false);
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&sink] {
      for (int i = 0; i < 200; ++i) {
        sink.print(ALog::INFO, "line %d\n", i);
        // Flushing uses the stream as well, so it has to be kept apart from the replacement just
        // like print.
        sink.flush();
      }
    });
  }
  const std::string first = m_dir.file("a.log");
  const std::string second = m_dir.file("b.log");
  threads.emplace_back([&] {
    for (int i = 0; i < 100; ++i) {
      // The last round has i = 99, which is odd, so the sink ends up writing to the second file.
      EXPECT_EQ(sink.setOutputFile((i % 2 == 0 ? first : second).c_str()), 0);
    }
  });
  for (auto& thread : threads)
    thread.join();
  sink.print("last\n");
  const std::string text = rp_test::read_file(second).value_or("");
  // "swap -last\n" has 11 characters. A shorter text would make the subtraction below wrap around.
  ASSERT_GE(text.size(), 11u);
  // Only the end is compared, because the writers may have added lines after the last replacement.
  EXPECT_EQ(text.substr(text.size() - 11), "swap -last\n");
}

}  // namespace
