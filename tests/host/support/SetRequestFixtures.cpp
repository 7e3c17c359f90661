/*
 * Fills RequestResult objects by hand, appending value pairs or status words to an otherwise
 * default result.
 */
#include "tests/host/support/SetRequestFixtures.h"

#include <utility>

const Values kStored = {{"kvmEnabled", "1"},    {"kvmMaxSessions", "4"},    {"kvmPort", "5900"},
                        {"vmMaxSessions", "1"}, {"kvmEncEnabled", "1"},     {"vmEnabled", "1"},
                        {"vmEncEnabled", "0"},  {"lowPowerUsbEnabled", "1"}};

RequestResult readOf(const Values& values) {
  RequestResult read;
  // The map is walked in key order, so the pairs come out sorted by name.
  for (const auto& value : values)
    read.pairs.emplace_back(value.first, value.second);
  read.process.push_back({"RpAgent", 1});
  return read;
}

Values with(Values values, const std::string& name, const std::string& value) {
  // `values` is the function's own copy, so kStored can be passed and stays unchanged; a name not
  // yet there is added.
  values[name] = value;
  return values;
}

RequestResult changeOf(std::vector<StatusReport> pre, int process) {
  RequestResult change;
  change.preProcess = std::move(pre);
  change.process.push_back({"RpAgent", process});
  change.postProcess.push_back({"RpAgent", 1});
  return change;
}
