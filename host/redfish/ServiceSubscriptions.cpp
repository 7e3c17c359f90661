// The event subscriptions of the Redfish service: create, read, change,
// delete. Where Events go is the host's to allow (Subscriptions.h); the
// service checks the request, the privilege and whose subscription it is.
#include <cctype>
#include <cstring>

#include "host/http/TlsCertificate.h"
#include "host/redfish/ETag.h"
#include "host/redfish/Messages.h"
#include "host/redfish/Replies.h"
#include "host/redfish/Service.h"
#include "host/redfish/Subscriptions.h"

namespace redfish {

using http::Request;
using http::Response;

namespace {

// The privilege registry's for EventDestination changes.
const unsigned kSubscribe = kConfigureComponents;

// Goes into the 500 answers for a create, a delete or a certificate change that the backend
// reports as failed, beside the backend's own reason.
const char kNotKept[] = "The event subscriptions could not be kept";

// A property and the single value accepted for it. A create compares and then drops it: nothing of
// it is stored in the subscription.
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

// Taken when it is made, read-only after.
const char* const kCreateOnly[] = {"Destination",     "Protocol",         "SubscriptionType",
                                   "EventFormatType", "RegistryPrefixes", "MessageIds",
                                   "ResourceTypes",   "OriginResources",  "HttpHeaders"};
// Shown, never written.
const char* const kReadOnly[] = {"Id", "Name", "Description", "Status", "Certificates"};

// What an open event stream's EventDestination takes.
const std::vector<std::string> kStreamMethods = {"GET", "HEAD", "DELETE"};

// The comparison is exact, case included, and `count` must not exceed the length of `names`.
bool oneOf(const std::string& key, const char* const* names, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (key == names[i])
      return true;
  }
  return false;
}

// Whether `caller` may see and change `subscription`: its creator, or one
// who configures the manager.
bool mayHandle(const Caller& caller, const SubscriptionInfo& subscription) {
  // The test for an empty owner matters: without it a subscription that has no owner would match a
  // caller whose user name is empty too. Such a subscription is left to those who may configure
  // the manager.
  return caller.may(kConfigureManager) ||
         (!subscription.owner.empty() && subscription.owner == caller.user);
}

// Also the answer when a subscription was found but is gone by the time the backend is asked to
// delete it or add a certificate to it.
Response notFound(const std::string& id) {
  return errorReply(404, baseMessage("ResourceNotFound", {"EventDestination", id}));
}

// The refused value is passed on as text for the answer, which is why readHeaders does not use
// this for a header's own value.
nlohmann::json typeError(const nlohmann::ordered_json& value, const std::string& pointer) {
  return baseMessage("PropertyValueTypeError", {argumentText(value), pointer}, {pointer});
}

// Headers the delivery itself sets, or that would change how it is read.
bool reservedHeader(const std::string& name) {
  static const char* const kReserved[] = {"host",       "content-length",    "content-type",
                                          "connection", "transfer-encoding", "te",
                                          "upgrade",    "trailer",           "expect"};
  // Header names ignore case, so "Content-Type" and "content-type" must both meet the lower-case
  // list; a new entry there has to be lower case as well. The cast to unsigned char is needed
  // because tolower is undefined for negative values other than EOF.
  std::string lower;
  for (char c : name)
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return oneOf(lower, kReserved, sizeof kReserved / sizeof *kReserved);
}

// Letters, digits and the marks listed below may form a name. A space, a colon or a line break
// refuses it, as any of them would break the header line.
bool headerName(const std::string& name) {
  if (name.empty())
    return false;
  for (unsigned char c : name) {
    if (!std::isalnum(c) && std::strchr("!#$%&'*+-.^_`|~", c) == nullptr)
      return false;
  }
  return true;
}

// Tab is the one control character let through. Refusing CR and LF keeps a value from ending its
// line and starting another header. An empty value passes, and so do bytes from 0x80 up.
bool headerValue(const std::string& value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f)
      return false;
  }
  return true;
}

// An array of strings; a message when it is not one.
bool readStrings(const nlohmann::ordered_json& value, const std::string& pointer,
                 std::vector<std::string>& list, std::vector<nlohmann::json>& messages) {
  if (!value.is_array()) {
    messages.push_back(typeError(value, pointer));
    return false;
  }
  // Stops at the first entry of another type and points at it by index: a number in third place is
  // reported at the pointer followed by "/2". Entries before it are already in `list`, which does
  // no harm because a create with any message is dropped whole.
  for (size_t i = 0; i < value.size(); ++i) {
    if (!value[i].is_string()) {
      messages.push_back(typeError(value[i], pointer + "/" + std::to_string(i)));
      return false;
    }
    list.push_back(value[i].get<std::string>());
  }
  return true;
}

