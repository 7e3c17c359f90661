/*
 * A PATCH of the manager or its network protocol, turned into one set
 * request and back: each property of the body is either a setting to set
 * (with its value text) or a Base message saying why not (unknown,
 * read-only, wrong type, out of range); after the request each setting's
 * outcome from the shared classification becomes either "applied" or a
 * message. Pure functions; the service runs the request in between.
 */
#ifndef RP_HOST_REDFISH_SETTINGSPATCH_H
#define RP_HOST_REDFISH_SETTINGSPATCH_H

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "host/core/SetOutcome.h"
#include "platform/dataserver/RequestDriver.h"

namespace redfish {

enum class SettingKind { Boolean, Integer };

// A writable property and the setting it stands for.
struct WritableProperty {
  std::vector<std::string> path;  // e.g. {"KVMIP", "Port"}
  std::string setting;            // e.g. "kvmPort"
  SettingKind kind = SettingKind::Boolean;
  long long minimum = 0;  // Integer only
  long long maximum = 0;
};

const std::vector<WritableProperty>& managerWritableProperties();
const std::vector<WritableProperty>& networkProtocolWritableProperties();

struct PlannedSetting {
  std::string setting;
  std::string value;    // the value text for the set request
  std::string pointer;  // "#/KVMIP/Port"
  SettingKind kind = SettingKind::Boolean;
  std::string argument;  // the value as the request gave it, for messages
};

struct PatchPlan {
  std::vector<PlannedSetting> settings;
  std::vector<nlohmann::json> messages;  // one per property that is not set

  SetPairs pairs() const;
};

// `body`: the request's JSON object, planned in its order. `shape`: the resource as it looks
// with every property present; a property found there but not writable is
// read-only, one found nowhere is unknown.
PatchPlan planSettingsPatch(const nlohmann::ordered_json& body,
                            const std::vector<WritableProperty>& writable,
                            const nlohmann::json& shape);

// `pairs` (setting name, value text) as settings of the property that shows
// each, on the manager first, then its network protocol; a name neither
// shows is left out.
std::vector<PlannedSetting> plannedSettings(const SetPairs& pairs);

struct PatchVerdict {
  size_t applied = 0;                    // settings that went through
  std::vector<nlohmann::json> messages;  // one per setting that did not, or was modified
};

// A setting without an outcome counts as unknown.
PatchVerdict judgeOutcomes(const std::vector<PlannedSetting>& settings,
                           const std::vector<NameOutcome>& outcomes);

}  // namespace redfish

#endif  // RP_HOST_REDFISH_SETTINGSPATCH_H
