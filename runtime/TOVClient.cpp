/*
 * Puts argument checks, logging and buffer handling in front of the tov C calls. The typed setters
 * first read the current value through the matching getter and go to the store only when it is
 * missing or different; the text setter uses the growing read, which may replace its buffer.
 * Result conventions differ: the growing read and callFunction answer 0 for success, the other int
 * getters 1. Only initialize() looks at m_bInitialized, so the order of initialize() before reads
 * and writes is left to the caller.
 */
#include "runtime/TOVClient.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/tov/tov.h"
#include "runtime/ComponentLogLinks.h"

namespace {

// Room the store's encrypted getter may fill; it gets no size.
const size_t kCryptSize = 255;
// First guess for the current value in the text setter.
const int kOldValueSize = 64;
// Milliseconds the store may take for a remote call.
const int kCallTimeout = 30000;

struct EventToRegister {
  const char* event;
  const char* consoleLine;  // null: no console line on failure
  // Carries its own line feed, whereas consoleLine gets one from the printf in initialize().
  const char* logText;
};

// The texts are as the log readers know them, row 8 naming the snmp event
// by its old name.
const EventToRegister kEvents[] = {
    {"event_certificate_updated", nullptr,
     "TOVClient:  failed to register event_certificate_updated!!!\n"},
    {"gui_event_config_changed", "TOVClient:  failed to register gui_event_config_changed!!!",
     "TOVClient:  failed to register gui_event_config_changed!!!\n"},
    {"event_xmlapi_config_changed", "TOVClient: failed to register event_xmlapi_config_changed!",
     "TOVClient: failed to register event_xmlapi_config_changed!\n"},
    {"event_redfish_config_changed", "TOVClient: failed to register event_redfish_config_changed!",
     "TOVClient: failed to register event_redfish_config_changed!\n"},
    {"pm_event_telnet_config_changed",
     "TOVClient:  failed to register pm_event_telnet_config_changed!!!",
     "TOVClient:  failed to register pm_event_telnet_config_changed!!!\n"},
    {"vodrel_event_config_changed", "TOVClient:  failed to register vodrel_event_config_changed!!!",
     "TOVClient:  failed to register vodrel_event_config_changed!!!\n"},
    {"alert_event_ntp_config_changed",
     "TOVClient:  failed to register alert_event_ntp_config_changed!!!",
     "TOVClient:  failed to register alert_event_ntp_config_changed!!!\n"},
    {"alert_event_snmp_config_changed",
     "TOVClient:  failed to register pm_event_snmp_config_changed!!!",
     "TOVClient:  failed to register pm_event_snmp_config_changed!!!\n"},
    {"pm_event_asra_config_changed",
     "TOVClient:  failed to register pm_event_asra_config_changed!!!",
     "TOVClient:  failed to register pm_event_asra_config_changed!!!\n"},
};

// Releases the text setter's buffer on every way out, the one the growing
// read put in its place included.
class ArrayHolder {
 public:
  // Takes ownership; the array must come from new[] or be null.
  explicit ArrayHolder(char* array) : m_array(array) {}
  ArrayHolder(const ArrayHolder&) = delete;
  ArrayHolder& operator=(const ArrayHolder&) = delete;
  ~ArrayHolder() { delete[] m_array; }
  // A reference to the pointer itself, so that getProperty can free the array and store another
  // one here; the destructor then frees whichever is current.
  char*& get() { return m_array; }

 private:
  char* m_array;
};

// A secret must not linger on the stack after the call.
void wipe(char* buffer, size_t size) {
  // A plain memset on a buffer that is not read again may be dropped by the optimizer;
  // explicit_bzero is not.
  explicit_bzero(buffer, size);
}

// A store that refuses a write answers 0; the caller must not hear true.
bool written(AComponentLog& log, int storeResult, const char* name) {
  if (storeResult == 0) {
    log.logError("TOVClient::%s()  Failed to set a value for property: %s\n", "setProperty", name);
    return false;
  }
  return true;
}

}  // namespace

// Copies the name, so the caller may reuse or free its own. A null name is accepted: m_name stays
// null and goes to tov_init that way.
TOVClient::TOVClient(char* name, int initArg)
    : m_bInitialized(false), m_name(nullptr), m_initArg(initArg), m_log("TOVClient") {
  if (name != nullptr) {
    m_name = new char[std::strlen(name) + 1];
    std::strcpy(m_name, name);
  } else {
    m_log.logInfo("TOVClient::%s()  name is NULL\n", "TOVClient");
  }
}

TOVClient::~TOVClient() {
  // The parent would otherwise keep a reference to the destroyed log.
  componentloglinks::release(this, m_log);
  // The name is null when the constructor got none, and delete[] then does nothing.
  delete[] m_name;
}

