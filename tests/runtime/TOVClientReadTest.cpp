// Reads through the store client: text, int and bool getters, the growing
// read and the encrypted read.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/runtime/TOVClientTestFixture.h"

namespace {

TEST_F(TOVClientTest, TextGetter) {
  ASSERT_EQ(tov_config_set_str("short", "abc", true), 1);
  // The limit from both sides: 64 characters and the terminator fill the 65 bytes exactly, while
  // 65 characters make the read fail instead of being cut short.
  ASSERT_EQ(tov_config_set_str("longest", std::string(64, 'l').c_str(), true), 1);
  ASSERT_EQ(tov_config_set_str("too_long", std::string(65, 'x').c_str(), true), 1);
  struct Case {
    const char* name;
    int result;
    std::string text;
    std::string logged;
  };
  const Case cases[] = {
      {"short", 1, "abc", ""},
      {"longest", 1, std::string(64, 'l'), ""},
      {"too_long", 0, "", "Failed to get a value for property: too_long\n"},
      {"missing", 0, "", "Failed to get a value for property: missing\n"},
      {nullptr, 0, "", "TOVClient::getProperty()  name is NULL.\n"},
  };
  std::string expectedLog;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name != nullptr ? c.name : "null name");
    // The 65 bytes callers pass, and a canary behind them.
    std::vector<char> value(66, '#');
    EXPECT_EQ(m_client.getProperty(c.name, value.data()), c.result);
    // The buffer starts full of '#', so the empty text expected after a failure shows that the
    // client wrote a terminator, for a null name as well.
    EXPECT_EQ(std::string(value.data()), c.text);
    EXPECT_EQ(value[65], '#');
    if (!c.logged.empty()) {
      expectedLog += line(c.logged);
    }
    EXPECT_EQ(log(), expectedLog);
  }
  char* none = nullptr;
  EXPECT_EQ(m_client.getProperty("short", none), 0);
  EXPECT_EQ(log(), expectedLog + line("TOVClient::getProperty()  value is NULL.\n"));
}

TEST_F(TOVClientTest, NullArgumentsNeverReachTheStore) {
  char text[65] = "x";
  int i = 5;
  bool b = true;
  char* buffer = new char[8];
  // Ownership can be taken before the calls because none of them gets as far as replacing the
  // buffer.
  std::unique_ptr<char[]> owner(buffer);
  char* nullBuffer = nullptr;
  int size = 8;
  EXPECT_EQ(m_client.getProperty(nullptr, text), 0);
  EXPECT_FALSE(m_client.getProperty(nullptr, i));
  // A refused read still sets its output, here from 5 to 0, so callers cannot rely on a default
  // they stored beforehand.
  EXPECT_EQ(i, 0);
  EXPECT_FALSE(m_client.getProperty(nullptr, b));
  EXPECT_FALSE(b);
  EXPECT_EQ(m_client.getProperty("k", nullptr, size), -3);
  EXPECT_EQ(m_client.getProperty("k", &nullBuffer, size), -3);
  buffer[0] = 'x';
  EXPECT_EQ(m_client.getProperty(nullptr, &buffer, size), -3);
  // With a usable buffer and a null name the text is emptied too, although nothing was read.
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(m_client.getPropertyCrypt(nullptr, text), 0);
  EXPECT_EQ(m_client.getPropertyCrypt("k", nullptr), 0);
  // Counted from the reset in SetUp, so it covers all the calls above. Each of them also leaves
  // one log line, in call order.
  EXPECT_EQ(tov_control_calls(TOV_FN_ANY), 0);
  EXPECT_EQ(log(), line("TOVClient::getProperty()  name is NULL.\n") +
                       line("TOVClient::getProperty()  name is NULL.\n") +
                       line("TOVClient::getProperty()  name is NULL.\n") +
                       line("TOVClient::getProperty()  value or *value is NULL.\n") +
                       line("TOVClient::getProperty()  value or *value is NULL.\n") +
                       line("TOVClient::getProperty()  name is NULL.\n") +
                       line("TOVClient::getPropertyCrypt()  name is NULL.\n") +
                       line("TOVClient::getPropertyCrypt()  value is NULL.\n"));
}

TEST_F(TOVClientTest, IntAndBoolGetters) {
  struct Case {
    const char* stored;  // null: no value
    bool intOk;
    int intValue;
    bool boolOk;
    bool boolValue;
  };
  // The bool getter takes 1 and 0 and nothing else here: 5900 is a valid int but fails as a bool.
  // A failed read yields 0 or false.
  const Case cases[] = {
      {"5900", true, 5900, false, false}, {"1", true, 1, true, true},
      {"0", true, 0, true, false},        {"abc", false, 0, false, false},
      {nullptr, false, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored != nullptr ? c.stored : "no value");
    // Empties the store, so that the case without a value does not find the one from the case
    // before.
    tov_control_reopen();
    if (c.stored != nullptr) {
      ASSERT_EQ(tov_config_set_str("k", c.stored, true), 1);
    }
    const std::string before = log();
    // Both variables start with something other than the expected result, so a getter that leaves
    // its output untouched is noticed.
    int i = -1;
    bool b = !c.boolValue;
    EXPECT_EQ(m_client.getProperty("k", i), c.intOk);
    EXPECT_EQ(i, c.intValue);
    EXPECT_EQ(m_client.getProperty("k", b), c.boolOk);
    EXPECT_EQ(b, c.boolValue);
    std::string expected;
    if (!c.intOk) {
      expected += line("Failed to get an int value for property: k\n");
    }
    if (!c.boolOk) {
      expected += line("Failed to get a bool value for property: k\n");
    }
    EXPECT_EQ(log(), before + expected);
  }
}

