// Component logs: forwarding to the sink by level, and the sink handed down
// the tree (late children, duplicates, removal, re-pointing the root).
#include "runtime/AComponentLog.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/tlog/tlog_control.h"
#include "runtime/ALog.h"
#include "tests/runtime/LogTestSupport.h"

namespace {

// Probes component logs from outside, through the name of the sink that ends up writing the line.
// The fixture turns the stamps of its two sinks off, so a captured line starts with the sink's
// name, and sinkReached sends a warning and cuts that name out. The tree tests link logs with
// addChildLog, give one of them a sink with setBaseLog and then probe the nodes again. They take
// each child they added out with removeChildLog before the logs go out of scope. The tests on
// single logs compare captured records, a temporary file or standard output instead.
class AComponentLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TLOG_OUTPUT", "none", 1);
    for (ALog* sink : {&m_sinkA, &m_sinkB})
      sink->setShowTimestamp(false);
  }

  // Name of the sink that received one warning from `log`, or "" for none.
  static std::string sinkReached(AComponentLog& log) {
    TlogCapture capture;
    log.logWarning("probe\n");
    const auto lines = capture.lines();
    if (lines.empty())
      return "";
    // A warning has to arrive exactly once, so a log that forwarded it twice shows here.
    EXPECT_EQ(lines.size(), 1u);
    const std::string& line = lines[0].line;
    // For the line "A -probe\n" the marker is found at 1 and the result is "A". Without the marker
    // the whole line is returned, so the caller's comparison prints what came instead.
    const size_t dash = line.find(" -probe\n");
    EXPECT_NE(dash, std::string::npos) << line;
    return dash == std::string::npos ? line : line.substr(0, dash);
  }

  ALog m_sinkA{"A"};
  ALog m_sinkB{"B"};
};

// vprint takes a va_list, which only a variadic function can start, so this wrapper lets the tests
// pass plain arguments. The list may not be read again after vprint has used it; va_end is all
// that is left to do.
void callVprint(AComponentLog& log, int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  log.vprint(level, format, args);
  va_end(args);
}

void callVprintNoLevel(AComponentLog& log, const char* format, ...) {
  va_list args;
  va_start(args, format);
  log.vprint(format, args);
  va_end(args);
}

// Regression: the levels were declared but never defined, so a caller that
// takes one by reference or address (EXPECT_EQ, std::max) did not link.
TEST(AComponentLogLevels, AreObjectsWithTheirValues) {
  // The array elements are volatile pointers, so the compiler has to load each address and cannot
  // replace the reads below by known constants.
  const int* volatile levels[] = {&AComponentLog::INFO, &AComponentLog::WARNING,
                                  &AComponentLog::ERROR, &AComponentLog::TRACE};
  EXPECT_EQ(*levels[0], 1);
  EXPECT_EQ(*levels[1], 2);
  EXPECT_EQ(*levels[2], 3);
  EXPECT_EQ(*levels[3], 4);
}

TEST_F(AComponentLogTest, WithoutASinkEverythingIsDropped) {
  // Both captures start before the first call, so a line that falls back to the controller's log
  // or to standard output is seen.
  TlogCapture capture;
  StdoutCapture out;
  AComponentLog log;
  AComponentLog named("named");
  EXPECT_EQ(log.getParentLog(), nullptr);
  EXPECT_EQ(named.getParentLog(), nullptr);
  log.logError("dropped %d\n", 1);
  named.logWarning("dropped %d\n", 2);
  log.print("dropped\n");
  log.flush();
  EXPECT_TRUE(capture.lines().empty());
  // Pushes out whatever stdio still holds; a stray line could otherwise sit in the buffer and go
  // unnoticed.
  std::fflush(stdout);
  EXPECT_EQ(out.text(), "");
}

