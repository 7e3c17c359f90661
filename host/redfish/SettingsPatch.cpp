/*
 * Plans a JSON body against a table of writable properties and later judges what became of each
 * planned setting. planSettingsPatch walks the body recursively and collects settings and messages
 * side by side, so one bad property does not hide the others. The plan's pairs() gives the name
 * and value texts for the request, and judgeOutcomes matches the outcomes back to the plan by
 * setting name. plannedSettings goes the opposite way, from bare pairs to properties, using the
 * same two tables. No state is kept apart from those constant tables.
 */
#include "host/redfish/SettingsPatch.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "host/redfish/Messages.h"

namespace redfish {

namespace {

// The zero bounds are placeholders: planValue returns for a Boolean before it compares any range.
WritableProperty boolean(std::vector<std::string> path, const char* setting) {
  return {std::move(path), setting, SettingKind::Boolean, 0, 0};
}

WritableProperty integer(std::vector<std::string> path, const char* setting, long long minimum,
                         long long maximum) {
  return {std::move(path), setting, SettingKind::Integer, minimum, maximum};
}

// Only a full path matches, so {"KVMIP"} alone does not find {"KVMIP", "Port"}. The pointer
// returned points into writable and lives no longer than that vector.
const WritableProperty* findWritable(const std::vector<WritableProperty>& writable,
                                     const std::vector<std::string>& path) {
  for (const WritableProperty& property : writable) {
    if (property.path == path)
      return &property;
  }
  return nullptr;
}

// True when path is a strict prefix of a writable path, as {"KVMIP"} is of {"KVMIP", "Port"}. The
// size test must come first, or std::equal could read past the end of the shorter property path.
bool writableBelow(const std::vector<WritableProperty>& writable,
                   const std::vector<std::string>& path) {
  for (const WritableProperty& property : writable) {
    if (property.path.size() > path.size() &&
        std::equal(path.begin(), path.end(), property.path.begin()))
      return true;
  }
  return false;
}

// Checks one value for a writable property: either a planned setting or a
// message.
void planValue(const WritableProperty& property, const nlohmann::ordered_json& value,
               const std::string& pointer, PatchPlan& plan) {
  const std::string argument = argumentText(value);
  if (property.kind == SettingKind::Boolean) {
    if (!value.is_boolean()) {
      plan.messages.push_back(
          baseMessage("PropertyValueTypeError", {argument, pointer}, {pointer}));
      return;
    }
    // Boolean settings travel as "1" and "0", while argument keeps the request's own form for
    // later messages.
    plan.settings.push_back(
        {property.setting, value.get<bool>() ? "1" : "0", pointer, property.kind, argument});
    return;
  }
  long long number = 0;
  bool inRange = true;
  // is_number_integer() is also true for unsigned values, so they are excluded here and get the
  // overflow check in the next branch.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    number = value.get<long long>();
  } else if (value.is_number_unsigned()) {
    unsigned long long big = value.get<unsigned long long>();
    // 9223372036854775808 is one above LLONG_MAX, so it is marked out of range and never cast to a
    // signed type.
    inRange = big <= static_cast<unsigned long long>(LLONG_MAX);
    number = inRange ? static_cast<long long>(big) : 0;
  } else if (value.is_number_float() && std::isfinite(value.get<double>()) &&
             std::trunc(value.get<double>()) == value.get<double>() &&
             std::fabs(value.get<double>()) >= 9.2e18) {
    // An integer written in the body but too big for any integer type.
    inRange = false;
  } else {
    // Strings, fractions and small whole floats such as 5.0 end here as type errors. A whole float
    // like 1e30 does not: it took the branch above and is reported as out of range.
    plan.messages.push_back(baseMessage("PropertyValueTypeError", {argument, pointer}, {pointer}));
    return;
  }
  // With bounds 1 to 65535, 0 and 70000 are refused while 65535 passes. When inRange is false,
  // number is only a filler 0, so the flag has to be tested as well.
  if (!inRange || number < property.minimum || number > property.maximum) {
    plan.messages.push_back(baseMessage("PropertyValueOutOfRange", {argument, pointer}, {pointer}));
    return;
  }
  plan.settings.push_back(
      {property.setting, std::to_string(number), pointer, property.kind, argument});
}

// Handles one level of the body; path holds the keys leading to it and shape the matching part of
// the resource. Each key yields one setting, one message or a deeper call, so an empty nested
// object adds nothing to the plan.
void planObject(const nlohmann::ordered_json& body, const std::vector<std::string>& path,
                const std::vector<WritableProperty>& writable, const nlohmann::json* shape,
                PatchPlan& plan) {
  for (auto it = body.begin(); it != body.end(); ++it) {
    std::vector<std::string> childPath = path;
    childPath.push_back(it.key());
    const std::string pointer = propertyPointer(childPath);
    const nlohmann::json* childShape = nullptr;
    // contains() has to come first, because operator[] on a const JSON object requires the key to
    // exist.
    if (shape && shape->is_object() && shape->contains(it.key()))
      childShape = &(*shape)[it.key()];

    // The writable table is asked before the shape, so a writable property is planned even if the
    // shape lacks it.
    if (const WritableProperty* property = findWritable(writable, childPath)) {
      planValue(*property, it.value(), pointer, plan);
    } else if (!childShape) {
      plan.messages.push_back(baseMessage("PropertyUnknown", {pointer}, {pointer}));
    } else if (childShape->is_object() && it.value().is_object()) {
      planObject(it.value(), childPath, writable, childShape, plan);
    } else if (childShape->is_object() && writableBelow(writable, childPath)) {
      // {"KVMIP": 5} gets a type error, because an object there could have held writable
      // properties. If nothing below were writable, the same mistake would be reported as not
      // writable.
      plan.messages.push_back(
          baseMessage("PropertyValueTypeError", {argumentText(it.value()), pointer}, {pointer}));
    } else {
      plan.messages.push_back(baseMessage("PropertyNotWritable", {pointer}, {pointer}));
    }
  }
}

// A value text in the form the resource shows it ("1" -> "true").
std::string shownValue(SettingKind kind, const std::string& text) {
  // Text other than "1" or "0" is shown unchanged, even for a Boolean.
  if (kind == SettingKind::Boolean && (text == "1" || text == "0"))
    return text == "1" ? "true" : "false";
  return text;
}

// Unchanged counts as success: the setting already had the value asked for.
bool appliedOutcome(SetOutcome outcome) {
  return outcome == SetOutcome::Changed || outcome == SetOutcome::Unchanged ||
         outcome == SetOutcome::Applied;
}

// Called only for outcomes that appliedOutcome turns down, so the default branch serves those with
// no case of their own, Unknown among them.
nlohmann::json notAppliedMessage(const PlannedSetting& setting, SetOutcome outcome) {
  const std::vector<std::string> related = {setting.pointer};
  switch (outcome) {
    case SetOutcome::Rejected:
      // The plug-in refused the value itself.
      if (setting.kind == SettingKind::Integer)
        return baseMessage("PropertyValueOutOfRange", {setting.argument, setting.pointer}, related);
      // This message is given the pointer before the value, the reverse of the out-of-range one
      // above.
      return baseMessage("PropertyValueIncorrect", {setting.pointer, setting.argument}, related);
    case SetOutcome::NotStored:
    case SetOutcome::NotApplied:
    case SetOutcome::NotAttempted:
      return baseMessage("PropertyNotUpdated", {setting.pointer}, related);
    default:
      // Whether it was written is not known: no claim either way.
      return baseMessage("OperationFailed", {}, related);
  }
}

}  // namespace

