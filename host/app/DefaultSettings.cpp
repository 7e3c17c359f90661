/*
 * Turns the key=value text of a defaults file into the name and value pairs a set request takes.
 * readDefaultSettings() loads the file and hands its text to parseDefaultSettings(), which first
 * gathers the lines by store key and then looks up each host property through kKeys. The caller's
 * pairs change only when every property was found.
 */
#include "host/app/DefaultSettings.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "host/core/PropertyNames.h"

namespace {

// The store key of each setting and whether it holds the encryption
// mode ("AES" or "NONE") rather than the value a set request takes.
struct StoreKey {
  const char* name;
  const char* key;
  bool mode;
};

const StoreKey kKeys[] = {
    {"kvmEnabled", "vkvm_bool_enabled", false},
    {"kvmMaxSessions", "rp_int_max_kvm_sessions", false},
    {"kvmPort", "rp_int_kelm_port", false},
    {"vmMaxSessions", "rp_int_max_vm_sessions", false},
    {"kvmEncEnabled", "rp_str_video_encrypt", true},
    {"vmEnabled", "vm_bool_enabled", false},
    {"vmEncEnabled", "rp_str_media_encrypt", true},
    {"lowPowerUsbEnabled", "rp_bool_low_power_usb_enabled", false},
};

std::string trim(const std::string& text) {
  const char* blanks = " \t\r\n";
  const size_t begin = text.find_first_not_of(blanks);
  if (begin == std::string::npos)
    return "";
  return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

}  // namespace

bool parseDefaultSettings(const std::string& text, const std::string& where, SetPairs& pairs,
                          std::string& error) {
  // As the store reads the file: blank lines and '#' comments skipped,
  // the key and value trimmed; a later line wins.
  std::map<std::string, std::string> values;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    line = trim(line);
    const size_t equals = line.find('=');
    if (line.empty() || line[0] == '#' || equals == std::string::npos)
      continue;
    // Split at the first '=', so "a = b=c" gives the key "a" and the value "b=c".
    values[trim(line.substr(0, equals))] = trim(line.substr(equals + 1));
  }
  SetPairs found;
  for (const std::string& name : hostPropertyNames()) {
    const StoreKey* key = nullptr;
    for (const StoreKey& candidate : kKeys)
      key = name == candidate.name ? &candidate : key;
    // A property with no entry in kKeys ends up like a missing line, so a new one needs its row
    // there.
    auto value = key != nullptr ? values.find(key->key) : values.end();
    if (value == values.end()) {
      error = where + ": no default for " + name;
      return false;
    }
    // Only the exact text "AES" gives "1" for a mode; "NONE", and any other text, gives "0".
    found.emplace_back(name, key->mode ? (value->second == "AES" ? "1" : "0") : value->second);
  }
  pairs = found;
  return true;
}

bool readDefaultSettings(const std::string& path, SetPairs& pairs, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream text;
  // An empty file leaves the text empty, and the parser then reports the first property as
  // missing.
  text << in.rdbuf();
  return parseDefaultSettings(text.str(), path, pairs, error);
}
