/*
 * The one assertion of the fuzz targets: prints what broke and aborts, so
 * libFuzzer keeps the input as a crash. Active in every build type.
 */
#ifndef RP_FUZZ_FUZZCHECK_H
#define RP_FUZZ_FUZZCHECK_H

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition, ...)                                                         \
  do {                                                                                     \
    if (!(condition)) {                                                                    \
      std::fprintf(stderr, "%s:%d: check failed: %s\n  ", __FILE__, __LINE__, #condition); \
      std::fprintf(stderr, __VA_ARGS__);                                                   \
      std::fputc('\n', stderr);                                                            \
      std::abort();                                                                        \
    }                                                                                      \
  } while (0)

#endif  // RP_FUZZ_FUZZCHECK_H