// The int limits stop only numbers that do not fit an int; a tighter limit shows up later as a
// Rejected outcome. The table is built on first use and lives to the end of the program, so
// references to it stay valid.
const std::vector<WritableProperty>& managerWritableProperties() {
  static const std::vector<WritableProperty> properties = {
      boolean({"GraphicalConsole", "ServiceEnabled"}, "kvmEnabled"),
      integer({"Oem", "RemotePresence", "KvmMaxSessions"}, "kvmMaxSessions", INT_MIN, INT_MAX),
      integer({"Oem", "RemotePresence", "VirtualMediaMaxSessions"}, "vmMaxSessions", INT_MIN,
              INT_MAX),
      boolean({"Oem", "RemotePresence", "VideoEncryptionEnabled"}, "kvmEncEnabled"),
      boolean({"Oem", "RemotePresence", "MediaEncryptionEnabled"}, "vmEncEnabled"),
      boolean({"Oem", "RemotePresence", "LowPowerUsbEnabled"}, "lowPowerUsbEnabled"),
  };
  return properties;
}

const std::vector<WritableProperty>& networkProtocolWritableProperties() {
  static const std::vector<WritableProperty> properties = {
      integer({"KVMIP", "Port"}, "kvmPort", 1, 65535),
      boolean({"KVMIP", "ProtocolEnabled"}, "kvmEnabled"),
      boolean({"VirtualMedia", "ProtocolEnabled"}, "vmEnabled"),
  };
  return properties;
}

