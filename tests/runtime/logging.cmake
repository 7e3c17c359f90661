# Tests of the runtime's monitor, log sink, component logs, exceptions and
# integer helper, and of the logging stand-in they write into.

rp_add_test(NAME tlog_test
  SOURCES ${PROJECT_SOURCE_DIR}/tests/platform/tlog/TlogTest.cpp
  DEPS tlog rp::test_support
  LABELS platform threaded)

rp_add_test(NAME alog_test
  SOURCES ALogTest.cpp
  DEPS rp::runtime tlog rp::test_support
  LABELS runtime threaded)

rp_add_test(NAME acomponentlog_test
  SOURCES AComponentLogTest.cpp
  DEPS rp::runtime tlog
  LABELS runtime)

rp_add_test(NAME monitor_test
  SOURCES MonitorTest.cpp
  DEPS rp::runtime tlog
  LABELS runtime threaded)

# Interposes pthread calls: not for the ThreadSanitizer run.
rp_add_test(NAME monitor_seam_test
  SOURCES MonitorSeamTest.cpp
  DEPS rp::runtime tlog ${CMAKE_DL_LIBS}
  LABELS runtime)

rp_add_test(NAME ainteger_test
  SOURCES AIntegerTest.cpp
  DEPS rp::runtime tlog
  LABELS runtime)

rp_add_test(NAME exception_test
  SOURCES ExceptionTest.cpp
  DEPS rp::runtime tlog
  LABELS runtime)

# Counts every allocation of the process, so it has a binary of its own.
rp_add_test(NAME alog_alloc_test
  SOURCES ALogAllocTest.cpp
  DEPS rp::runtime tlog rp::counting_allocator
  LABELS runtime)

# Forks a child with mounts of its own, where the system's zone file is
# replaced.
rp_add_test(NAME alog_zone_file_test
  SOURCES ALogZoneFileTest.cpp
  DEPS rp::runtime tlog
  LABELS runtime)

rp_add_test(NAME alog_stamp_cache_test
  SOURCES ALogStampCacheTest.cpp
  DEPS rp::runtime tlog
  LABELS runtime)
