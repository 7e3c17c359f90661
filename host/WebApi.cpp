#include "host/WebApi.h"

#include <algorithm>

#include "host/HostOptions.h"
#include "runtime/AInteger.h"
#include "runtime/NumberFormatException.h"

using nlohmann::json;

namespace {

// The value a read sent for `name`, and whether it was read: a failed read
// is sent empty, and none of the eight reads empty otherwise.
bool readValue(const RequestResult& read, const std::string& name, std::string& value) {
  for (const NameValue& pair : read.pairs) {
    if (pair.first == name) {
      value = pair.second;
      return !value.empty();
    }
  }
  return false;
}

json field(const char* outcome, const std::string& requested, const std::string& message) {
  return json{{"outcome", outcome}, {"requested", requested}, {"message", message}};
}

}  // namespace

bool parseChangeBody(const std::string& body, SetPairs& pairs, std::string& error) {
  pairs.clear();
  const json parsed = json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    error = "the body is not a JSON object";
    return false;
  }
  if (parsed.empty()) {
    error = "no setting to change";
    return false;
  }
  // In the order of the eight, so a request means the same whatever order
  // the client wrote its keys in.
  for (const std::string& name : hostPropertyNames()) {
    const auto found = parsed.find(name);
    if (found == parsed.end())
      continue;
    const json& value = *found;
    if (value.is_string()) {
      pairs.emplace_back(name, value.get<std::string>());
    } else if (value.is_boolean()) {
      pairs.emplace_back(name, value.get<bool>() ? "1" : "0");
    } else if (value.is_number_integer()) {
      pairs.emplace_back(name, std::to_string(value.get<long long>()));
    } else {
      error = name + " takes a string, an integer or a boolean";
      return false;
    }
  }
  for (auto it = parsed.begin(); it != parsed.end(); ++it) {
    if (!isHostPropertyName(it.key())) {
      error = "no setting is called " + it.key();
      return false;
    }
  }
  return true;
}

ApiAnswer answerRead(const RequestResult& read) {
  ApiAnswer answer;
  json values = json::object();
  json failed = json::array();
  for (const std::string& name : hostPropertyNames()) {
    std::string value;
    if (readValue(read, name, value)) {
      values[name] = value;
    } else {
      values[name] = nullptr;
      failed.push_back(name);
    }
  }
  answer.body["values"] = values;
  if (read.failed()) {
    answer.body["error"] =
        std::string(requestExceptionKindName(read.exception.kind)) + ": " + read.exception.message;
    answer.status = read.exception.kind == RequestExceptionKind::Security ? 403 : 500;
  }
  if (!failed.empty()) {
    answer.body["failedReads"] = failed;
    answer.status = 500;
  }
  return answer;
}

// Each field gets the outcome classifySet found (see host/SetOutcome.h);
// HTTP 422 when a field was rejected or not stored, 500 when one could not
// be read back or the request failed as a whole (a store exception while
// writing, or a failed write that no field shows), 403 when refused.
ApiAnswer answerChange(const SetPairs& pairs, const RequestResult& before,
                       const RequestResult& change, const RequestResult* after,
                       const std::vector<std::string>& sentEvents) {
  ApiAnswer answer;
  json& body = answer.body;
  if (setRefused(change)) {
    answer.status = 403;
    body["error"] =
        "refused: " + change.exception.message + " Only administrators may change settings.";
    body["fields"] = json::object();
    for (const auto& pair : pairs)
      body["fields"][pair.first] = field("refused", pair.second, "nothing was written");
    body["events"] = json::array();
    return answer;
  }

  bool anyFailureShown = false;
  bool anyUnknown = false;
  json fields = json::object();
  for (const NameOutcome& o : classifySet(pairs, before, change, after, sentEvents)) {
    json entry = field(setOutcomeName(o.outcome), o.requested, o.reason);
    switch (o.outcome) {
      case SetOutcome::Changed:
      case SetOutcome::Unchanged:
      case SetOutcome::NotStored:
        entry["stored"] = o.stored;
        break;
      default:
        break;
    }
    if (o.outcome == SetOutcome::Rejected || o.outcome == SetOutcome::NotStored)
      anyFailureShown = true;
    if (o.outcome == SetOutcome::Unknown)
      anyUnknown = true;
    fields[o.name] = entry;
  }
  body["fields"] = fields;
  body["events"] = sentEvents;
  if (after != nullptr)
    body["values"] = answerRead(*after).body["values"];

  if (anyFailureShown)
    answer.status = 422;
  if (setEndedWhileWriting(change)) {
    body["error"] = setExceptionText(change);
    answer.status = 500;
  } else if (setProcessFailed(change) && !anyFailureShown) {
    body["error"] = "the plug-in reported a failed write that no field shows";
    answer.status = 500;
  }
  if (anyUnknown)
    answer.status = 500;
  return answer;
}

json eventsJson(const std::vector<HostEvent>& events) {
  json list = json::array();
  for (const HostEvent& event : events) {
    list.push_back({{"id", event.id},
                    {"time", utcTimestamp(event.timeMs)},
                    {"event", event.name},
                    {"value", event.value}});
  }
  return list;
}
