// Values of the stand-in store. Every value is kept as its text (typed
// setters write the decimal text, booleans "0"/"1"), so typed getters read
// what the typed setters wrote and what a defaults file gave as text.
// Encrypted values are kept sealed and only the *_crypt functions reach them.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/tov/faults.h"
#include "platform/tov/secret.h"
#include "platform/tov/store.h"
#include "platform/tov/tov_api.h"

namespace tovstore {
namespace {

// These numbers are written to the kind column, so changing them would make stored rows read as
// the wrong kind.
enum Kind { kPlain = 0, kSealed = 1 };

// The text getters get no buffer size; these are the sizes their callers
// pass, less the terminating NUL.
const size_t kTextMax = 64;
// With the NUL, a caller's buffer needs 65 bytes for plain text and 255 for a secret.
const size_t kSecretMax = 254;

// Fetches a row of either kind. A missing row and an SQLite error both give false and leave kind
// and value untouched.
bool lookup(const Session& session, const char* name, int& kind, std::string& value) {
  Statement statement = session.prepare("SELECT kind, value FROM config WHERE name = ?1");
  if (!statement || sqlite3_bind_text(statement.get(), 1, name, -1, SQLITE_STATIC) != SQLITE_OK ||
      sqlite3_step(statement.get()) != SQLITE_ROW) {
    return false;
  }
  kind = sqlite3_column_int(statement.get(), 0);
  // The pointer belongs to the statement, so the bytes are copied before it goes. SQLite returns
  // null for an empty blob, which the assign below turns into empty text.
  const void* bytes = sqlite3_column_blob(statement.get(), 1);
  int length = sqlite3_column_bytes(statement.get(), 1);
  value.assign(static_cast<const char*>(bytes), bytes != nullptr ? static_cast<size_t>(length) : 0);
  return true;
}

// A sealed value counts as not found, so the plain getters report no value for it.
bool lookupPlain(const char* name, std::string& value) {
  Session session;
  int kind = kPlain;
  return session.db() != nullptr && lookup(session, name, kind, value) && kind == kPlain;
}

// Names the file, the key and SQLite's reason; never the value, which may
// be a secret.
void reportWriteFailure(const Session& session, const char* name, const std::string& why) {
  std::fprintf(stderr, "tov: cannot write %s to the store %s: %s\n", name,
               session.path().empty() ? "(in memory)" : session.path().c_str(), why.c_str());
}

bool save(const Session& session, const char* name, Kind kind, const void* bytes, size_t length) {
  // On a clash of names the row is replaced whole, kind included: a plain set over a sealed value
  // leaves a plain one, and the reverse.
  Statement statement =
      session.prepare("INSERT OR REPLACE INTO config(name, kind, value) VALUES(?1, ?2, ?3)");
  // An empty value is bound from "" because a null pointer would bind SQL NULL instead of an empty
  // blob. SQLITE_STATIC means SQLite does not copy, so name and bytes must stay valid until the
  // statement is finished.
  const bool ok = statement &&
                  sqlite3_bind_text(statement.get(), 1, name, -1, SQLITE_STATIC) == SQLITE_OK &&
                  sqlite3_bind_int(statement.get(), 2, kind) == SQLITE_OK &&
                  sqlite3_bind_blob(statement.get(), 3, length > 0 ? bytes : "",
                                    static_cast<int>(length), SQLITE_STATIC) == SQLITE_OK &&
                  sqlite3_step(statement.get()) == SQLITE_DONE;
  if (!ok) {
    reportWriteFailure(session, name, session.writeFailure());
  }
  return ok;
}

bool savePlain(const char* name, const std::string& text) {
  Session session;
  return save(session, name, kPlain, text.data(), text.size());
}

// Whole text as a decimal int: optional sign, digits, nothing else.
bool parseInt(const std::string& text, int& value) {
  const char* begin = text.c_str();
  const char* digits = (*begin == '-' || *begin == '+') ? begin + 1 : begin;
  // strtol would skip leading blanks, so the first digit is checked here: "+7" passes, " 7" and "+
  // 7" do not.
  if (*digits < '0' || *digits > '9') {
    return false;
  }
  char* end = nullptr;
  errno = 0;
  long parsed = std::strtol(begin, &end, 10);
  // errno catches overflow of long, and the INT limits catch 2147483648 where long is wider than
  // int. Comparing end with the size refuses text with an embedded NUL, where strtol stops early
  // at what looks like the end.
  if (errno != 0 || *end != '\0' || end != begin + text.size() || parsed < INT_MIN ||
      parsed > INT_MAX) {
    return false;
  }
  value = static_cast<int>(parsed);
  return true;
}

}  // namespace
}  // namespace tovstore

