/*
 * Answers get and set requests for a fixed set of remote-presence settings by translating between
 * the client's property names and the store's keys and value forms. A get queues the matching
 * records, fills their values from the store and writes them to the connection's socket; a set
 * checks and queues the new values, writes them to the store and then announces the change. The
 * phases share m_queue and m_status, so initialize has to run before each request, or the records
 * of the last one would be processed again. Switching virtual media is the exception: it runs a
 * command during the set's first phase and bypasses the queue.
 */
#include "plugin/RpAgent.h"

#include <cstdio>
#include <cstring>

#include "low_power_usb_api/low_power_usb_api.h"
#include "platform/dataserver/ConnectionHandler.h"
#include "platform/dataserver/DataHandler.h"
#include "platform/dataserver/DataSocket.h"
#include "platform/dataserver/GUIDataServer.h"
#include "platform/dataserver/RequestToken.h"
#include "platform/dataserver/SecurityException.h"
#include "runtime/AInteger.h"
#include "runtime/NumberFormatException.h"
#include "runtime/TOVClient.h"
#include "systemsecure/systemsecure.h"

namespace {

// Type codes of the property records; the plug-in's own, since the host
// promises the codes, not names for them.
const int kTypeText = 1;
const int kTypeInteger = 2;
const int kTypeBoolean = 3;

struct Row {
  const char* name;
  const char* key;
  int type;
};

// Row order has no effect on lookups, since the records are kept in a map by name. The type
// decides how readRecord and writeRecord convert the value.
const Row kTable[] = {
    {"kvmEnabled", "vkvm_bool_enabled", kTypeBoolean},
    {"kvmMaxSessions", "rp_int_max_kvm_sessions", kTypeInteger},
    {"kvmPort", "rp_int_kelm_port", kTypeInteger},
    {"vmMaxSessions", "rp_int_max_vm_sessions", kTypeInteger},
    {"kvmEncEnabled", "rp_str_video_encrypt", kTypeText},
    {"vmEnabled", "vm_bool_enabled", kTypeBoolean},
    {"vmEncEnabled", "rp_str_media_encrypt", kTypeText},
    {"lowPowerUsbEnabled", "rp_bool_low_power_usb_enabled", kTypeBoolean},
};

// Bit of the connection's privilege mask that allows changing settings.
const int kChangeSettings = 2;
// The two codes share a number but are applied differently: a failed read is OR-ed in, turning the
// initial 1 into 3, while a rejected set replaces the status, leaving 2.
const int kStatusFailedRead = 2;
const int kStatusRejected = 2;
const int kTextBufferSize = 65;
const int kMinPort = 1;
const int kMaxPort = 65535;

// These must stay spelled as in the key column of kTable. They are compared with record keys as
// text, so a mismatch would silently skip the encryption mapping or the USB mode change.
const char kVideoEncryptKey[] = "rp_str_video_encrypt";
const char kMediaEncryptKey[] = "rp_str_media_encrypt";
const char kLowPowerUsbKey[] = "rp_bool_low_power_usb_enabled";
const char kChangeEvent[] = "gui_event_rp_config_changed";
const char kEnableMediaCommand[] = "/sbin/zelt_control svcenable --type rm";
const char kDisableMediaCommand[] = "/sbin/zelt_control svcdisable --type rm";

// The token list of `name`; null when the request carries no value for it
// (an empty list counts as no value: there is no first token to take).
const std::vector<RequestToken>* valuesOf(const TokenMap& tokens, const std::string& name) {
  auto it = tokens.find(name);
  if (it == tokens.end() || it->second.empty())
    return nullptr;
  // Points into the caller's map, so it is valid only while that map is unchanged.
  return &it->second;
}

}  // namespace

// Builds one record per table row. The map owns the records for the agent's whole life, which is
// why m_queue can hold plain pointers to them.
RpAgent::RpAgent(DataHandler* handler) : DataAgent("RpAgent", *handler) {
  for (const Row& row : kTable) {
    m_properties[row.name] = std::unique_ptr<PropertyInfo>(
        new PropertyInfo(row.name, row.key, row.type, 2, std::string(), std::string()));
  }
}

RpAgent::~RpAgent() {
  m_queue.clear();
}

TOVClient& RpAgent::client() {
  return m_handler.getConnectionHandler().getServer().getTOVClient();
}

const PropertyInfo* RpAgent::findProperty(const std::string& name) const {
  auto it = m_properties.find(name);
  return it == m_properties.end() ? nullptr : it->second.get();
}

const std::map<std::string, std::unique_ptr<PropertyInfo>>& RpAgent::getProperties() const {
  return m_properties;
}

const std::vector<PropertyInfo*>& RpAgent::getQueue() const {
  return m_queue;
}

