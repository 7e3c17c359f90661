# Tests of the configuration-store client against the stand-in store.
rp_add_test(NAME tovclient_test
  SOURCES TOVClientInitTest.cpp TOVClientReadTest.cpp TOVClientWriteTest.cpp TOVClientCallTest.cpp
          TOVClientLevelsTest.cpp
  DEPS rp::runtime tov tlog
  LABELS runtime)

rp_add_test(NAME tovclient_threads_test
  SOURCES TOVClientThreadsTest.cpp
  DEPS rp::runtime tov tlog
  LABELS threaded)