// Takes an array of references, objects whose one member is "@odata.id", and keeps the bare
// strings. [{"@odata.id": "/redfish/v1"}] adds "/redfish/v1" to `list`.
bool readOrigins(const nlohmann::ordered_json& value, const std::string& pointer,
                 std::vector<std::string>& list, std::vector<nlohmann::json>& messages) {
  if (!value.is_array()) {
    messages.push_back(typeError(value, pointer));
    return false;
  }
  for (size_t i = 0; i < value.size(); ++i) {
    const nlohmann::ordered_json& item = value[i];
    // The order counts: the object test comes before the lookups, and `contains` before
    // operator[], since reading an absent key of a const object is undefined.
    if (!item.is_object() || item.size() != 1 || !item.contains("@odata.id") ||
        !item["@odata.id"].is_string()) {
      messages.push_back(typeError(item, pointer + "/" + std::to_string(i)));
      return false;
    }
    list.push_back(item["@odata.id"].get<std::string>());
  }
  return true;
}

// Flattens an array of objects into one list of pairs, in the order they are met. [{"A": "1"},
// {"B": "2", "C": "3"}] gives three pairs. A name sent in two objects is kept twice, and an empty
// object adds nothing.
bool readHeaders(const nlohmann::ordered_json& value, const std::string& pointer,
                 std::vector<std::pair<std::string, std::string>>& headers,
                 std::vector<nlohmann::json>& messages) {
  if (!value.is_array()) {
    messages.push_back(typeError(value, pointer));
    return false;
  }
  for (size_t i = 0; i < value.size(); ++i) {
    const std::string at = pointer + "/" + std::to_string(i);
    if (!value[i].is_object()) {
      messages.push_back(typeError(value[i], at));
      return false;
    }
    for (auto it = value[i].begin(); it != value[i].end(); ++it) {
      const std::string member = at + "/" + it.key();
      if (!it.value().is_string()) {
        // The value may be a secret: not in the message.
        messages.push_back(baseMessage("PropertyValueTypeError", {"(hidden)", member}, {member}));
        return false;
      }
      const std::string text = it.value().get<std::string>();
      // Name and value share one message: its pointer tells which member was refused, not which
      // half of it was wrong.
      if (!headerName(it.key()) || reservedHeader(it.key()) || !headerValue(text)) {
        messages.push_back(baseMessage("PropertyValueFormatError", {"(hidden)", member}, {member}));
        return false;
      }
      headers.emplace_back(it.key(), text);
    }
  }
  return true;
}

// The properties a client may set at any time, into `change`.
bool readChangeable(const std::string& key, const nlohmann::ordered_json& value,
                    SubscriptionChange& change, std::vector<nlohmann::json>& messages) {
  // True means the key belongs here, not that its value was good. A bad value adds a message and
  // leaves its field in `change` unset, so callers have to look at `messages` as well. False sends
  // them on to their own keys.
  const std::string pointer = propertyPointer({key});
  if (key == "Context") {
    if (!value.is_string())
      messages.push_back(typeError(value, pointer));
    else
      change.context = value.get<std::string>();
  } else if (key == "VerifyCertificate") {
    if (!value.is_boolean())
      messages.push_back(typeError(value, pointer));
    else
      change.verifyCertificate = value.get<bool>();
  } else if (key == "DeliveryRetryPolicy") {
    // The type is tested first because get<std::string>() throws on anything else. The 4 is how
    // many names of kDeliveryRetryPolicies are compared, so it has to follow that list when the
    // list changes.
    if (!value.is_string()) {
      messages.push_back(typeError(value, pointer));
    } else if (!oneOf(value.get<std::string>(), kDeliveryRetryPolicies, 4)) {
      messages.push_back(
          baseMessage("PropertyValueNotInList", {argumentText(value), pointer}, {pointer}));
    } else {
      change.retryPolicy = value.get<std::string>();
    }
  } else {
    return false;
  }
  return true;
}

}  // namespace

