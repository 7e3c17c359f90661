#include "host/page/WebApi.h"

#include <strings.h>

#include <algorithm>
#include <set>

#include "host/base/Timestamp.h"
#include "host/core/PropertyNames.h"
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

namespace {

// One scalar member of a flat JSON object, in the text the plug-in reads.
struct BodyValue {
  enum Kind { Text, Integer, Boolean, Other } kind = Other;
  std::string text;
};

typedef std::vector<std::pair<std::string, BodyValue>> BodyMembers;

// Nested values are refused anyway; the limit only stops the reader before
// a deeply nested body costs time or memory.
const int kMaxBodyDepth = 8;

// Reads a JSON object whose members are scalars, event by event (the parser
// keeps its own stack, so no recursion), and stops at the first cause to
// refuse the body: too deep, a member given twice, a NUL in a text, a
// number with a fraction or an exponent. Integers keep their decimal text
// whatever their size.
class FlatObjectReader : public nlohmann::json_sax<json> {
 public:
  BodyMembers members;
  std::string error;

  bool null() override { return scalar(BodyValue::Other, "null"); }
  bool boolean(bool value) override { return scalar(BodyValue::Boolean, value ? "1" : "0"); }
  bool number_integer(number_integer_t value) override {
    return scalar(BodyValue::Integer, std::to_string(value));
  }
  bool number_unsigned(number_unsigned_t value) override {
    return scalar(BodyValue::Integer, std::to_string(value));
  }
  bool number_float(number_float_t, const string_t& text) override {
    // An integer too large for 64 bits arrives here with its own digits.
    if (m_depth != 1 || text.find_first_of(".eE") == std::string::npos)
      return scalar(BodyValue::Integer, text);
    return refuse(memberName() + " takes a whole number, not " + text +
                  " (a fraction or an exponent is not accepted)");
  }
  bool string(string_t& value) override {
    if (m_depth == 1 && value.find('\0') != std::string::npos)
      return refuse(memberName() + " holds a NUL character");
    return scalar(BodyValue::Text, value);
  }
  bool binary(binary_t&) override { return refuse("the body is not JSON"); }
  bool start_object(std::size_t) override { return enter(); }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override {
    if (m_depth == 0)
      return refuse("the body is not a JSON object");
    return enter();
  }
  bool end_array() override { return leave(); }
  bool key(string_t& name) override {
    if (m_depth != 1)
      return true;
    if (name.find('\0') != std::string::npos)
      return refuse("a member name holds a NUL character");
    if (!m_seen.insert(name).second)
      return refuse(name + " is given twice");
    members.emplace_back(name, BodyValue());
    return true;
  }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception&) override {
    if (error.empty())
      error = "the body is not JSON (at byte " + std::to_string(position) + ")";
    return false;
  }

 private:
  std::string memberName() const { return members.empty() ? "the body" : members.back().first; }
  bool refuse(const std::string& cause) {
    error = cause;
    return false;
  }
  bool scalar(BodyValue::Kind kind, const std::string& text) {
    if (m_depth == 0)
      return refuse("the body is not a JSON object");
    if (m_depth == 1) {
      members.back().second.kind = kind;
      members.back().second.text = text;
    }
    return true;
  }
  bool enter() {
    if (m_depth >= kMaxBodyDepth)
      return refuse("the body is nested deeper than " + std::to_string(kMaxBodyDepth) + " levels");
    // A nested value stays kind Other: its member is refused by name.
    ++m_depth;
    return true;
  }
  bool leave() {
    --m_depth;
    return true;
  }

  int m_depth = 0;
  std::set<std::string> m_seen;
};

bool readFlatObject(const std::string& body, BodyMembers& members, std::string& error) {
  FlatObjectReader reader;
  const bool ok = json::sax_parse(body, &reader);
  if (!ok) {
    error = reader.error.empty() ? "the body is not JSON" : reader.error;
    return false;
  }
  members = std::move(reader.members);
  return true;
}

const BodyValue* member(const BodyMembers& members, const std::string& name) {
  for (const auto& entry : members) {
    if (entry.first == name)
      return &entry.second;
  }
  return nullptr;
}

}  // namespace

bool parseChangeBody(const std::string& body, SetPairs& pairs, std::string& error) {
  pairs.clear();
  BodyMembers members;
  if (!readFlatObject(body, members, error))
    return false;
  if (members.empty()) {
    error = "no setting to change";
    return false;
  }
  for (const auto& entry : members) {
    if (!isHostPropertyName(entry.first)) {
      error = "no setting is called " + entry.first;
      return false;
    }
    if (entry.second.kind == BodyValue::Other) {
      error = entry.first + " takes a string, an integer or a boolean";
      return false;
    }
  }
  // In the order of the eight, so a request means the same whatever order
  // the client wrote its keys in.
  for (const std::string& name : hostPropertyNames()) {
    const BodyValue* value = member(members, name);
    if (value != nullptr)
      pairs.emplace_back(name, value->text);
  }
  return true;
}

bool parseSignInBody(const std::string& body, std::string& name, std::string& password,
                     std::string& error) {
  BodyMembers members;
  if (!readFlatObject(body, members, error))
    return false;
  const BodyValue* givenName = member(members, "name");
  const BodyValue* givenPassword = member(members, "password");
  if (givenName == nullptr || givenName->kind != BodyValue::Text || givenPassword == nullptr ||
      givenPassword->kind != BodyValue::Text) {
    error = "sign in with a name and a password";
    return false;
  }
  name = givenName->text;
  password = givenPassword->text;
  return true;
}

bool isJsonContentType(const std::string& value) {
  static const char kType[] = "application/json";
  const size_t length = sizeof kType - 1;
  if (value.size() < length || strncasecmp(value.c_str(), kType, length) != 0)
    return false;
  // Parameters may follow ("; charset=utf-8"), nothing else.
  const size_t next = value.find_first_not_of(" \t", length);
  return next == std::string::npos || value[next] == ';';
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
// HTTP 422 when a field was rejected, not stored or not applied, 500 when one could not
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
      case SetOutcome::NotApplied:
        entry["stored"] = o.stored;
        break;
      default:
        break;
    }
    if (o.outcome == SetOutcome::Rejected || o.outcome == SetOutcome::NotStored ||
        o.outcome == SetOutcome::NotApplied)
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

json auditJson(const std::vector<AuditEntry>& entries, size_t limit) {
  json list = json::array();
  for (auto it = entries.rbegin(); it != entries.rend() && list.size() < limit; ++it) {
    if (it->isChange())
      list.push_back(auditEntryJson(*it));
  }
  return json{{"entries", list}};
}