// Returns 1 on each path; success shows only in m_bInitialized and the log.
int TOVClient::initialize() {
  m_log.logTrace("Calling tov_init\n");
  bool ready = true;
  // Once m_bInitialized is set, a further call skips tov_init but still goes through the event
  // table.
  if (!m_bInitialized && !tov_init(m_name, m_initArg, 1)) {
    m_log.logInfo("TOVClient:  failed to initialize TOV!!!\n");
    ready = false;
  }
  if (ready) {
    bool all = true;
    for (const EventToRegister& entry : kEvents) {
      if (tov_event_register(entry.event) == 0) {
        if (entry.consoleLine != nullptr) {
          std::printf("%s\n", entry.consoleLine);
          std::fflush(stdout);
        }
        // The text is an argument, not the format, so a percent sign in a table row would be
        // printed as it stands.
        m_log.logInfo("%s", entry.logText);
        all = false;
        // The first refused event ends the loop: later rows are not registered and m_bInitialized
        // stays false, so the next call begins with tov_init again.
        break;
      }
    }
    if (all) {
      m_bInitialized = true;
    }
  }
  m_log.logTrace("  TOV initialization done.\n");
  return 1;
}

// True means that a path was given and handed to the store; the outcome of reading the file is not
// part of the result.
bool TOVClient::ConfigFromFile(char* path) {
  if (path == nullptr) {
    m_log.logInfo("TOVClient::%s() Empty configuration file name\n", "ConfigFromFile");
    return false;
  }
  tov_init_config_from_file(path, 1);
  return true;
}

void TOVClient::setLog(ALog& sink) {
  m_log.setBaseLog(sink);
}

void TOVClient::setLog(AComponentLog& parent) {
  // The log stands in one parent's list at a time, so the destructor can
  // take it out of every list it is in.
  componentloglinks::hang(this, m_log, parent);
}

// Returns 1 or 0. The store gets no buffer size, so the caller must provide room for the longest
// value the property can have. The null check on value comes first because the later failure paths
// write an empty text into it.
int TOVClient::getProperty(const char* name, char* value) {
  if (value == nullptr) {
    m_log.logError("TOVClient::%s()  value is NULL.\n", "getProperty");
    return 0;
  }
  if (name == nullptr) {
    m_log.logError("TOVClient::%s()  name is NULL.\n", "getProperty");
    value[0] = '\0';
    return 0;
  }
  if (!tov_config_get_str(name, value)) {
    m_log.logInfo("Failed to get a value for property: %s\n", name);
    value[0] = '\0';
    return 0;
  }
  return 1;
}

// A failed read sets value to 0, which is also a possible stored number; only the return value
// tells the two apart.
bool TOVClient::getProperty(const char* name, int& value) {
  if (name == nullptr) {
    m_log.logError("TOVClient::%s()  name is NULL.\n", "getProperty");
    value = 0;
    return false;
  }
  if (!tov_config_get_int(name, &value)) {
    m_log.logInfo("Failed to get an int value for property: %s\n", name);
    value = 0;
    return false;
  }
  return true;
}

bool TOVClient::getProperty(const char* name, bool& value) {
  if (name == nullptr) {
    m_log.logError("TOVClient::%s()  name is NULL.\n", "getProperty");
    value = false;
    return false;
  }
  if (!tov_config_get_bool(name, &value)) {
    m_log.logInfo("Failed to get a bool value for property: %s\n", name);
    value = false;
    return false;
  }
  return true;
}