// Resets the status and the queue only; the records keep the values of the previous request until
// a read or a set overwrites them.
void RpAgent::initialize() {
  m_log.print(AComponentLog::INFO, "Call to RpAgent::initialize()\n");
  m_status = 1;
  m_queue.clear();
}

// An unknown name also returns 1 but queues nothing, so it gets no line in the reply. A name asked
// for twice is queued, read and answered twice.
int RpAgent::preProcessGet(const std::string& name, const std::string&) {
  m_log.print(AComponentLog::TRACE, "RpAgent::preProcessGet for: %s\n", name.c_str());
  auto it = m_properties.find(name);
  if (it == m_properties.end())
    return 1;
  PropertyInfo* record = it->second.get();
  m_log.print(AComponentLog::TRACE, "RpAgent::preProcessGet property found for %s - %s\n",
              name.c_str(), record->key.c_str());
  m_queue.push_back(record);
  return 1;
}

// A failed read does not end the loop; the failure stays in m_status while the remaining records
// are still read.
int RpAgent::processGet() {
  std::printf("  RpAgent::processGet()\n");
  m_log.print(AComponentLog::TRACE, "RpAgent::processGet\n");
  TOVClient& store = client();
  for (size_t i = 0; i < m_queue.size(); ++i) {
    PropertyInfo& record = *m_queue[i];
    std::printf(" RpAgent::processing index %i=name(%s), type(%i)\n", static_cast<int>(i),
                record.key.c_str(), record.type);
    readRecord(store, record);
  }
  return m_status;
}

// Turns the stored value into the text sent to the client.
void RpAgent::readRecord(TOVClient& store, PropertyInfo& record) {
  if (record.type == kTypeInteger) {
    int number = 0;
    if (store.getProperty(record.key.c_str(), number)) {
      record.value = AInteger::toString(number);
    } else {
      m_status |= kStatusFailedRead;
      // Without this the client would be sent the value left over from an earlier request.
      record.value.clear();
    }
    return;
  }
  if (record.type == kTypeBoolean) {
    bool flag = false;
    if (store.getProperty(record.key.c_str(), flag)) {
      record.value = flag ? "1" : "0";
    } else {
      m_status |= kStatusFailedRead;
      record.value.clear();
    }
    return;
  }
  char text[kTextBufferSize];
  std::memset(text, 0, sizeof(text));
  if (record.key.empty()) {
    m_status |= kStatusFailedRead;
    return;
  }
  if (store.getProperty(record.key.c_str(), text) != 1) {
    m_status |= kStatusFailedRead;
    record.value.clear();
    return;
  }
  if (record.key == kVideoEncryptKey || record.key == kMediaEncryptKey) {
    // The reverse of the mapping in preProcessSet: "NONE" reads as "0", and any other text, "AES"
    // included, as "1". The comparison is case-sensitive.
    record.value = std::strcmp(text, "NONE") == 0 ? "0" : "1";
  } else {
    record.value = text;
  }
}

// Records whose read failed are still sent, with an empty value; the failure itself shows only in
// the status processGet returned.
int RpAgent::postProcessGet(ConnectionHandler& connection) {
  std::printf(" RpAgent::postProcessGet\n");
  DataSocket& socket = connection.getSocket();
  for (PropertyInfo* record : m_queue) {
    socket.writeNameValue(record->name.c_str(), record->value.c_str());
  }
  return 1;
}

// Validates one name and queues its record; the store is not written until processSet. The
// privilege test comes before the lookup, so a caller without the right gets the exception even
// for an unknown name. With bit value 2, a mask of 5 is refused and 6 passes.
int RpAgent::preProcessSet(const std::string& name, const TokenMap& tokens) {
  std::printf("  RpAgent::preProcessSet\n");
  m_log.print(AComponentLog::TRACE, "RpAgent::processSet\n");
  if ((m_handler.getConnectionHandler().getPrivileges() & kChangeSettings) == 0) {
    throw SecurityException("Insufficient privileges.");
  }
  auto it = m_properties.find(name);
  if (it == m_properties.end())
    return m_status;
  PropertyInfo& record = *it->second;

  m_log.print(AComponentLog::TRACE, "RpAgent::preProcessSet for %s\n", name.c_str());
  std::printf("RpAgent::preProcessSet for %s\n", name.c_str());
  const std::vector<RequestToken>* values = valuesOf(tokens, name);
  if (values == nullptr) {
    m_log.print(AComponentLog::TRACE, "RpAgent::preProcessSet Unable to get value for %s",
                name.c_str());
    return m_status;
  }
  const std::string& first = values->front().toString();

  if (name == "vmEnabled") {
    switchVirtualMedia(tokens, name);
  } else if (name == "kvmEncEnabled" || name == "vmEncEnabled") {
    int number = 0;
    // Any non-zero number selects "AES", so 1 and 5 store the same text.
    setInt(tokens, number, name.c_str());
    m_queue.push_back(&record);
    record.value = number != 0 ? "AES" : "NONE";
  } else if (name == "kvmPort") {
    const int port = AInteger::parseInt(first.c_str());
    // 1 and 65535 are accepted, 0 and 65536 are not. A rejected port is not queued, but records
    // queued earlier in the request stay and will be written.
    if (port < kMinPort || port > kMaxPort) {
      m_status = kStatusRejected;
    } else {
      m_queue.push_back(&record);
      record.value = first;
    }
  } else if (name == "lowPowerUsbEnabled") {
    signed char flag = 0;
    setBoolean(tokens, flag, name.c_str());  // only its check of the value matters
    m_queue.push_back(&record);
    record.value = first;
  } else {
    // The remaining names, such as kvmMaxSessions, are queued as received; whether the text is a
    // number is checked only in writeRecord.
    m_queue.push_back(&record);
    record.value = first;
  }
  return m_status;
}