// Keeps the order of settings and does not merge repeated names.
SetPairs PatchPlan::pairs() const {
  SetPairs result;
  for (const PlannedSetting& setting : settings)
    result.emplace_back(setting.setting, setting.value);
  return result;
}

PatchPlan planSettingsPatch(const nlohmann::ordered_json& body,
                            const std::vector<WritableProperty>& writable,
                            const nlohmann::json& shape) {
  PatchPlan plan;
  planObject(body, {}, writable, &shape, plan);
  return plan;
}

std::vector<PlannedSetting> plannedSettings(const SetPairs& pairs) {
  std::vector<PlannedSetting> planned;
  for (const auto& pair : pairs) {
    // The manager's table comes first and the break ends the search, so "kvmEnabled", which is in
    // both tables, is reported as GraphicalConsole/ServiceEnabled and not as
    // KVMIP/ProtocolEnabled.
    for (const auto* writable :
         {&managerWritableProperties(), &networkProtocolWritableProperties()}) {
      auto it = std::find_if(writable->begin(), writable->end(),
                             [&](const WritableProperty& p) { return p.setting == pair.first; });
      if (it == writable->end())
        continue;
      // There is no request text here, so argument is rebuilt from the value: "1" becomes "true"
      // for a Boolean.
      planned.push_back({pair.first, pair.second, propertyPointer(it->path), it->kind,
                         shownValue(it->kind, pair.second)});
      break;
    }
  }
  return planned;
}

PatchVerdict judgeOutcomes(const std::vector<PlannedSetting>& settings,
                           const std::vector<NameOutcome>& outcomes) {
  PatchVerdict verdict;
  for (const PlannedSetting& setting : settings) {
    const NameOutcome* found = nullptr;
    // No break: if a name has several outcomes, the last one counts.
    for (const NameOutcome& outcome : outcomes) {
      if (outcome.name == setting.setting)
        found = &outcome;
    }
    SetOutcome outcome = found ? found->outcome : SetOutcome::Unknown;
    if (!appliedOutcome(outcome)) {
      verdict.messages.push_back(notAppliedMessage(setting, outcome));
      continue;
    }
    // A setting stored with another value is still counted as applied and also gets a message, so
    // applied plus messages can exceed the number of settings. An empty stored text is not
    // compared.
    ++verdict.applied;
    // The value read back is not the one asked for: the service changed it.
    if (found && !found->stored.empty() && found->stored != setting.value)
      verdict.messages.push_back(baseMessage(
          "PropertyValueModified", {setting.pointer, shownValue(setting.kind, found->stored)},
          {setting.pointer}));
  }
  return verdict;
}

}  // namespace redfish