TEST_F(AComponentLogTest, LevelsDecideTheDestinations) {
  enum Call { kInfo, kWarning, kError, kTrace, kPrint, kPrintLevel, kVprint, kVprintLevel };
  struct Case {
    Call call;
    int level;  // for the calls that take one
    int code;   // 0: never reaches log_tlog
  };
  // Only warnings and errors have a code, 3 and 4, whichever call they come through. The calls
  // without a level behave like INFO here: they reach the file but not the controller's log.
  const Case cases[] = {
      {kInfo, 0, 0},
      {kWarning, 0, 3},
      {kError, 0, 4},
      {kTrace, 0, 0},
      {kPrint, 0, 0},
      {kVprint, 0, 0},
      {kPrintLevel, AComponentLog::WARNING, 3},
      {kPrintLevel, AComponentLog::ERROR, 4},
      {kPrintLevel, AComponentLog::TRACE, 0},
      {kVprintLevel, AComponentLog::WARNING, 3},
      {kVprintLevel, AComponentLog::ERROR, 4},
      {kVprintLevel, AComponentLog::INFO, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "call " << c.call << " level " << c.level);
    TempStream file;
    // A new file and sink for each case, so the file's whole text must be the one line of this
    // call.
    ALog sink("gui", file.get());
    sink.setShowTimestamp(false);
    // The component's own name never shows in its lines.
    AComponentLog log("TOVClient", sink);
    TlogCapture capture;
    switch (c.call) {
      case kInfo:
        log.logInfo("v=%d\n", 9);
        break;
      case kWarning:
        log.logWarning("v=%d\n", 9);
        break;
      case kError:
        log.logError("v=%d\n", 9);
        break;
      case kTrace:
        log.logTrace("v=%d\n", 9);
        break;
      case kPrint:
        log.print("v=%d\n", 9);
        break;
      case kPrintLevel:
        log.print(c.level, "v=%d\n", 9);
        break;
      case kVprint:
        callVprintNoLevel(log, "v=%d\n", 9);
        break;
      case kVprintLevel:
        callVprint(log, c.level, "v=%d\n", 9);
        break;
    }
    if (c.code == 0) {
      EXPECT_TRUE(capture.lines().empty());
    } else {
      EXPECT_EQ(capture.lines(), (std::vector<TlogRecord>{{c.code, "gui -v=9\n"}}));
    }
    // Every level reaches the sink's other destinations.
    EXPECT_EQ(file.text(), "gui -v=9\n");
  }
}

TEST_F(AComponentLogTest, FlushReachesTheSinksFile) {
  TempStream file;
  ALog sink("f", file.get());
  sink.setShowTimestamp(false);
  AComponentLog log("c", sink);
  log.logInfo("buffered\n");
  log.flush();
  // The component has no file of its own, so its flush has to be passed on to the sink.
  EXPECT_EQ(file.flushedText(), "f -buffered\n");
}

TEST_F(AComponentLogTest, GetParentLogIsTheSinkNotTheParent) {
  AComponentLog parent("parent");
  AComponentLog child("child");
  // The sink is set before the child is linked, so addChildLog itself must hand it down; no later
  // setBaseLog does it here.
  parent.setBaseLog(m_sinkA);
  parent.addChildLog(child);
  EXPECT_EQ(child.getParentLog(), &m_sinkA);
  EXPECT_EQ(parent.getParentLog(), &m_sinkA);
  parent.removeChildLog(child);
}

TEST_F(AComponentLogTest, LateChildAndItsSubtreeJoinTheParentsSink) {
  AComponentLog root("root");
  AComponentLog child("child");
  AComponentLog grandchild("grandchild");
  root.setBaseLog(m_sinkA);
  child.addChildLog(grandchild);  // before child has any sink
  EXPECT_EQ(sinkReached(grandchild), "");
  // One call has to reach two levels: child gets A from root, and grandchild, linked earlier, gets
  // it through child.
  root.addChildLog(child);
  EXPECT_EQ(sinkReached(child), "A");
  EXPECT_EQ(sinkReached(grandchild), "A");
  root.removeChildLog(child);
  child.removeChildLog(grandchild);
}