// Filters by the same mayHandle test as the calls on one subscription, so the list holds none that
// getSubscription would refuse to this caller for its owner.
std::vector<SubscriptionInfo> Service::visibleSubscriptions(const Caller& caller) {
  std::vector<SubscriptionInfo> visible;
  for (const SubscriptionInfo& subscription : m_backend.listSubscriptions()) {
    if (mayHandle(caller, subscription))
      visible.push_back(subscription);
  }
  return visible;
}

namespace {

// What a POST of the collection asks for, into `wanted` and `settable`;
// the messages of what is refused (none: it may be made).
std::vector<nlohmann::json> readNewSubscription(const nlohmann::ordered_json& body,
                                                SubscriptionInfo& wanted,
                                                SubscriptionChange& settable) {
  // Problems are gathered over the whole body rather than returned at the first, so a client can
  // mend them in one go.
  bool haveDestination = false;
  std::vector<nlohmann::json> messages;
  for (auto it = body.begin(); it != body.end(); ++it) {
    const std::string& key = it.key();
    const nlohmann::ordered_json& value = it.value();
    const std::string pointer = propertyPointer({key});
    const Fixed* fixed = nullptr;
    // Looked up before the chain below, which needs the row for its value; `fixed` stays null for
    // a key that is not in the table.
    for (const Fixed& f : kFixed)
      fixed = key == f.property ? &f : fixed;
    // The empty branch is deliberate: readChangeable has stored the value or added the message,
    // and the key must not reach PropertyUnknown at the end.
    if (readChangeable(key, value, settable, messages)) {
    } else if (key == "Destination") {
      if (!value.is_string()) {
        messages.push_back(typeError(value, pointer));
      } else {
        wanted.destination = value.get<std::string>();
        haveDestination = true;
      }
    } else if (fixed) {
      // A property of kFixed may be left out, but if it is sent it must be its one value:
      // "Protocol" with anything but "Redfish" is refused.
      if (!value.is_string() || value.get<std::string>() != fixed->value)
        messages.push_back(
            baseMessage("PropertyValueNotInList", {argumentText(value), pointer}, {pointer}));
    } else if (key == "RegistryPrefixes") {
      // The result of this and the readers below can be ignored, as a failure has left its message
      // in `messages`.
      readStrings(value, pointer, wanted.filter.registryPrefixes, messages);
    } else if (key == "MessageIds") {
      readStrings(value, pointer, wanted.filter.messageIds, messages);
    } else if (key == "ResourceTypes") {
      readStrings(value, pointer, wanted.filter.resourceTypes, messages);
    } else if (key == "OriginResources") {
      readOrigins(value, pointer, wanted.filter.originResources, messages);
    } else if (key == "HttpHeaders") {
      readHeaders(value, pointer, wanted.httpHeaders, messages);
    } else {
      messages.push_back(baseMessage("PropertyUnknown", {pointer}, {pointer}));
    }
  }
  // A Destination of the wrong type is in the body and has its type error already, so it is not
  // reported as missing too.
  if (!haveDestination && !body.contains("Destination"))
    messages.push_back(baseMessage("PropertyMissing", {"Destination"}, {"#/Destination"}));
  return messages;
}

}  // namespace

