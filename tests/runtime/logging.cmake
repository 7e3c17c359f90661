# Tests of the runtime's monitor, log sink, component logs, exceptions and
# integer helper, and of the logging stand-in they write into.

rp_add_test(NAME tlog_test
  SOURCES ${PROJECT_SOURCE_DIR}/tests/platform/tlog/TlogTest.cpp
  DEPS tlog
  LABELS threaded)

rp_add_test(NAME alog_test
  SOURCES ALogTest.cpp
  DEPS rp::runtime tlog
  LABELS threaded)
