// The integer helper: text both ways and the big-endian byte codecs.
#include "runtime/AInteger.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "runtime/NumberFormatException.h"

namespace {

// Feeds tables of text, numbers and bytes to AInteger and compares the exact results. parseInt is
// expected to read as strtol does with base 0: white space and one sign first, 0x for hexadecimal,
// a leading 0 for octal, and a stop at the first character that does not fit. Text without a
// leading number, or with one beyond int, must throw. The codecs take a buffer and a byte offset,
// and each encoded value is also read back by the matching decoder.
TEST(AInteger, ParseInt) {
  struct Case {
    const char* text;
    bool ok;
    int expected;
  };
  // "08" gives 0 because 8 is no octal digit and reading stops after the 0. "+ 5" fails because a
  // space follows the sign. 4294967297 is 2^32 + 1 and would wrap to 1 in 32 bits.
  const Case cases[] = {
      {"42", true, 42},
      {"  -7", true, -7},
      {"+15", true, 15},
      {"0x1F", true, 31},
      {"0X1f", true, 31},
      {"010", true, 8},
      {"08", true, 0},
      {"12abc", true, 12},
      {"5 6", true, 5},
      {"\t\n 9", true, 9},
      {"0", true, 0},
      {"-0x10", true, -16},
      {"2147483647", true, INT_MAX},
      {"-2147483648", true, INT_MIN},
      {"65535", true, 65535},
      {"abc", false, 0},
      {"", false, 0},
      {"   ", false, 0},
      {"-", false, 0},
      {"+ 5", false, 0},
      {"x12", false, 0},
      // Beyond int: refused rather than wrapped into an unrelated number.
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"4294967297", false, 0},
      {"0x100000001", false, 0},
      {"99999999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    // The quotes make the empty and the blank texts visible in a failure message.
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    if (c.ok) {
      EXPECT_EQ(AInteger::parseInt(c.text), c.expected);
    } else {
      EXPECT_THROW(AInteger::parseInt(c.text), NumberFormatException);
    }
  }
}

TEST(AInteger, ParseIntOfNullThrows) {
  // Null is kept out of the table, whose trace appends the text to a std::string, which null does
  // not allow.
  EXPECT_THROW(AInteger::parseInt(nullptr), NumberFormatException);
}

TEST(AInteger, ParseIntFailureIsCaughtAsTheRootException) {
  try {
    AInteger::parseInt("nope");
    FAIL() << "no exception";
  } catch (const Exception& e) {
    // The message has to quote the refused text, and it must be readable through the base class.
    EXPECT_NE(std::string(e.getMessage()).find("nope"), std::string::npos);
  }
}

TEST(AInteger, ToString) {
  struct Case {
    int value;
    const char* text;
  };
  // INT_MIN has no positive counterpart in int, so a conversion that negates first would overflow
  // on it.
  const Case cases[] = {
      {0, "0"},
      {7, "7"},
      {-7, "-7"},
      {5900, "5900"},
      {INT_MAX, "2147483647"},
      {INT_MIN, "-2147483648"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AInteger::toString(c.value), c.text);
    AInteger boxed(c.value);
    EXPECT_EQ(boxed.getValue(), c.value);
    EXPECT_EQ(boxed.toString(), c.text);
  }
}

TEST(AInteger, DecodeShortAndInt) {
  // The offsets overlap and are mostly unaligned. From 1 the bytes FF FE give -2 as a short; from
  // 3 the bytes 00 00 01 00 give 256 as an int. The int at 11 ends on the last byte of the array.
  unsigned char bytes[] = {0xAA, 0xFF, 0xFE, 0x00, 0x00, 0x01, 0x00, 0xFF,
                           0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x80, 0x00};
  EXPECT_EQ(AInteger::decodeShort(bytes, 1), -2);
  EXPECT_EQ(AInteger::decodeShort(bytes, 11), 32767);
  EXPECT_EQ(AInteger::decodeShort(bytes, 13), -32768);
  EXPECT_EQ(AInteger::decodeShort(bytes, 5), 0x0100);
  EXPECT_EQ(AInteger::decodeInt(bytes, 3), 256);
  EXPECT_EQ(AInteger::decodeInt(bytes, 7), -1);
  EXPECT_EQ(AInteger::decodeInt(bytes, 0), static_cast<int>(0xAAFFFE00u));
  EXPECT_EQ(AInteger::decodeInt(bytes, 11), static_cast<int>(0x7FFF8000u));
}

TEST(AInteger, EncodersWriteBigEndianAndTouchNoOtherByte) {
  struct Case {
    bool isInt;
    int offset;
    int value;
    std::vector<unsigned char> expected;
  };
  // This value occurs in none of the encoded numbers, so a byte written outside the field cannot
  // pass for filler.
  const unsigned char F = 0x5A;  // filler
  // 258 is 0x0102, so at offset 2 it fills bytes 2 to 5 with 00 00 01 02. An int at 4 and a short
  // at 6 end exactly at the end of the eight bytes.
  const std::vector<Case> cases = {
      {true, 2, 258, {F, F, 0x00, 0x00, 0x01, 0x02, F, F}},
      {true, 0, -1, {0xFF, 0xFF, 0xFF, 0xFF, F, F, F, F}},
      {true, 4, INT_MIN, {F, F, F, F, 0x80, 0x00, 0x00, 0x00}},
      {true, 3, 0x12345678, {F, F, F, 0x12, 0x34, 0x56, 0x78, F}},
      {false, 2, -2, {F, F, 0xFF, 0xFE, F, F, F, F}},
      {false, 6, 0x0102, {F, F, F, F, F, F, 0x01, 0x02}},
      {false, 0, -32768, {0x80, 0x00, F, F, F, F, F, F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << (c.isInt ? "int " : "short ") << c.value << " at " << c.offset);
    std::vector<unsigned char> bytes(8, F);
    if (c.isInt) {
      AInteger::encodeInt(bytes.data(), c.offset, c.value);
      EXPECT_EQ(AInteger::decodeInt(bytes.data(), c.offset), c.value);
    } else {
      AInteger::encodeShort(bytes.data(), c.offset, static_cast<short>(c.value));
      EXPECT_EQ(AInteger::decodeShort(bytes.data(), c.offset), c.value);
    }
    // Comparing the whole buffer checks the byte order and the untouched neighbours together;
    // reading the value back alone would miss both.
    EXPECT_EQ(bytes, c.expected);
  }
}

}  // namespace