using namespace tovstore;

extern "C" {

int tov_init(const char* name, int init_arg, int flag) {
  // Recorded before the fault check, so a call that is made to fail is still on record; the
  // setters keep the same order.
  recordCall(TOV_FN_INIT, name, init_arg, flag);
  int failed = 0;
  if (injectFault(TOV_FN_INIT, failed)) {
    return failed;
  }
  Session session;
  return session.db() != nullptr ? 1 : 0;
}

// Returns 0 on success, unlike the other functions here, which return 1. On entry *size is the
// room in buffer; on success or a too small buffer it becomes the bytes needed, NUL included.
int tov_config_get(const char* name, char* buffer, int* size) {
  int failed = 0;
  if (injectFault(TOV_FN_CONFIG_GET, failed)) {
    return failed;
  }
  if (name == nullptr || size == nullptr) {
    return -1;
  }
  // A null buffer or a size below 1 counts as no room, which makes the call a size query: for
  // "443" it sets *size to 4 and returns TOV_ERROR_MAXCNT_SIZE, and a second call with 4 bytes
  // succeeds.
  int room = (buffer != nullptr && *size > 0) ? *size : 0;
  std::string value;
  bool found = lookupPlain(name, value);
  ConfigGetReply reply{};
  // A prepared reply decides the result and *size, even for a name that was not found. Text is
  // copied only for result 0 and is cut to fit: "12345" with room for 4 gives "123".
  if (takeConfigGetReply(reply)) {
    if (reply.result == 0 && room > 0) {
      size_t copied = std::min(value.size(), static_cast<size_t>(room) - 1);
      std::memcpy(buffer, value.data(), copied);
      buffer[copied] = '\0';
    }
    *size = reply.size;
    return reply.result;
  }
  if (!found) {
    return -1;
  }
  // Keeps the + 1 below from overflowing: the longest length let through is INT_MAX - 1.
  if (value.size() >= static_cast<size_t>(INT_MAX)) {
    return -1;
  }
  int needed = static_cast<int>(value.size()) + 1;
  if (room < needed) {
    *size = needed;
    return TOV_ERROR_MAXCNT_SIZE;
  }
  std::memcpy(buffer, value.c_str(), static_cast<size_t>(needed));
  *size = needed;
  return 0;
}

int tov_config_get_str(const char* name, char* buffer) {
  int failed = 0;
  if (injectFault(TOV_FN_CONFIG_GET_STR, failed)) {
    return failed;
  }
  std::string value;
  // Text over the limit is refused, not cut, and buffer stays untouched; 64 characters still pass
  // and fill 65 bytes.
  if (name == nullptr || buffer == nullptr || !lookupPlain(name, value) ||
      value.size() > kTextMax) {
    return 0;
  }
  std::memcpy(buffer, value.c_str(), value.size() + 1);
  return 1;
}

int tov_config_get_int(const char* name, int* value) {
  int failed = 0;
  if (injectFault(TOV_FN_CONFIG_GET_INT, failed)) {
    return failed;
  }
  std::string text;
  int parsed = 0;
  // Parsing goes to a local first, so *value is unchanged on failure, for example when the stored
  // text is "80a".
  if (name == nullptr || value == nullptr || !lookupPlain(name, text) || !parseInt(text, parsed)) {
    return 0;
  }
  *value = parsed;
  return 1;
}

int tov_config_get_bool(const char* name, bool* value) {
  int failed = 0;
  if (injectFault(TOV_FN_CONFIG_GET_BOOL, failed)) {
    return failed;
  }
  std::string text;
  // The return value tells whether a boolean was read, *value which one. Only the exact texts "0"
  // and "1" count, so a stored integer 1 reads as true, while "true" or "01" returns 0.
  if (name == nullptr || value == nullptr || !lookupPlain(name, text) ||
      (text != "0" && text != "1")) {
    return 0;
  }
  *value = text == "1";
  return 1;
}

int tov_config_get_str_crypt(const char* name, char* buffer) {
  int failed = 0;
  if (injectFault(TOV_FN_CONFIG_GET_STR_CRYPT, failed)) {
    return failed;
  }
  if (name == nullptr || buffer == nullptr) {
    return 0;
  }
  Session session;
  int kind = kPlain;
  std::string sealed;
  const unsigned char* key = nullptr;
  // A plain value under this name is refused too. The key is asked for only after a sealed row is
  // found, so an unknown name returns 0 without the message about a missing key.
  if (session.db() == nullptr || !lookup(session, name, kind, sealed) || kind != kSealed) {
    return 0;
  }
  if ((key = session.key()) == nullptr) {
    std::fprintf(stderr, "tov: cannot open the sealed value %s: no key for sealed values\n", name);
    return 0;
  }
  std::string text;
  bool opened =
      unseal(key, name, reinterpret_cast<const unsigned char*>(sealed.data()), sealed.size(), text);
  if (!opened) {
    std::fprintf(stderr, "tov: the sealed value %s does not open with the key in %s\n", name,
                 keyFilePath(session.path()).c_str());
  }
  // Text with an embedded NUL is refused because a C caller would see only the part before it: for
  // "ab", NUL, "c" strlen gives 2 but the size is 4.
  bool ok = opened && text.size() <= kSecretMax && std::strlen(text.c_str()) == text.size();
  if (ok) {
    std::memcpy(buffer, text.c_str(), text.size() + 1);
  }
  // Must come after the copy and run whether or not the value was accepted; a return placed
  // between unseal and this line would leave the secret in memory.
  wipe(text);
  return ok ? 1 : 0;
}

int tov_config_set_str(const char* name, const char* value, bool store) {
  // The number recorded is 0, so the text itself is not passed on. store goes to the record only;
  // the value is saved whatever it says.
  recordCall(TOV_FN_CONFIG_SET_STR, name, 0, store);
  int failed = 0;
  if (injectFault(TOV_FN_CONFIG_SET_STR, failed)) {
    return failed;
  }
  if (name == nullptr || value == nullptr) {
    return 0;
  }
  // Length is not limited here: text over 64 bytes is saved, but then only tov_config_get can read
  // it, not tov_config_get_str.
  return savePlain(name, value) ? 1 : 0;
}

int tov_config_set_int(const char* name, int value, bool store) {
  recordCall(TOV_FN_CONFIG_SET_INT, name, value, store);
  int failed = 0;
  if (injectFault(TOV_FN_CONFIG_SET_INT, failed)) {
    return failed;
  }
  if (name == nullptr) {
    return 0;
  }
  // parseInt accepts every text written here, INT_MIN included, so each int reads back unchanged.
  return savePlain(name, std::to_string(value)) ? 1 : 0;
}

int tov_config_set_bool(const char* name, bool value, bool store) {
  recordCall(TOV_FN_CONFIG_SET_BOOL, name, value, store);
  int failed = 0;
  if (injectFault(TOV_FN_CONFIG_SET_BOOL, failed)) {
    return failed;
  }
  if (name == nullptr) {
    return 0;
  }
  return savePlain(name, value ? "1" : "0") ? 1 : 0;
}

int tov_config_set_str_crypt(const char* name, const char* value, bool store, int flag) {
  // flag is recorded in the number's place and has no other use here; the secret is not passed on.
  recordCall(TOV_FN_CONFIG_SET_STR_CRYPT, name, flag, store);
  int failed = 0;
  if (injectFault(TOV_FN_CONFIG_SET_STR_CRYPT, failed)) {
    return failed;
  }
  if (name == nullptr || value == nullptr) {
    return 0;
  }
  Session session;
  // A secret the getter could never hand back is refused.
  if (std::strlen(value) > kSecretMax) {
    reportWriteFailure(session, name, "a sealed value is at most 254 bytes");
    return 0;
  }
  const unsigned char* key = session.key();
  if (key == nullptr) {
    // Sealing under a key nobody else holds would lose the secret.
    reportWriteFailure(session, name, "no key for sealed values");
    return 0;
  }
  // The length comes from strlen, so the sealed text has no embedded NUL and passes the getter's
  // check. The name given here must be given to unseal again.
  std::vector<unsigned char> sealed = seal(key, name, value, std::strlen(value));
  return save(session, name, kSealed, sealed.data(), sealed.size()) ? 1 : 0;
}

}  // extern "C"