// Checks the request in full before the backend is asked, then answers from what the backend
// returns rather than from what was wanted, because the id comes from there.
Response Service::postSubscription(const Request& request, const Caller& caller) {
  nlohmann::ordered_json body;
  Response reply;
  if (!permittedBody(request, caller, kSubscribe, body, reply))
    return reply;
  SubscriptionInfo wanted;
  SubscriptionChange settable;
  const std::vector<nlohmann::json> messages = readNewSubscription(body, wanted, settable);
  // A create is whole or not at all.
  if (!messages.empty())
    return errorReply(400, messages);

  // What the client left out gets its default here: a body with only a Destination gives an empty
  // context, the default retry policy and no check of the receiver's certificate.
  wanted.context = settable.context.value_or("");
  wanted.retryPolicy = settable.retryPolicy.value_or(kDefaultDeliveryRetryPolicy);
  wanted.verifyCertificate = settable.verifyCertificate.value_or(false);
  // Taken from the signed-in caller, never from the body: mayHandle later compares against it to
  // decide who may see and change the subscription.
  wanted.owner = caller.user;
  SubscribeAnswer answer = m_backend.createSubscription(wanted);
  switch (answer.status) {
    case SubscribeStatus::Done:
      break;
    // Both get the same answer, so the client learns that the destination was refused but not
    // which of the two reasons it was.
    case SubscribeStatus::NotAllowed:
    case SubscribeStatus::BadDestination:
      return errorReply(400, baseMessage("PropertyValueIncorrect",
                                         {"Destination", wanted.destination}, {"#/Destination"}));
    case SubscribeStatus::Limit:
      return errorReply(400, baseMessage("EventSubscriptionLimitExceeded"));
    // This Allow leaves out the POST that methodsOf lists for the collection, since creating is
    // what cannot be done at the moment.
    case SubscribeStatus::Unavailable: {
      reply = errorReply(405, baseMessage("OperationNotAllowed"));
      reply.setHeader("Allow", allowHeader({"GET", "HEAD"}));
      return reply;
    }
    case SubscribeStatus::Failed:
      return errorReply(500, writeFailedMessage(kNotKept, answer.reason));
  }
  // The context and the headers may be a client's secrets: not in the trail.
  m_backend.audit(SecurityEvent::SubscriptionCreated, caller.user, request.clientAddress,
                  answer.subscription.id + " " + answer.subscription.destination, "done");
  // The tag is made from the same JSON that patchSubscription tags for its If-Match check, so a
  // client can use it there without reading the resource first.
  const nlohmann::json resource = subscriptionJson(answer.subscription);
  reply = jsonReply(201, resource, allowHeader(methodsOf(Kind::Subscription)));
  reply.setHeader("Location", subscriptionUri(answer.subscription.id));
  reply.setHeader("ETag", etagOf(resource));
  return reply;
}

Response Service::getSubscription(const Request& request, const Caller& caller,
                                  const std::string& id, const std::string& allow) {
  std::optional<SubscriptionInfo> found = m_backend.findSubscription(id);
  if (!found)
    return notFound(id);
  if (!mayHandle(caller, *found))
    return errorReply(403, baseMessage("InsufficientPrivilege"));
  // A stream does not take the PATCH that the route's own list offers, so its Allow is the shorter
  // kStreamMethods.
  return resourceReply(request, subscriptionJson(*found),
                       found->stream ? allowHeader(kStreamMethods) : allow);
}

Response Service::patchSubscription(const Request& request, const Caller& caller,
                                    const std::string& id) {
  // The privilege comes before the lookup, so a caller without it gets the same 403 whether or not
  // the id exists.
  if (!caller.may(kSubscribe))
    return errorReply(403, baseMessage("InsufficientPrivilege"));
  std::optional<SubscriptionInfo> found = m_backend.findSubscription(id);
  if (!found)
    return notFound(id);
  if (!mayHandle(caller, *found))
    return errorReply(403, baseMessage("InsufficientPrivilege"));
  Response reply;
  if (found->stream) {
    // A stream is what its client opened: closed by a DELETE, not changed.
    reply = errorReply(405, baseMessage("OperationNotAllowed"));
    reply.setHeader("Allow", allowHeader(kStreamMethods));
    return reply;
  }
  nlohmann::ordered_json body;
  if (!parseObjectBody(request, body, reply))
    return reply;
  SubscriptionChange change;
  std::vector<nlohmann::json> messages;
  // Unlike a create, a change may succeed in part: good properties gather in `change`, the others
  // in `messages`. {"Context": "a", "Id": "b"} sets the context and answers 200 with one
  // PropertyNotWritable message.
  for (auto it = body.begin(); it != body.end(); ++it) {
    const std::string pointer = propertyPointer({it.key()});
    if (readChangeable(it.key(), it.value(), change, messages))
      continue;
    if (oneOf(it.key(), kCreateOnly, sizeof kCreateOnly / sizeof *kCreateOnly) ||
        oneOf(it.key(), kReadOnly, sizeof kReadOnly / sizeof *kReadOnly))
      messages.push_back(baseMessage("PropertyNotWritable", {pointer}, {pointer}));
    else
      messages.push_back(baseMessage("PropertyUnknown", {pointer}, {pointer}));
  }
  // Has to come before changeSubscription, so that a client holding an old tag changes nothing.
  // The comparison is strong, which a weak tag never passes. Without the header the change goes
  // ahead unconditionally. A tag that does not match gives 412 even when the body would have
  // changed nothing.
  if (const std::string* ifMatch = request.findHeader("If-Match")) {
    if (!etagListMatches(*ifMatch, etagOf(subscriptionJson(*found)), TagComparison::Strong))
      return errorReply(412, baseMessage("PreconditionFailed"));
  }
  // Nothing is left to set. If properties were refused, their messages are the answer; if there
  // were none, NoOperation says why nothing happened.
  if (!change.context && !change.retryPolicy && !change.verifyCertificate) {
    if (messages.empty())
      messages.push_back(baseMessage("NoOperation"));
    return errorReply(400, messages);
  }
  std::optional<SubscriptionInfo> changed = m_backend.changeSubscription(id, change);
  if (!changed)
    return errorReply(500, baseMessage("InternalError"));
  m_backend.audit(SecurityEvent::SubscriptionChanged, caller.user, request.clientAddress, id,
                  "done");
  nlohmann::json resource = subscriptionJson(*changed);
  // Taken before the messages are added below. They belong to this answer and not to the resource,
  // and a tag that covered them would fail the client's next If-Match.
  const std::string etag = etagOf(resource);
  if (!messages.empty())
    resource["@Message.ExtendedInfo"] = cappedMessages(messages);
  reply = jsonReply(200, resource, allowHeader(methodsOf(Kind::Subscription)));
  reply.setHeader("ETag", etag);
  return reply;
}

