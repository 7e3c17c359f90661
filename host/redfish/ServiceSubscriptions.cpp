// The event subscriptions of the Redfish service: create, read, delete.
// Where Events go is the host's to allow (Subscriptions.h); the service
// checks the request and the privilege.
#include "host/redfish/ETag.h"
#include "host/redfish/Messages.h"
#include "host/redfish/Replies.h"
#include "host/redfish/Service.h"

namespace redfish {

using http::Request;
using http::Response;

namespace {

// The privilege registry's for EventDestination changes.
const unsigned kSubscribe = kConfigureComponents;

const char kNotKept[] = "The event subscriptions could not be kept";

struct Fixed {
  const char* property;
  const char* value;
};
// Properties a client may send with the one value this service supports.
const Fixed kFixed[] = {
    {"Protocol", "Redfish"},
    {"SubscriptionType", "RedfishEvent"},
    {"EventFormatType", "Event"},
};

}  // namespace

Response Service::postSubscription(const Request& request, const Caller& caller) {
  if (!caller.may(kSubscribe))
    return errorReply(403, baseMessage("InsufficientPrivilege"));
  nlohmann::ordered_json body;
  Response reply;
  if (!parseObjectBody(request, body, reply))
    return reply;
  std::string destination, context;
  bool haveDestination = false;
  std::vector<nlohmann::json> messages;
  for (auto it = body.begin(); it != body.end(); ++it) {
    const std::string& key = it.key();
    const nlohmann::ordered_json& value = it.value();
    const std::string pointer = propertyPointer({key});
    const Fixed* fixed = nullptr;
    for (const Fixed& f : kFixed)
      fixed = key == f.property ? &f : fixed;
    if (key == "Destination" || key == "Context") {
      if (!value.is_string()) {
        messages.push_back(
            baseMessage("PropertyValueTypeError", {argumentText(value), pointer}, {pointer}));
      } else if (key == "Destination") {
        destination = value.get<std::string>();
        haveDestination = true;
      } else {
        context = value.get<std::string>();
      }
    } else if (fixed) {
      if (!value.is_string() || value.get<std::string>() != fixed->value)
        messages.push_back(
            baseMessage("PropertyValueNotInList", {argumentText(value), pointer}, {pointer}));
    } else {
      messages.push_back(baseMessage("PropertyUnknown", {pointer}, {pointer}));
    }
  }
  if (!haveDestination && !body.contains("Destination"))
    messages.push_back(baseMessage("PropertyMissing", {"Destination"}, {"#/Destination"}));
  // A create is whole or not at all.
  if (!messages.empty())
    return errorReply(400, messages);

  SubscribeAnswer answer = m_backend.createSubscription(destination, context);
  switch (answer.status) {
    case SubscribeStatus::Done:
      break;
    case SubscribeStatus::NotAllowed:
    case SubscribeStatus::BadDestination:
      return errorReply(400, baseMessage("PropertyValueIncorrect", {"Destination", destination},
                                         {"#/Destination"}));
    case SubscribeStatus::Limit:
      return errorReply(400, baseMessage("EventSubscriptionLimitExceeded"));
    case SubscribeStatus::Unavailable: {
      reply = errorReply(405, baseMessage("OperationNotAllowed"));
      reply.setHeader("Allow", allowHeader({"GET", "HEAD"}));
      return reply;
    }
    case SubscribeStatus::Failed:
      return errorReply(500, writeFailedMessage(kNotKept, answer.reason));
  }
  // The context may be a client's secret: not in the trail.
  m_backend.audit(SecurityEvent::SubscriptionCreated, caller.user, request.clientAddress,
                  answer.subscription.id + " " + answer.subscription.destination, "done");
  const nlohmann::json resource = subscriptionJson(answer.subscription);
  reply = jsonReply(201, resource, allowHeader(methodsOf(Kind::Subscription)));
  reply.setHeader("Location", subscriptionUri(answer.subscription.id));
  reply.setHeader("ETag", etagOf(resource));
  return reply;
}

Response Service::getSubscription(const Request& request, const std::string& id,
                                  const std::string& allow) {
  std::optional<SubscriptionInfo> found = m_backend.findSubscription(id);
  if (!found)
    return errorReply(404, baseMessage("ResourceNotFound", {"EventDestination", id}));
  return resourceReply(request, subscriptionJson(*found), allow);
}

Response Service::deleteSubscription(const Request& request, const Caller& caller,
                                     const std::string& id) {
  if (!caller.may(kSubscribe))
    return errorReply(403, baseMessage("InsufficientPrivilege"));
  std::string error;
  if (!m_backend.deleteSubscription(id, error)) {
    // Still there when the file could not be written: no 404 for it.
    if (!error.empty())
      return errorReply(500, writeFailedMessage(kNotKept, error));
    return errorReply(404, baseMessage("ResourceNotFound", {"EventDestination", id}));
  }
  m_backend.audit(SecurityEvent::SubscriptionDeleted, caller.user, request.clientAddress, id,
                  "done");
  Response reply;
  reply.status = 204;
  reply.setHeader("OData-Version", "4.0");
  return reply;
}

}  // namespace redfish
