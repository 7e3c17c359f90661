// EventService.SubmitTestEvent: one Event made of the action's parameters,
// sent to every subscription and stream whose filter it passes, so a
// client can see its collector works.
#include <string>

#include "host/redfish/Messages.h"
#include "host/redfish/Replies.h"
#include "host/redfish/Resources.h"
#include "host/redfish/Service.h"

namespace redfish {

using http::Request;
using http::Response;

namespace {

const char kAction[] = "EventService.SubmitTestEvent";

// Event.json's EventType values.
const char* const kEventTypes[] = {
    "StatusChange", "ResourceUpdated", "ResourceAdded", "ResourceRemoved",
    "Alert",        "MetricReport",    "Other"};

// Compares text rather than pointers, because value is a std::string. A list with count 0 matches
// nothing.
bool among(const std::string& value, const char* const* list, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (value == list[i])
      return true;
  }
  return false;
}

enum class Shape { Text, Integer, Texts };

// One row per accepted parameter. allowedCount is read only when allowed is not null, and a row
// with an allowed list must have Shape::Text because recordOf reads its value as a string.
struct Parameter {
  const char* name;
  Shape shape;
  const char* const* allowed;  // null: any value of the shape
  size_t allowedCount;
};

// The count 3 must not exceed the entries of kEventSeverities, since among() reads that many.
// Severity has no list, so any string passes there, while MessageSeverity is held to its list.
const Parameter kParameters[] = {
    {"EventGroupId", Shape::Integer, nullptr, 0},
    {"EventId", Shape::Text, nullptr, 0},
    {"EventTimestamp", Shape::Text, nullptr, 0},
    {"EventType", Shape::Text, kEventTypes, sizeof kEventTypes / sizeof *kEventTypes},
    {"Message", Shape::Text, nullptr, 0},
    {"MessageArgs", Shape::Texts, nullptr, 0},
    {"MessageId", Shape::Text, nullptr, 0},
    {"MessageSeverity", Shape::Text, kEventSeverities, 3},
    {"OriginOfCondition", Shape::Text, nullptr, 0},
    {"Severity", Shape::Text, nullptr, 0},
};

// The test is on the JSON type, without conversion: for Integer 5 passes, while 5.0 and "5" do
// not. An empty array passes as Texts, since no item breaks the rule.
bool fits(Shape shape, const nlohmann::ordered_json& value) {
  switch (shape) {
    case Shape::Text:
      return value.is_string();
    case Shape::Integer:
      return value.is_number_integer();
    case Shape::Texts:
      if (!value.is_array())
        return false;
      for (const auto& item : value) {
        if (!item.is_string())
          return false;
      }
      return true;
  }
  return false;
}

// The Event record the body asks for; false with `reply` set when the body
// is not one the action takes.
bool recordOf(const nlohmann::ordered_json& body, nlohmann::json& record, Response& reply) {
  // The first bad parameter ends the walk, so the reply names one problem only, and record may by
  // then hold the parameters before it.
  for (auto it = body.begin(); it != body.end(); ++it) {
    const Parameter* parameter = nullptr;
    // The loop runs on after a match; as the names in the table are distinct, at most one row is
    // ever picked.
    for (const Parameter& known : kParameters)
      parameter = it.key() == known.name ? &known : parameter;
    if (parameter == nullptr) {
      reply = errorReply(400, baseMessage("ActionParameterUnknown", {kAction, it.key()}));
      return false;
    }
    const nlohmann::ordered_json& value = it.value();
    if (!fits(parameter->shape, value)) {
      reply = errorReply(400, baseMessage("ActionParameterValueTypeError",
                                          {argumentText(value), it.key(), kAction}));
      return false;
    }
    if (parameter->allowed != nullptr &&
        !among(value.get<std::string>(), parameter->allowed, parameter->allowedCount)) {
      reply = errorReply(400, baseMessage("ActionParameterValueNotInList",
                                          {value.get<std::string>(), it.key(), kAction}));
      return false;
    }
    // This parameter arrives as a plain string but is stored as a link object: "/a/b" becomes
    // {"@odata.id": "/a/b"}. Other values go through text because body and record are different
    // JSON types, one keeping key order.
    if (it.key() == "OriginOfCondition")
      record["OriginOfCondition"] = {{"@odata.id", value.get<std::string>()}};
    else
      record[it.key()] = nlohmann::json::parse(value.dump());
  }
  // Checked after the loop, so a bad parameter is reported before a missing MessageId.
  if (!record.contains("MessageId")) {
    reply = errorReply(400, baseMessage("ActionParameterMissing", {kAction, "MessageId"}));
    return false;
  }
  if (!record.contains("EventType"))
    record["EventType"] = "Other";
  // The event carries a single record, so a fixed member number cannot clash.
  record["MemberId"] = "0";
  return true;
}

}  // namespace

Response Service::postSubmitTestEvent(const Request& request, const Caller& caller) {
  nlohmann::ordered_json body;
  Response reply;
  if (!permittedBody(request, caller, kConfigureManager, body, reply))
    return reply;
  nlohmann::json record = nlohmann::json::object();
  if (!recordOf(body, record, reply))
    return reply;
  // The braces around record make Events an array of one object.
  const nlohmann::json event = {
      {"@odata.type", "#Event.v1_13_0.Event"}, {"Name", "Test Event"}, {"Events", {record}}};
  if (!m_backend.submitEvent(event))
    return errorReply(500, baseMessage("OperationFailed"));
  Response done;
  done.status = 204;
  done.setHeader("OData-Version", "4.0");
  return done;
}

}  // namespace redfish
