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

bool isBooleanName(const std::string& name) {
  return name == "kvmEnabled" || name == "lowPowerUsbEnabled" || name == "kvmEncEnabled" ||
         name == "vmEncEnabled" || name == "vmEnabled";
}

// What a read shows once `requested` is stored, in the web's text form, by
// the plug-in's own parser. Empty when the text is not a number.
std::string expectedReadBack(const std::string& name, const std::string& requested) {
  try {
    const int number = AInteger::parseInt(requested.c_str());
    if (isBooleanName(name))
      return number != 0 ? "1" : "0";
    return std::to_string(number);
  } catch (const NumberFormatException&) {
    return "";
  }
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

// Outcomes of each field:
//   rejected      the status word turned to 2 in its pre-processing (a port
//                 out of range), or the exception of its pre-processing
//                 (a number that does not parse); HTTP 422
//   not attempted the request ended before the plug-in wrote anything
//   changed       read back different from before the request
//   unchanged     read back as requested, as it was before
//   not stored    read back neither changed nor as requested; HTTP 422
//   applied       vmEnabled: the plug-in runs the control tool, stores nothing
//   unknown       it could not be read back; HTTP 500
// A store exception while writing, or a failed write that no field shows,
// is an error of the whole request (HTTP 500), said as such.
ApiAnswer answerChange(const SetPairs& pairs, const RequestResult& before,
                       const RequestResult& change, const RequestResult* after,
                       const std::vector<std::string>& sentEvents) {
  ApiAnswer answer;
  json& body = answer.body;
  const RequestException& e = change.exception;
  if (e.kind == RequestExceptionKind::Security) {
    answer.status = 403;
    body["error"] = "refused: " + e.message + " Only administrators may change settings.";
    body["fields"] = json::object();
    for (const auto& pair : pairs)
      body["fields"][pair.first] = field("refused", pair.second, "nothing was written");
    body["events"] = json::array();
    return answer;
  }

  std::vector<std::string> rejected;
  int word = 1;
  for (const StatusReport& status : change.preProcess) {
    // The word stays 2 for the names after it: only the call that turned
    // it to 2 is this field's own.
    if (status.status == 2 && word != 2)
      rejected.push_back(status.name);
    word = status.status;
  }
  const bool endedInPreProcess = change.failed() && e.stage == RequestStage::PreProcess;
  const bool endedBeforeWriting = change.failed() && (e.stage == RequestStage::PreProcess ||
                                                      e.stage == RequestStage::Initialize);
  // A word already 2 from pre-processing says nothing about the writes.
  bool processFailed = false;
  for (const StatusReport& status : change.process) {
    if (status.status == 2 && word != 2)
      processFailed = true;
  }

  bool anyRejected = false;
  bool anyUnknown = false;
  bool anyFailureShown = false;
  json fields = json::object();
  for (const auto& pair : pairs) {
    const std::string& name = pair.first;
    const std::string& requested = pair.second;
    const bool ownRejection = std::find(rejected.begin(), rejected.end(), name) != rejected.end();
    if (ownRejection || (endedInPreProcess && e.name == name)) {
      std::string message = name == "kvmPort" ? "the port must be a number from 1 to 65535"
                                              : "the plug-in did not accept this value";
      if (!ownRejection)
        message += " (" + std::string(requestExceptionKindName(e.kind)) + ")";
      fields[name] = field("rejected", requested, message);
      anyRejected = true;
      continue;
    }
    if (endedBeforeWriting) {
      fields[name] = field("not attempted", requested,
                           "the request ended at another field before anything was written");
      continue;
    }
    if (name == "vmEnabled") {
      fields[name] = field("applied", requested,
                           "the plug-in starts or stops the virtual-media service; the "
                           "setting is not stored");
      continue;
    }
    std::string old;
    std::string now;
    const bool hadOld = readValue(before, name, old);
    if (after == nullptr || !readValue(*after, name, now)) {
      fields[name] = field("unknown", requested, "it could not be read back after the request");
      anyUnknown = true;
      continue;
    }
    json entry;
    if (!hadOld || old != now) {
      entry = field("changed", requested, "stored");
    } else if (now == expectedReadBack(name, requested)) {
      entry = field("unchanged", requested, "it had this value already");
    } else {
      entry = field("not stored", requested,
                    processFailed ? "the plug-in could not write this value"
                                  : "the plug-in did not store this value");
      anyFailureShown = true;
    }
    entry["stored"] = now;
    fields[name] = entry;
  }
  body["fields"] = fields;
  body["events"] = sentEvents;
  if (after != nullptr)
    body["values"] = answerRead(*after).body["values"];

  if (anyRejected || anyFailureShown)
    answer.status = 422;
  if (change.failed() && !endedInPreProcess) {
    body["error"] = std::string("the request ended in ") + requestStageName(e.stage) + ": " +
                    requestExceptionKindName(e.kind) + ": " + e.message;
    answer.status = 500;
  } else if (processFailed && !anyFailureShown) {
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
