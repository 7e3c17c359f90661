// Plain values: typed reads of stored text, the bounded text getter, the
// growing read's sizes, and values kept across a reopen.
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/platform/tov/StoreFixture.h"

namespace {

using TovValuesTest = StoreTest;

// Expected values beside a false flag are not what the getter returns: intValue is then never
// compared, and boolValue only seeds the variable.
struct TypedCase {
  const char* text;
  bool intOk;
  int intValue;
  bool boolOk;
  bool boolValue;
};

TEST_F(TovValuesTest, TypedGettersReadTextThatIsWhollyOfTheirType) {
  // The rows sit on both sides of each limit: 2147483647 is read as an int and 2147483648, one
  // more, is refused. A sign and a leading zero are fine for an int, but spaces, trailing letters
  // and hex are not. Bool is stricter: "01" is the int 1 and still no bool, since only the texts
  // "0" and "1" are accepted.
  const TypedCase cases[] = {
      {"5900", true, 5900, false, false},
      {"0", true, 0, true, false},
      {"1", true, 1, true, true},
      {"-1", true, -1, false, false},
      {"+7", true, 7, false, false},
      {"2147483647", true, INT_MAX, false, false},
      {"-2147483648", true, INT_MIN, false, false},
      {"2147483648", false, 0, false, false},
      {"-2147483649", false, 0, false, false},
      {"", false, 0, false, false},
      {"59x", false, 0, false, false},
      {" 5", false, 0, false, false},
      {"5 ", false, 0, false, false},
      {"-", false, 0, false, false},
      {"0x10", false, 0, false, false},
      {"2", true, 2, false, false},
      {"true", false, 0, false, false},
      {"01", true, 1, false, false},
  };
  for (const TypedCase& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    ASSERT_EQ(tov_config_set_str("key", c.text, true), 1);
    // No row expects -99, so finding it afterwards proves that a failed read wrote nothing.
    int i = -99;
    EXPECT_EQ(tov_config_get_int("key", &i) != 0, c.intOk);
    if (c.intOk) {
      EXPECT_EQ(i, c.intValue);
    } else {
      EXPECT_EQ(i, -99) << "a failed read leaves the int alone";
    }
    // Starting from the opposite value catches a getter that reports success without writing: for
    // "1", b begins as false and must become true.
    bool b = !c.boolValue;
    EXPECT_EQ(tov_config_get_bool("key", &b) != 0, c.boolOk);
    if (c.boolOk) {
      EXPECT_EQ(b, c.boolValue);
    }
  }
}

TEST_F(TovValuesTest, TypedSettersAreReadBackByTypedAndTextGetters) {
  ASSERT_EQ(tov_config_set_int("port", -5900, true), 1);
  ASSERT_EQ(tov_config_set_bool("on", true, false), 1);
  ASSERT_EQ(tov_config_set_bool("off", false, true), 1);
  int port = 0;
  bool on = false;
  bool off = true;
  EXPECT_EQ(tov_config_get_int("port", &port), 1);
  EXPECT_EQ(port, -5900);
  EXPECT_EQ(tov_config_get_bool("on", &on), 1);
  EXPECT_TRUE(on);
  EXPECT_EQ(tov_config_get_bool("off", &off), 1);
  EXPECT_FALSE(off);
  // Room for the longest text the getter serves, 64 characters, and the terminating zero.
  char text[65] = {};
  EXPECT_EQ(tov_config_get_str("port", text), 1);
  EXPECT_STREQ(text, "-5900");
  EXPECT_EQ(tov_config_get_str("on", text), 1);
  EXPECT_STREQ(text, "1");
}

TEST_F(TovValuesTest, MissingKeyIsAFailedReadEverywhere) {
  char text[65] = "untouched";
  int i = 3;
  bool b = true;
  char buffer[16];
  int size = sizeof buffer;
  EXPECT_EQ(tov_config_get_str("nothing", text), 0);
  EXPECT_STREQ(text, "untouched");
  EXPECT_EQ(tov_config_get_int("nothing", &i), 0);
  EXPECT_EQ(tov_config_get_bool("nothing", &b), 0);
  int result = tov_config_get("nothing", buffer, &size);
  EXPECT_NE(result, 0);
  // A missing key must not look like a short buffer, or a caller that grows its buffer on this
  // code would retry for a value that does not exist.
  EXPECT_NE(result, TOV_ERROR_MAXCNT_SIZE);
}

TEST_F(TovValuesTest, TextGetterRefusesValuesLongerThan64Bytes) {
  struct Case {
    size_t length;
    bool ok;
  };
  // Length 0 succeeds, so an empty value differs from a missing key. Length 64 fills the 65 bytes
  // exactly with its terminator, and 65 is the first that cannot fit.
  const Case cases[] = {{0, true}, {1, true}, {64, true}, {65, false}, {300, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("length " + std::to_string(c.length));
    const std::string value(c.length, 'v');
    ASSERT_EQ(tov_config_set_str("long", value.c_str(), true), 1);
    // A canary right after the 65 bytes a caller passes.
    std::vector<char> buffer(66, '#');
    EXPECT_EQ(tov_config_get_str("long", buffer.data()), c.ok ? 1 : 0);
    if (c.ok) {
      EXPECT_EQ(std::string(buffer.data()), value);
    }
    // Checked for refused values too: copying 65 characters and a terminator would put the zero at
    // index 65.
    EXPECT_EQ(buffer[65], '#');
  }
}

TEST_F(TovValuesTest, GrowingReadReportsTheSizeNeededAndServesAnyLength) {
  const std::string big(100 * 1024, 'b');
  ASSERT_EQ(tov_config_set_str("big", big.c_str(), true), 1);
  std::vector<char> small(64, '#');
  int size = static_cast<int>(small.size());
  // The size goes in as the buffer's capacity and comes back as the bytes needed with the
  // terminator, here 102400 + 1.
  EXPECT_EQ(tov_config_get("big", small.data(), &size), TOV_ERROR_MAXCNT_SIZE);
  EXPECT_EQ(size, static_cast<int>(big.size()) + 1);
  EXPECT_EQ(small[0], '#') << "a too-small buffer is not written";

  // One byte more than the size passed to the call, so the last byte lies outside the stated
  // capacity and must keep its mark.
  std::vector<char> exact(static_cast<size_t>(size) + 1, '#');
  EXPECT_EQ(tov_config_get("big", exact.data(), &size), 0);
  EXPECT_EQ(size, static_cast<int>(big.size()) + 1);
  EXPECT_EQ(std::string(exact.data()), big);
  EXPECT_EQ(exact.back(), '#');
}

TEST_F(TovValuesTest, GrowingReadBufferBoundaries) {
  ASSERT_EQ(tov_config_set_str("k", "abc", true), 1);
  struct Case {
    int size;
    int result;
    int sizeAfter;
  };
  // "abc" needs 4 bytes. Capacity 3 lacks room for the terminator, 0 and -1 count as too small as
  // well, and a successful read with 10 brings the size down to 4.
  const Case cases[] = {{0, TOV_ERROR_MAXCNT_SIZE, 4},
                        {-1, TOV_ERROR_MAXCNT_SIZE, 4},
                        {3, TOV_ERROR_MAXCNT_SIZE, 4},
                        {4, 0, 4},
                        {10, 0, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size));
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    int size = c.size;
    EXPECT_EQ(tov_config_get("k", buffer, &size), c.result);
    EXPECT_EQ(size, c.sizeAfter);
    if (c.result == 0) {
      EXPECT_STREQ(buffer, "abc");
    }
    // Looks just past the capacity or the value's 4 bytes, whichever is further: index 4 for size
    // 3, index 10 for size 10.
    EXPECT_EQ(buffer[c.size > 4 ? c.size : 4], '#');
  }
  int size = 0;
  // With size 0 a null buffer works as a pure question for the size.
  EXPECT_EQ(tov_config_get("k", nullptr, &size), TOV_ERROR_MAXCNT_SIZE);
  EXPECT_EQ(size, 4);
}

TEST_F(TovValuesTest, ValuesSurviveReopeningTheFile) {
  ASSERT_EQ(tov_config_set_str("name", "kept", true), 1);
  ASSERT_EQ(tov_config_set_int("port", 5901, true), 1);
  tov_control_reopen();
  char text[65] = {};
  int port = 0;
  EXPECT_EQ(tov_config_get_str("name", text), 1);
  EXPECT_STREQ(text, "kept");
  EXPECT_EQ(tov_config_get_int("port", &port), 1);
  EXPECT_EQ(port, 5901);
}

TEST_F(TovValuesTest, SetterReplacesTheStoredValue) {
  ASSERT_EQ(tov_config_set_str("k", "first value", true), 1);
  // The second value is shorter on purpose: a leftover tail of the first would show as "2ndst
  // value".
  ASSERT_EQ(tov_config_set_str("k", "2nd", true), 1);
  char text[65] = {};
  EXPECT_EQ(tov_config_get_str("k", text), 1);
  EXPECT_STREQ(text, "2nd");
}

TEST_F(TovValuesTest, InMemoryStoreIsPrivateAndGoneAfterReopen) {
  // SetUp named the database file but stored nothing, so its absence below shows that neither step
  // created it.
  useStore("");
  ASSERT_EQ(tov_config_set_str("k", "memory", true), 1);
  char text[65] = {};
  EXPECT_EQ(tov_config_get_str("k", text), 1);
  EXPECT_STREQ(text, "memory");
  EXPECT_FALSE(std::filesystem::exists(database()));
  tov_control_reopen();
  EXPECT_EQ(tov_config_get_str("k", text), 0);
}

TEST_F(TovValuesTest, UnusableDatabaseFileFailsEveryCall) {
  // 4096 bytes of 'x' are no database. The reopen comes after the write so that the calls below
  // meet this content.
  rp_test::write_file(database(), std::string(4096, 'x'));
  tov_control_reopen();
  EXPECT_EQ(tov_init("client", 0, 1), 0);
  EXPECT_EQ(tov_config_set_str("k", "v", true), 0);
  char text[65] = {};
  EXPECT_EQ(tov_config_get_str("k", text), 0);
}

}  // namespace
