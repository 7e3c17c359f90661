// The exception classes: formatted messages, copies, and the failed text of
// a NumberFormatException kept as plain text.
#include "runtime/Exception.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/NumberFormatException.h"

namespace {

TEST(Exception, MessageIsFormatted) {
  EXPECT_STREQ(Exception().getMessage(), "");
  EXPECT_STREQ(Exception("plain").getMessage(), "plain");
  EXPECT_STREQ(Exception("%s=%d", "port", 5900).getMessage(), "port=5900");
  // A null format gives an empty message, unlike the null text of a NumberFormatException, which
  // still gets its prefix.
  EXPECT_STREQ(Exception(nullptr).getMessage(), "");
}

TEST(Exception, LongMessageIsCutAt4095) {
  const std::string text(5000, 'x');
  const Exception e("%s", text.c_str());
  EXPECT_EQ(std::string(e.getMessage()), text.substr(0, 4095));
}

// The original dies with the inner block, so the check after it fails if assignment only shared
// the original's text instead of copying it.
TEST(Exception, CopiesOwnTheirMessage) {
  Exception assigned("other");
  {
    const Exception original("kept %d", 1);
    const Exception copy(original);
    assigned = original;
    EXPECT_STREQ(copy.getMessage(), "kept 1");
  }
  EXPECT_STREQ(assigned.getMessage(), "kept 1");
  // Self-assignment must keep the text; an operator that cleared its own message before copying
  // would lose it here.
  assigned = assigned;
  EXPECT_STREQ(assigned.getMessage(), "kept 1");
}

TEST(Exception, ThrownByValueCaughtByReference) {
  try {
    throw NumberFormatException("12x");
  } catch (const Exception& e) {
    // Looks only for the failed text, so the wording around it may change without breaking this
    // test.
    EXPECT_NE(std::string(e.getMessage()).find("12x"), std::string::npos);
  }
}

TEST(NumberFormatException, FailedTextIsNeverUsedAsAFormat) {
  struct Case {
    const char* text;
  };
  // A text used as a format would make %n write through an argument that was never passed; "100%"
  // covers a lone trailing percent sign, and "" must leave just the prefix.
  const Case cases[] = {
      {"%n%n%n%n"}, {"%s%s%s%s%s%s%s%s"}, {"%x %p %99999d %ls"}, {"100%"}, {""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const NumberFormatException e(c.text);
    EXPECT_EQ(std::string(e.getMessage()), std::string("not a number: ") + c.text);
  }
}

// The message holds at most 4095 characters: one less, exactly that many and
// one more, around the boundary ("not a number: " takes 14).
TEST(NumberFormatException, MessageIsCutAtExactly4095) {
  struct Case {
    size_t textLength;
    size_t messageLength;
  };
  // 14 + 4080 = 4094 fits with one to spare, 4081 fills the limit exactly, and 4082 loses its last
  // digit.
  const Case cases[] = {{4080, 4094}, {4081, 4095}, {4082, 4095}, {4083, 4095}, {100000, 4095}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.textLength);
    const std::string text(c.textLength, '9');
    const NumberFormatException e(text.c_str());
    const std::string message = e.getMessage();
    EXPECT_EQ(message.size(), c.messageLength);
    EXPECT_EQ(message, ("not a number: " + text).substr(0, 4095));
  }
}

TEST(NumberFormatException, NullAndLongTexts) {
  EXPECT_STREQ(NumberFormatException().getMessage(), "");
  EXPECT_STREQ(NumberFormatException(nullptr).getMessage(), "not a number: (null)");
  // Read as a format, each %% pair would shrink to one sign, about 3014 characters in all; kept as
  // plain text, the 6014 are cut to 4095.
  const std::string text(6000, '%');
  const NumberFormatException e(text.c_str());
  const std::string message = e.getMessage();
  EXPECT_EQ(message.size(), 4095u);
  EXPECT_EQ(message, ("not a number: " + text).substr(0, 4095));
}

}  // namespace
