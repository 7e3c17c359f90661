# Time stamps and timed-wait deadlines after January 2038; fails to build
# where time_t is 32 bits.
rp_add_test(NAME time2038_test
  SOURCES Time2038Test.cpp
  DEPS rp::runtime tlog
  LABELS runtime)