TEST_F(TOVClientTest, GrowingReadReplacesATooSmallBuffer) {
  const std::string value(199, 'g');  // needs 200 bytes
  ASSERT_EQ(tov_config_set_str("k", value.c_str(), true), 1);
  char* buffer = new char[64];
  // Kept for comparing addresses only; the memory is gone once the client has grown the buffer.
  char* const first = buffer;
  int size = 64;
  // The first buffer is released by the client; the sanitizer build
  // reports it if it is not, or if it is released twice.
  EXPECT_EQ(m_client.getProperty("k", &buffer, size), 0);
  std::unique_ptr<char[]> owner(buffer);
  EXPECT_NE(buffer, first);
  EXPECT_EQ(size, 200);
  EXPECT_EQ(std::string(buffer), value);
  // One call learns the size that is needed and a second fills the new buffer. Growing is normal
  // operation and logs nothing.
  EXPECT_EQ(tov_control_calls(TOV_FN_CONFIG_GET), 2);
  EXPECT_EQ(log(), "");
}

TEST_F(TOVClientTest, GrowingReadOf100Kilobytes) {
  std::string value(100 * 1024, '\0');
  for (size_t i = 0; i < value.size(); ++i) {
    // A repeating alphabet instead of one letter, so that a shifted or repeated block in the copy
    // shows up.
    value[i] = static_cast<char>('a' + i % 26);
  }
  ASSERT_EQ(tov_config_set_str("big", value.c_str(), true), 1);
  char* buffer = new char[64];
  int size = 64;
  EXPECT_EQ(m_client.getProperty("big", &buffer, size), 0);
  std::unique_ptr<char[]> owner(buffer);
  EXPECT_EQ(size, static_cast<int>(value.size()) + 1);
  EXPECT_EQ(std::string(buffer), value);
}

TEST_F(TOVClientTest, GrowingReadTooSmallTwiceThrowsAndTheCallerOwnsTheSecondBuffer) {
  ASSERT_EQ(tov_config_set_str("k", "v", true), 1);
  // Replies are used in order, one per tov_config_get. The first makes the client go from 64 to
  // 200 bytes; the second makes it throw instead of growing to 300.
  tov_control_config_get_reply(TOV_ERROR_MAXCNT_SIZE, 200);
  tov_control_config_get_reply(TOV_ERROR_MAXCNT_SIZE, 300);
  char* buffer = new char[64];
  char* const first = buffer;
  int size = 64;
  std::string thrown;
  try {
    m_client.getProperty("k", &buffer, size);
  } catch (const char* text) {
    thrown = text;
  }
  // The client has already released the first buffer and stored the new one in the caller's
  // pointer before throwing, so this is what has to be freed.
  std::unique_ptr<char[]> owner(buffer);
  EXPECT_EQ(thrown, "Unable to retrieve property");
  EXPECT_NE(buffer, first);
  // The size the caller holds is the buffer's, not the store's second figure.
  EXPECT_EQ(size, 200);
  buffer[199] = 'x';  // the second buffer has the 200 bytes first named
  EXPECT_EQ(log(), line("The call to tov_config_get for property k returned "
                        "TOV_ERROR_MAXCNT_SIZE twice even though a new buffer of the specified "
                        "size was allocated."));
}

// A caller that catches the thrown text and retries with the same buffer
// and size must not let the store write past it (AddressSanitizer).
TEST_F(TOVClientTest, GrowingReadRetriedAfterItThrewStaysInsideTheBuffer) {
  const std::string value(250, 'v');
  ASSERT_EQ(tov_config_set_str("k", value.c_str(), true), 1);
  // Both replies are used up by the call that throws, so the retry meets the real value, which
  // needs 251 bytes.
  tov_control_config_get_reply(TOV_ERROR_MAXCNT_SIZE, 200);
  tov_control_config_get_reply(TOV_ERROR_MAXCNT_SIZE, 300);
  char* buffer = new char[64];
  int size = 64;
  EXPECT_THROW(m_client.getProperty("k", &buffer, size), const char*);
  // The retry starts with 200 bytes and grows to 251. Had the first call left 300 in size, the
  // store would have taken the 200-byte buffer as large enough for all 251.
  EXPECT_EQ(m_client.getProperty("k", &buffer, size), 0);
  std::unique_ptr<char[]> owner(buffer);
  EXPECT_EQ(std::string(buffer), value);
  EXPECT_EQ(size, 251);
}