// Takes effect at once, before processSet, and queues no record, so vmEnabled by itself leads to
// no store write here and no change event.
void RpAgent::switchVirtualMedia(const TokenMap& tokens, const std::string& name) {
  int number = 0;
  setInt(tokens, number, name.c_str());
  std::printf("Got value for vmEnabled as %d", number);
  // The command's own result is not examined: it logs its failures itself.
  if (number != 0) {
    system_secure(kEnableMediaCommand);
    std::printf("Call zelt_cntrol to enable vmedia");
  } else {
    system_secure(kDisableMediaCommand);
    std::printf("Call zelt_cntrol to disable vmedia");
  }
}

// Writes are independent: a failed one sets the status, and the records after it are still
// written. Earlier writes are not undone.
int RpAgent::processSet() {
  TOVClient& store = client();
  // A name given twice queues its record twice, and the second write finds
  // the value the first one stored: it must not hide that change. So the
  // flags start false here and a write can only raise them.
  for (PropertyInfo* record : m_queue)
    record->changed = false;
  for (PropertyInfo* record : m_queue)
    writeRecord(store, *record);
  return m_status;
}

void RpAgent::writeRecord(TOVClient& store, PropertyInfo& record) {
  const char* key = record.key.c_str();
  const char* value = record.value.c_str();
  std::printf("  RpAgent::processSet set( %s, %s )\n", key, value);
  m_log.print(AComponentLog::INFO, "RpAgent::processSet set( %s, %s )\n", key, value);

  if (record.type == kTypeBoolean || record.type == kTypeInteger) {
    int number = 0;
    // Caught here so that one malformed number does not keep the rest of the queue from being
    // written. The early return also leaves the USB mode untouched.
    try {
      number = AInteger::parseInt(value);
    } catch (const NumberFormatException&) {
      std::printf("  RpAgent::processSet Cannot parse \"%s\" as an integer value.\n", value);
      m_log.print(AComponentLog::ERROR,
                  "RpAgent::processSet Cannot parse \"%s\" as an integer value.\n", value);
      m_status = kStatusRejected;
      record.changed = false;
      return;
    }
    // A boolean record stores any non-zero number as true, while an integer record stores the
    // number itself.
    const bool wrote = record.type == kTypeBoolean ? store.setProperty(key, number != 0, true)
                                                   : store.setProperty(key, number, true);
    // If the same port is queued twice and the writes return true and then false, the flag stays
    // true and the event is still sent. A false result here leaves m_status alone.
    record.changed = record.changed || wrote;
    // Applied after the store write, changed or not, so the mode always
    // follows what the web client asked for.
    if (record.key == kLowPowerUsbKey)
      configure_low_power_usb(number != 0 ? 1 : 0);
    return;
  }

  // In kTable only the two encryption settings have the text type, so the value here is "AES" or
  // "NONE".
  if (store.setProperty(key, value, true)) {
    record.changed = true;
  } else {
    std::printf("  RpAgent::processSet failed to set %s\n", key);
    m_log.print(AComponentLog::ERROR, "RpAgent::processSet failed to set %s\n", key);
    m_status = kStatusRejected;
    record.changed = false;
  }
}

// Relies on the flags left by processSet; with none raised, no event is sent. The result is 1 even
// if every attempt to send failed, which only the log shows.
int RpAgent::postProcessSet(ConnectionHandler&, const TokenMap&) {
  TOVClient& store = client();
  for (PropertyInfo* record : m_queue) {
    if (!record->changed)
      continue;
    // One event per request: the next changed record only retries a failure.
    if (store.notifyEvent(kChangeEvent, 0, nullptr))
      break;
    m_log.print(AComponentLog::ERROR,
                "RpAgent::postProcessSet Failed to send Remote Presence change event.\n");
  }
  return 1;
}