Response Service::deleteSubscription(const Request& request, const Caller& caller,
                                     const std::string& id) {
  if (!caller.may(kSubscribe))
    return errorReply(403, baseMessage("InsufficientPrivilege"));
  std::optional<SubscriptionInfo> found = m_backend.findSubscription(id);
  if (!found)
    return notFound(id);
  if (!mayHandle(caller, *found))
    return errorReply(403, baseMessage("InsufficientPrivilege"));
  std::string error;
  // Two failures come back as false, and `error` tells them apart: with text the write failed and
  // the answer is 500; empty means the subscription has gone since the lookup above, which is a
  // 404.
  if (!m_backend.deleteSubscription(id, error)) {
    // Still there when the file could not be written: no 404 for it.
    if (!error.empty())
      return errorReply(500, writeFailedMessage(kNotKept, error));
    return notFound(id);
  }
  // Reached only once the backend has reported success, so "done" in the trail is true.
  m_backend.audit(SecurityEvent::SubscriptionDeleted, caller.user, request.clientAddress, id,
                  "done");
  Response reply;
  reply.status = 204;
  reply.setHeader("OData-Version", "4.0");
  return reply;
}

namespace {

// The certificate of a POST to a subscription's Certificates; the
// messages of what is refused (none: it may be added).
std::vector<nlohmann::json> readNewCertificate(const nlohmann::ordered_json& body,
                                               std::string& pem) {
  // `pem` is set only when the certificate passes its checks. The caller must not use it unless
  // the returned list is empty, as the type may still be wrong or missing.
  std::vector<nlohmann::json> messages;
  bool typed = false;
  for (auto it = body.begin(); it != body.end(); ++it) {
    const std::string pointer = propertyPointer({it.key()});
    const nlohmann::ordered_json& value = it.value();
    if (it.key() == "CertificateString") {
      // describeCertificate is called for its yes or no alone; `facts` and `error` are not read.
      // The size is tested first, so text over the limit is never parsed, while text of exactly
      // kMaxCertificateBytes still is.
      std::string error;
      http::CertificateFacts facts;
      if (!value.is_string())
        messages.push_back(typeError(value, pointer));
      else if (value.get<std::string>().size() > kMaxCertificateBytes ||
               !http::describeCertificate(value.get<std::string>(), facts, error))
        messages.push_back(
            baseMessage("PropertyValueFormatError", {"(certificate)", pointer}, {pointer}));
      else
        pem = value.get<std::string>();
    } else if (it.key() == "CertificateType") {
      // Set before the value is looked at, so a wrong type is reported once and not also as
      // missing.
      typed = true;
      if (!value.is_string() || value.get<std::string>() != "PEM")
        messages.push_back(
            baseMessage("PropertyValueNotInList", {argumentText(value), pointer}, {pointer}));
    } else {
      messages.push_back(baseMessage("PropertyUnknown", {pointer}, {pointer}));
    }
  }
  // Asks the body rather than `pem`, which is empty for a refused certificate as well; that one
  // has its message already.
  if (!body.contains("CertificateString"))
    messages.push_back(
        baseMessage("PropertyMissing", {"CertificateString"}, {"#/CertificateString"}));
  if (!typed)
    messages.push_back(baseMessage("PropertyMissing", {"CertificateType"}, {"#/CertificateType"}));
  return messages;
}

}  // namespace