TEST_F(AComponentLogTest, ChildUnderAParentWithoutSinkKeepsItsOwnUntilReached) {
  AComponentLog root("root");
  AComponentLog child("child", m_sinkB);
  // The root has no sink to hand down yet, and joining it must not replace the child's B with
  // nothing.
  root.addChildLog(child);
  EXPECT_EQ(sinkReached(child), "B");
  root.setBaseLog(m_sinkA);
  EXPECT_EQ(sinkReached(child), "A");
  root.removeChildLog(child);
}

TEST_F(AComponentLogTest, SetBaseLogOnTheRootMovesTheWholeTree) {
  AComponentLog root("root");
  AComponentLog left("left");
  AComponentLog right("right");
  AComponentLog leftLeaf("leftLeaf");
  AComponentLog rightLeaf("rightLeaf");
  // The leaves are linked first and the sink is set last, so setBaseLog on the root has to walk
  // down two levels.
  left.addChildLog(leftLeaf);
  right.addChildLog(rightLeaf);
  root.addChildLog(left);
  root.addChildLog(right);
  root.setBaseLog(m_sinkA);
  for (AComponentLog* log : {&root, &left, &right, &leftLeaf, &rightLeaf}) {
    EXPECT_EQ(sinkReached(*log), "A");
  }
  // Now every node already has a sink. A walk that filled in only the nodes without one would
  // leave them at A.
  root.setBaseLog(m_sinkB);
  for (AComponentLog* log : {&root, &left, &right, &leftLeaf, &rightLeaf}) {
    EXPECT_EQ(sinkReached(*log), "B");
  }
  // Setting a sink inside the tree moves only that subtree.
  right.setBaseLog(m_sinkA);
  EXPECT_EQ(sinkReached(root), "B");
  EXPECT_EQ(sinkReached(leftLeaf), "B");
  EXPECT_EQ(sinkReached(right), "A");
  EXPECT_EQ(sinkReached(rightLeaf), "A");
  left.removeChildLog(leftLeaf);
  right.removeChildLog(rightLeaf);
  root.removeChildLog(left);
  root.removeChildLog(right);
}

TEST_F(AComponentLogTest, DuplicateEntriesAreRemovedOneAtATime) {
  AComponentLog root("root");
  AComponentLog twice("twice");
  AComponentLog other("other");
  // After the three calls the list holds twice, other, twice. The first removal leaves other,
  // twice; the second leaves other alone.
  root.addChildLog(twice);
  root.addChildLog(other);
  root.addChildLog(twice);

  root.removeChildLog(twice);  // the first entry only
  root.setBaseLog(m_sinkA);
  EXPECT_EQ(sinkReached(twice), "A");
  EXPECT_EQ(sinkReached(other), "A");

  root.removeChildLog(twice);  // now the last one
  root.setBaseLog(m_sinkB);
  // With no entry left, the new sink B passes it by, and it stays at the A it got through its
  // second entry.
  EXPECT_EQ(sinkReached(twice), "A");
  EXPECT_EQ(sinkReached(other), "B");
  root.removeChildLog(other);
}

TEST_F(AComponentLogTest, RemovingKeepsTheOrderAndTheRemovedChildsSink) {
  AComponentLog root("root", m_sinkA);
  AComponentLog first("first");
  AComponentLog second("second");
  AComponentLog stranger("stranger");
  // The root has its sink already, so each child receives A at the moment it is added.
  root.addChildLog(first);
  root.addChildLog(second);

  root.removeChildLog(stranger);  // not a child: nothing changes
  root.removeChildLog(first);
  EXPECT_EQ(sinkReached(first), "A");  // keeps the sink it had

  root.setBaseLog(m_sinkB);
  EXPECT_EQ(sinkReached(first), "A");
  EXPECT_EQ(sinkReached(second), "B");
  // It was never added, so neither of the root's sinks was handed to it.
  EXPECT_EQ(sinkReached(stranger), "");
  root.removeChildLog(second);
}

}  // namespace
