// AInteger::parseInt against the C library's own conversion: strtol with
// base 0 reads the same syntax ("%i": blanks, sign, 0x hex, leading-0
// octal), so within int range both must agree, and parseInt must throw
// exactly when strtol finds no number at all. Out of int range the result
// is the implementation's choice; it only must not crash.
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzCheck.h"
#include "runtime/AInteger.h"
#include "runtime/NumberFormatException.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The text ends at the first NUL, as it would for a C caller.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char* c = text.c_str();

  char* end = nullptr;
  errno = 0;
  const long expected = std::strtol(c, &end, 0);
  const bool noNumber = end == c;
  const bool inRange = errno != ERANGE && expected >= INT_MIN && expected <= INT_MAX;

  bool threw = false;
  int got = 0;
  try {
    got = AInteger::parseInt(c);
  } catch (const NumberFormatException&) {
    threw = true;
  }

  if (noNumber) {
    FUZZ_CHECK(threw, "no number in \"%s\", but parseInt returned %d", c, got);
    return 0;
  }
  if (!inRange) {
    return 0;
  }
  FUZZ_CHECK(!threw, "\"%s\" holds %ld, but parseInt threw", c, expected);
  FUZZ_CHECK(got == expected, "\"%s\": parseInt %d, strtol %ld", c, got, expected);

  // The decimal text of the result reads back as the same number.
  const std::string decimal = AInteger::toString(got);
  FUZZ_CHECK(decimal == std::to_string(got), "toString(%d) gave \"%s\"", got, decimal.c_str());
  FUZZ_CHECK(AInteger::parseInt(decimal.c_str()) == got, "\"%s\" does not read back",
             decimal.c_str());
  return 0;
}