// Reads a value of any length. On entry *value must be a new[] array of size bytes; on return it
// may be a different, larger one, which the caller must free with delete[]. Returns 0, -3 for a
// null argument, or the store's error code. For "hello" and a size of 2, the first read reports
// too little room, the array is replaced by one of the size the store asked for, and the second
// read fills it.
int TOVClient::getProperty(const char* name, char** value, int& size) {
  if (value == nullptr || *value == nullptr) {
    m_log.logError("TOVClient::%s()  value or *value is NULL.\n", "getProperty");
    return -3;
  }
  // What the buffer really holds; the store's sizes are checked against it
  // before any byte is written.
  int capacity = size > 0 ? size : 0;
  if (name == nullptr) {
    m_log.logError("TOVClient::%s()  name is NULL.\n", "getProperty");
    if (capacity > 0) {
      (*value)[0] = '\0';
    }
    return -3;
  }
  int result = tov_config_get(name, *value, &size);
  // Without a positive size from the store there is nothing to allocate by, and the error is
  // handled below like the others.
  if (result == TOV_ERROR_MAXCNT_SIZE && size > 0) {
    // The caller's pointer is null while the new array is allocated: should new throw, the caller
    // holds null instead of freed memory, and a delete[] on its side, as in ArrayHolder, does no
    // harm.
    char* old = *value;
    *value = nullptr;
    delete[] old;
    *value = new char[size];
    capacity = size;
    result = tov_config_get(name, *value, &size);
    if (result == TOV_ERROR_MAXCNT_SIZE) {
      // A caller that catches and retries with this buffer must not be
      // told it is larger than it is.
      size = capacity;
      m_log.logError(
          "The call to tov_config_get for property %s returned TOV_ERROR_MAXCNT_SIZE twice even "
          "though a new buffer of the specified size was allocated.",
          name);
      // Throws a const char*, not an Exception, so a handler for Exception does not catch it. The
      // caller still owns the larger array.
      throw "Unable to retrieve property";
    }
  }
  if (result != 0) {
    m_log.logInfo("Property value not found for %s\n", name);
    // A size that no longer fits the buffer would mislead the caller.
    if (size < 1 || size > capacity) {
      size = capacity;
    }
    if (capacity > 0) {
      (*value)[0] = '\0';
    }
    // The store's own code goes back to the caller, with an empty text in the buffer if it has any
    // room.
    return result;
  }
  if (size > capacity) {
    // For example, a reported 70 with a capacity of 64 becomes 64, and the NUL below lands at
    // index 63.
    size = capacity;  // the value is cut at the end of the buffer
  } else if (size < 1) {
    size = capacity > 0 ? 1 : 0;  // taken as the empty text
    if (capacity > 0) {
      (*value)[0] = '\0';
    }
  }
  // The size counts the terminator: with 6 for "hello", index 5 is set to NUL. A size of 0 means a
  // buffer without room, where nothing may be written.
  if (size > 0) {
    (*value)[size - 1] = '\0';
  }
  return 0;
}

// Reads into a local buffer of the size the store may fill, then copies. Returns 1 or 0; on
// failure a non-null value is set to the empty text.
int TOVClient::getPropertyCrypt(const char* name, char* value) {
  if (value == nullptr) {
    m_log.logError("TOVClient::%s()  value is NULL.\n", "getPropertyCrypt");
    return 0;
  }
  if (name == nullptr) {
    m_log.logError("TOVClient::%s()  name is NULL.\n", "getPropertyCrypt");
    value[0] = '\0';
    return 0;
  }
  char secret[kCryptSize] = {};
  bool ok = tov_config_get_str_crypt(name, secret) != 0;
  if (ok) {
    secret[kCryptSize - 1] = '\0';
    // strncpy pads with NULs up to the full count, so the caller's buffer must have 255 bytes even
    // for a short secret. The text has at most 254 characters, since the last byte was just set to
    // NUL.
    std::strncpy(value, secret, kCryptSize);
  } else {
    m_log.logInfo("Failed to get a value for property: %s\n", name);
    value[0] = '\0';
  }
  // Both branches meet here, so the secret is cleared whether or not the read succeeded.
  wipe(secret, sizeof secret);
  return ok ? 1 : 0;
}

// False has three causes: a null name, an unchanged value, or a refusal by the store. The first
// and last are logged as errors; an unchanged value is not.
bool TOVClient::setProperty(const char* name, int value, bool flag) {
  if (name == nullptr) {
    m_log.logError("TOVClient::%s()  name is NULL.\n", "setProperty");
    return false;
  }
  int current = 0;
  // The read must have succeeded for the comparison to count. A missing property leaves current at
  // 0, and writing 0 for the first time would otherwise pass for unchanged.
  if (getProperty(name, current) && current == value) {
    return false;
  }
  return written(m_log, tov_config_set_int(name, value, flag), name);
}

bool TOVClient::setProperty(const char* name, bool value, bool flag) {
  if (name == nullptr) {
    m_log.logError("TOVClient::%s()  name is NULL.\n", "setProperty");
    return false;
  }
  bool current = false;
  // As with numbers, a missing property reads as false, so the getter's result decides whether a
  // first false is written.
  if (getProperty(name, current) && current == value) {
    return false;
  }
  return written(m_log, tov_config_set_bool(name, value, flag), name);
}

bool TOVClient::setProperty(const char* name, char* value, bool flag) {
  // The cast selects the const char* overload; without it the call would pick this same method and
  // recurse without end.
  return setProperty(name, static_cast<const char*>(value), flag);
}