// Serves both the collection and a single certificate: an empty `certificateId`, which route()
// gives for the six-segment path, means the collection. The checks at the top therefore hold for
// reading, adding and deleting alike.
Response Service::subscriptionCertificates(const Request& request, const Caller& caller,
                                           const std::string& id, const std::string& certificateId,
                                           const std::string& allow) {
  // Reading needs no privilege to subscribe, but the caller must still pass mayHandle further
  // down.
  const bool read = request.method == "GET" || request.method == "HEAD";
  if (!read && !caller.may(kSubscribe))
    return errorReply(403, baseMessage("InsufficientPrivilege"));
  std::optional<SubscriptionInfo> found = m_backend.findSubscription(id);
  // A stream is checked by its client: it has no certificates.
  if (!found || found->stream)
    return notFound(id);
  if (!mayHandle(caller, *found))
    return errorReply(403, baseMessage("InsufficientPrivilege"));
  if (certificateId.empty()) {
    if (request.method == "POST")
      return postSubscriptionCertificate(request, caller, *found);
    return resourceReply(request, subscriptionCertificatesJson(*found), allow);
  }
  // Points into found->certificates, so `found` must stay alive and unchanged for as long as
  // `certificate` is used.
  const SubscriptionCertificate* certificate = nullptr;
  for (const SubscriptionCertificate& held : found->certificates)
    certificate = held.id == certificateId ? &held : certificate;
  if (certificate == nullptr)
    return errorReply(404, baseMessage("ResourceNotFound", {"Certificate", certificateId}));
  if (request.method == "DELETE") {
    std::string error;
    // As with a subscription, false with an empty `error` means the certificate is no longer
    // there, and false with text that the change could not be kept.
    if (!m_backend.removeSubscriptionCertificate(id, certificateId, error)) {
      if (!error.empty())
        return errorReply(500, writeFailedMessage(kNotKept, error));
      return errorReply(404, baseMessage("ResourceNotFound", {"Certificate", certificateId}));
    }
    m_backend.audit(SecurityEvent::SubscriptionChanged, caller.user, request.clientAddress,
                    id + " certificate " + certificateId + " deleted", "done");
    Response reply;
    reply.status = 204;
    reply.setHeader("OData-Version", "4.0");
    return reply;
  }
  // Null stands for a certificate that could not be shown. The client named one that exists, so
  // this is a 500 and not a 404.
  const nlohmann::json resource = subscriptionCertificateJson(*found, *certificate);
  if (resource.is_null())
    return errorReply(500, baseMessage("InternalError"));
  return resourceReply(request, resource, allow);
}

// Checks neither privilege nor owner: subscriptionCertificates has done both, and has ruled out
// streams, before it calls this. Another caller would have to do the same.
Response Service::postSubscriptionCertificate(const Request& request, const Caller& caller,
                                              const SubscriptionInfo& subscription) {
  nlohmann::ordered_json body;
  Response reply;
  if (!parseObjectBody(request, body, reply))
    return reply;
  std::string pem;
  const std::vector<nlohmann::json> messages = readNewCertificate(body, pem);
  if (!messages.empty())
    return errorReply(400, messages);
  // Comes after the body checks, so a faulty body gets its own messages even when the subscription
  // is full. The count is the one from the caller's lookup.
  if (subscription.certificates.size() >= kMaxCertificates)
    return errorReply(400, baseMessage("CreateLimitReachedForResource"));
  std::string error;
  const std::optional<SubscriptionCertificate> added =
      m_backend.addSubscriptionCertificate(subscription.id, pem, error);
  // With no error text the subscription itself has gone since the lookup, so the 404 names the
  // subscription and not a certificate.
  if (!added) {
    if (error.empty())
      return notFound(subscription.id);
    return errorReply(500, writeFailedMessage(kNotKept, error));
  }
  m_backend.audit(SecurityEvent::SubscriptionChanged, caller.user, request.clientAddress,
                  subscription.id + " certificate " + added->id + " added", "done");
  // `subscription` is the copy from before the addition and does not hold the new certificate,
  // which is why `added` is passed beside it.
  const nlohmann::json resource = subscriptionCertificateJson(subscription, *added);
  reply = jsonReply(201, resource, allowHeader(methodsOf(Kind::SubscriptionCertificate)));
  reply.setHeader("Location", subscriptionCertificateUri(subscription.id, added->id));
  return reply;
}

}  // namespace redfish