TEST_F(TOVClientTest, GrowingReadWithoutAValue) {
  char* buffer = new char[16];
  // With no value there is no growth, so the pointer can be owned from the start and compared
  // after the call.
  std::unique_ptr<char[]> owner(buffer);
  std::strcpy(buffer, "old");
  int size = 16;
  EXPECT_EQ(m_client.getProperty("missing", &buffer, size), -1);
  EXPECT_EQ(buffer, owner.get());
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(size, 16);
  EXPECT_EQ(log(), line("Property value not found for missing\n"));
}

// Whatever size the store reports, no byte outside the buffer is touched
// and the size handed back fits the buffer the caller then holds.
TEST_F(TOVClientTest, GrowingReadStaysInsideTheBufferWhateverSizeTheStoreReports) {
  ASSERT_EQ(tov_config_set_str("k", "value", true), 1);
  struct Case {
    int result;
    int reported;
    int expectedResult;
    const char* text;
  };
  // A reported size is trusted only within the buffer's 8 bytes: 1000 leaves "value" whole, 3 cuts
  // it to "va" plus the terminator, and 0 or less gives an empty text. A "too small" reply with a
  // size below 1 is returned as it is, without a new buffer.
  const Case cases[] = {
      {0, 0, 0, ""},
      {0, -5, 0, ""},
      {0, 1000, 0, "value"},
      {0, 3, 0, "va"},
      {TOV_ERROR_MAXCNT_SIZE, 0, TOV_ERROR_MAXCNT_SIZE, ""},
      {TOV_ERROR_MAXCNT_SIZE, -1, TOV_ERROR_MAXCNT_SIZE, ""},
      {-4, 1000, -4, ""},
      {-4, -3, -4, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("result " + std::to_string(c.result) + " size " + std::to_string(c.reported));
    // Clears scripted replies but keeps the stored "k", which is written once before the loop.
    tov_control_reset();
    tov_control_config_get_reply(c.result, c.reported);
    const int capacity = 8;
    char* buffer = new char[capacity];
    // No terminator anywhere, so the strnlen check below gives 8 and fails unless the client
    // writes one itself.
    std::memset(buffer, '#', capacity);
    char* const given = buffer;
    int size = capacity;
    EXPECT_EQ(m_client.getProperty("k", &buffer, size), c.expectedResult);
    std::unique_ptr<char[]> owner(buffer);
    EXPECT_EQ(buffer, given) << "no growth to a size below 1";
    EXPECT_GE(size, 1);
    EXPECT_LE(size, capacity);
    EXPECT_LT(strnlen(buffer, capacity), static_cast<size_t>(capacity));
    EXPECT_EQ(std::string(buffer), c.text);
  }
}

TEST_F(TOVClientTest, EncryptedReadPadsWithZeroBytesTo255) {
  ASSERT_EQ(tov_config_set_str_crypt("pw", "short secret", true, 1), 1);
  std::vector<char> value(300, '#');
  EXPECT_EQ(m_client.getPropertyCrypt("pw", value.data()), 1);
  EXPECT_EQ(std::string(value.data()), "short secret");
  // The text has 12 characters, so the other 243 of the 255 bytes must be zero. The length is
  // passed explicitly because a string built from the pointer alone would stop at the first zero.
  EXPECT_EQ(std::string(value.data() + 12, 255 - 12), std::string(255 - 12, '\0'));
  EXPECT_EQ(value[255], '#') << "exactly 255 bytes are written";
  EXPECT_EQ(log(), "");
}

TEST_F(TOVClientTest, EncryptedReadOfTheLongestSecret) {
  const std::string secret(254, 's');
  ASSERT_EQ(tov_config_set_str_crypt("pw", secret.c_str(), true, 1), 1);
  // 254 characters and the terminator use up the 255 bytes, which leaves one byte behind them as a
  // canary.
  std::vector<char> value(256, '#');
  EXPECT_EQ(m_client.getPropertyCrypt("pw", value.data()), 1);
  EXPECT_EQ(std::string(value.data()), secret);
  EXPECT_EQ(value[255], '#');
}

TEST_F(TOVClientTest, FailedEncryptedReadEmptiesTheValue) {
  // Stored without encryption, so the encrypted read has to fail on it just as it does on a
  // missing value.
  ASSERT_EQ(tov_config_set_str("plain", "not sealed", true), 1);
  for (const char* name : {"missing", "plain"}) {
    SCOPED_TRACE(name);
    char value[255];
    std::memset(value, '#', sizeof value);
    EXPECT_EQ(m_client.getPropertyCrypt(name, value), 0);
    EXPECT_EQ(value[0], '\0');
  }
  EXPECT_EQ(log(), line("Failed to get a value for property: missing\n") +
                       line("Failed to get a value for property: plain\n"));
}

}  // namespace