// Unlike the number and bool setters, this one does not compare texts: writing a text equal to the
// stored one still goes to the store.
bool TOVClient::setProperty(const char* name, const char* value, bool flag) {
  if (name == nullptr || value == nullptr) {
    m_log.logError("TOVClient::%s()  Either name or value is NULL.\n", "setProperty");
    return false;
  }
  // The nothrow form answers null when memory runs out, which the check below turns into a logged
  // false.
  ArrayHolder oldValue(new (std::nothrow) char[kOldValueSize]);
  if (oldValue.get() == nullptr) {
    m_log.logError("TOVClient::%s()  Failed to allocate memory for oldValue.\n", "setProperty");
    return false;
  }
  int size = kOldValueSize;
  // May swap the holder's array for a larger one, and may leave by exception; the holder frees the
  // current array either way.
  int result = getProperty(name, &oldValue.get(), size);
  // Only "no value" and an empty new text count as unchanged.
  if (result != 0 && value[0] == '\0') {
    return false;
  }
  return written(m_log, tov_config_set_str(name, value, flag), name);
}

bool TOVClient::setProperty(const char* name, std::nullptr_t, bool flag) {
  // A null constant fits both pointer overloads equally well; this one settles the choice and
  // leads to the null check, which logs and returns false.
  return setProperty(name, static_cast<const char*>(nullptr), flag);
}

bool TOVClient::setPropertyCrypt(const char* name, char* value, bool flag) {
  return setPropertyCrypt(name, static_cast<const char*>(value), flag);
}

// An unchanged secret gives true here, whereas setProperty gives false for an unchanged number or
// bool.
bool TOVClient::setPropertyCrypt(const char* name, const char* value, bool flag) {
  if (name == nullptr || value == nullptr) {
    m_log.logError("TOVClient::%s()  Either name or value is NULL.\n", "setPropertyCrypt");
    return false;
  }
  char current[kCryptSize] = {};
  tov_config_get_str_crypt(name, current);
  // strncmp stops after 255 bytes, so a value of 300 characters could match on its first 255
  // alone; the length test keeps such a value from counting as unchanged.
  bool same = std::strncmp(value, current, kCryptSize) == 0 && std::strlen(value) < kCryptSize;
  // Cleared before the branch, so that neither return leaves the stored secret behind.
  wipe(current, sizeof current);
  if (same) {
    return true;
  }
  if (!tov_config_set_str_crypt(name, value, flag, 1)) {
    m_log.logError("TOVClient::%s()  Failed to get a value for property: %s\n", "setPropertyCrypt",
                   name);
    return false;
  }
  return true;
}

bool TOVClient::setPropertyCrypt(const char* name, std::nullptr_t, bool flag) {
  return setPropertyCrypt(name, static_cast<const char*>(nullptr), flag);
}

// Runs a registered function by name. Returns -3 for a null name, otherwise the store's result,
// with 0 for success. receivedSize is written only on success and keeps the caller's value on
// failure.
int TOVClient::callFunction(const char* name, int size, void* data, int maxReceiveSize,
                            int& receivedSize, void* receiveBuffer) {
  if (name == nullptr) {
    m_log.logError("TOVClient::%s()  name is NULL.\n", "callFunction");
    return -3;
  }
  std::printf("name: %s   size: %i   maxReceiveSize: %i\n", name, size, maxReceiveSize);
  std::fflush(stdout);
  m_log.logInfo("TOVClient: invoking function %s\n", name);
  // size goes in as the length of data and comes back as the length of the reply. It is this
  // method's own copy, so the caller's argument does not change.
  int result = tov_function_execute_with_timeout_setting(name, &size, data, maxReceiveSize,
                                                         receiveBuffer, kCallTimeout);
  if (result == 0) {
    receivedSize = size;
  } else if (result == -8) {
    m_log.logInfo("TOVClient: function call failed, rpc failure.\n");
  } else if (result == TOV_ERROR_MAXCNT_SIZE) {
    m_log.logInfo("TOVClient: function call failed, buffer too small.\n");
  } else {
    m_log.logInfo("TOVClient: function call failed, unknown errors.\n");
  }
  std::printf("name: %s   size: %i   maxReceiveSize: %i\n", name, size, maxReceiveSize);
  std::fflush(stdout);
  return result;
}

// func is the address of a function pointer, not the function itself. It is handed on unchanged,
// and the caller learns nothing about the outcome.
void TOVClient::registerCallback(char* name, int (**func)(int*, int, void*, void*)) {
  if (name == nullptr || func == nullptr) {
    m_log.logInfo("TOVClient::%s()  either name or func is NULL.\n", "registerCallback");
    return;
  }
  tov_function_register(name, func);
}

bool TOVClient::notifyEvent(const char* event, int value, void* data) {
  if (event == nullptr) {
    m_log.logInfo("TOVClient::%s()  event is NULL.\n", "notifyEvent");
    return false;
  }
  int delivered = tov_event_type_occurred(4, event, value, data);
  if (!delivered) {
    m_log.logInfo("TOVClient: notifyEvent failed.\n");
  }
  return delivered != 0;
}
