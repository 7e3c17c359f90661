/*
 * Takes a parsed HTTP request and its caller, if there is one, through the checks of the service
 * and builds the answer. handle wraps answer, which settles version, route, authentication,
 * method, login privilege, a pending password change and the query in that order before dispatch
 * picks the handler. When the query shapes a read, applyQuery rewrites the finished JSON and may
 * go back through answer for linked resources. Settings are read and changed through the backend,
 * and their ETags are taken before the clock is added, so that a PATCH can be matched against an
 * earlier GET.
 */
#include "host/redfish/Service.h"

#include <strings.h>
#include <ctime>
#include <exception>
#include <memory>
#include <utility>

#include "host/redfish/ETag.h"
#include "host/redfish/Events.h"
#include "host/redfish/Messages.h"
#include "host/redfish/Metadata.h"
#include "host/redfish/Paths.h"
#include "host/redfish/Query.h"
#include "host/redfish/Registries.h"
#include "host/redfish/Replies.h"
#include "host/redfish/SettingsPatch.h"

namespace redfish {

using http::Request;
using http::Response;

namespace {

// The request's headers without If-None-Match and If-Match, which name
// one resource's tag, not that of a body made of several.
http::Headers withoutConditions(const http::Headers& headers) {
  http::Headers kept;
  for (const auto& header : headers) {
    // HTTP header names ignore case, so "if-match" must be dropped as well.
    if (strcasecmp(header.first.c_str(), "If-None-Match") != 0 &&
        strcasecmp(header.first.c_str(), "If-Match") != 0)
      kept.push_back(header);
  }
  return kept;
}

// The stream's headers; the transport sends its records.
Answer eventStream(const Request& request) {
  Answer stream;
  stream.response.setHeader("OData-Version", "4.0");
  stream.response.setHeader("Content-Type", "text/event-stream");
  stream.response.setHeader("Cache-Control", "no-cache");
  // Marks the answer as having no JSON body to work on: applyQuery and expandedMember both leave
  // an open stream alone.
  stream.openStream = true;
  stream.lastEventId = parseLastEventId(request.findHeader("Last-Event-ID"));
  return stream;
}

}  // namespace

Service::Service(Backend& backend, ServiceConfig config)
    : m_backend(backend), m_config(std::move(config)) {}

Response Service::unauthorized() const {
  Response reply = errorReply(401, baseMessage("NoValidSession"));
  reply.setHeader("WWW-Authenticate", "Basic realm=\"" + m_config.realm + "\"");
  return reply;
}

Answer Service::handle(const Request& request, const std::optional<Caller>& caller) {
  // The transport is C code that an exception must never cross.
  try {
    Answer reply = answer(request, caller);
    // Done here and not in answer, so that the inner calls of answer made for `only` and $expand
    // add no records of their own. A std::exception out of audit also ends in the 500 below, in
    // place of the 403.
    if (reply.response.status == 403 && request.method != "GET" && request.method != "HEAD")
      m_backend.audit(SecurityEvent::WriteRefused, caller ? caller->user : "",
                      request.clientAddress, request.method + " " + request.path, "refused");
    return reply;
  } catch (const std::exception&) {
    return errorReply(500, baseMessage("InternalError"));
  }
}

Answer Service::answer(const Request& request, const std::optional<Caller>& caller) {
  // A client that speaks another OData version would misread us.
  if (const std::string* version = request.findHeader("OData-Version")) {
    if (*version != "4.0")
      return errorReply(412, baseMessage("HeaderInvalid", {"OData-Version"}));
  }
  std::vector<std::string> segments;
  Route r;
  if (splitTarget(request.path, segments))
    r = route(segments);
  // Comes before the 404 and 405 checks: for a route that isPublic does not let through, a client
  // without a caller gets 401 whether or not the path or method exists.
  if (!isPublic(r.kind, request.method) && !caller)
    return unauthorized();
  if (r.kind == Kind::Unknown)
    return errorReply(404, baseMessage("InvalidURI", {request.target()}));
  // The members form of a route takes POST alone, whatever methods its kind has otherwise. The
  // same list feeds both the check and the Allow header, so the two cannot disagree.
  const std::vector<std::string> methods =
      r.membersForm ? std::vector<std::string>{"POST"} : methodsOf(r.kind);
  const std::string allow = allowHeader(methods);
  bool allowed = false;
  for (const std::string& method : methods)
    allowed = allowed || method == request.method;
  if (!allowed) {
    Response reply = errorReply(405, baseMessage("OperationNotAllowed"));
    reply.setHeader("Allow", allow);
    return reply;
  }
  // A public route may come without a caller, so this check and the next apply just when there is
  // one. Presenting credentials therefore brings the limits of that account even on a public
  // route.
  if (caller && !caller->may(kLogin))
    return forbidden();
  if (caller && caller->passwordChangeRequired) {
    if (std::optional<Response> refused = refusedUntilPasswordChange(request, *caller, r))
      return *refused;
  }
  Query query;
  Response refused;
  if (!parseQuery(request.query, query, refused))
    return refused;
  // The stream takes $filter and nothing else; the resources all but $filter.
  const bool stream = r.kind == Kind::EventStream;
  // Covers the options that change a JSON body, with $filter kept apart. So $top on the stream is
  // a 400, and so is $filter on the managers collection.
  const bool shaped = query.top || query.skip || query.only || !query.select.empty() ||
                      query.expand != Expand::None;
  if ((stream && shaped) || (!stream && query.filter))
    return errorReply(400, baseMessage("QueryNotSupportedOnResource"));
  if (stream && query.filter) {
    // Parsed before dispatch, so a malformed filter gives a 400 and no stream is opened. It is
    // shared because the answer carries it beyond this call.
    auto filter = std::make_shared<EventFilter>();
    if (!parseEventFilter(*query.filter, m_config, *filter)) {
      return errorReply(400,
                        baseMessage("QueryParameterValueFormatError", {*query.filter, "$filter"}));
    }
    Answer opened = dispatch(request, caller ? &*caller : nullptr, r, allow);
    opened.filter = filter;
    opened.filterText = *query.filter;
    return opened;
  }
  const bool read = request.method == "GET" || request.method == "HEAD";
  // The shaping options have no effect on a POST, PATCH or DELETE, since reshaping is for reads.
  // Those requests go to their handler with their conditions intact.
  if (!read || !shaped)
    return dispatch(request, caller ? &*caller : nullptr, r, allow);
  // An expanded answer holds other resources too: its tag, and so a 304,
  // must cover them, which only the finished body can tell.
  Request plain = request;
  // Without $expand the conditions stay, so dispatch may answer 304 itself; applyQuery then passes
  // that on, as it does anything but a 200.
  if (query.expand != Expand::None)
    plain.headers = withoutConditions(request.headers);
  Answer answered = dispatch(plain, caller ? &*caller : nullptr, r, allow);
  applyQuery(request, caller, query, answered);
  return answered;
}

// The query shapes a resource after it was built, so every resource takes
// it alike: $skip and $top, then $expand, then $select.
void Service::applyQuery(const Request& request, const std::optional<Caller>& caller,
                         const Query& query, Answer& answered) {
  if (answered.openStream || answered.response.status != 200)
    return;
  // With exceptions turned off, a body that does not parse gives a discarded value, which is not
  // an object, so the answer stays as it was built.
  nlohmann::json resource = nlohmann::json::parse(answered.response.body, nullptr, false);
  if (!resource.is_object())
    return;
  const bool collection = resource.contains("Members") && resource["Members"].is_array();
  // With exactly one member, the collection is replaced by that member's own answer, got through
  // the full checks of answer. With none or several, the collection is returned whole. Either way
  // paging, $expand and $select are skipped. On a resource that is no collection, `only` changes
  // nothing.
  if (query.only && collection) {
    if (resource["Members"].size() == 1) {
      Request member = request;
      member.path = resource["Members"][0]["@odata.id"].get<std::string>();
      // Without this the inner call would carry `only` along and shape the member by a query meant
      // for the collection.
      member.query.clear();
      answered = answer(member, caller);
    }
    return;
  }
  // Paging goes first so that $expand fetches just the members left on the page. Selection goes
  // last, since it could remove links that the earlier steps need.
  if (collection)
    pageCollection(resource, query);
  expandLinks(resource, query.expand, query.levels,
              [&](const std::string& uri) { return expandedMember(request, caller, uri); });
  if (!query.select.empty())
    resource = selectProperties(resource, query.select);
  const std::string* allow = answered.response.findHeader("Allow");
  const std::string* etag = answered.response.findHeader("ETag");
  // Copied, because assigning to `answered` further down destroys the header that `etag` points
  // to.
  const std::string resourceTag = etag ? *etag : "";
  // The body now differs from what dispatch tagged, so it goes through resourceReply for a tag of
  // its own. The original request is passed, with the conditions that were withheld from dispatch
  // for $expand.
  if (query.expand != Expand::None || query.top || query.skip) {
    answered = resourceReply(request, resource, allow ? *allow : "");
    return;
  }
  // A selection is still the resource: its tag, good for an If-Match.
  answered = jsonReply(200, resource, allow ? *allow : "");
  if (!resourceTag.empty())
    answered.response.setHeader("ETag", resourceTag);
}

// A linked resource as its own GET answers it, to the same caller with the
// same privileges; null where that GET answers anything but a resource.
nlohmann::json Service::expandedMember(const Request& request, const std::optional<Caller>& caller,
                                       const std::string& uri) {
  // Just links into this service are followed, and none with a query or fragment:
  // "/redfish/v1/Managers/bmc" passes, "/redfish/v1/Managers/bmc#/Status" gives null.
  const std::string root = "/redfish/v1/";
  if (uri.compare(0, root.size(), root) != 0 || uri.find_first_of("?#") != std::string::npos)
    return nullptr;
  Request member = request;
  // A HEAD is turned into a GET here, so that its links expand as they would for the GET. Clearing
  // the query keeps the member from expanding links again on its own; the depth is left to the
  // `levels` given to expandLinks.
  member.method = "GET";
  member.path = uri;
  member.query.clear();
  member.body.clear();
  member.headers = withoutConditions(request.headers);
  Answer got = answer(member, caller);
  if (got.openStream || got.response.status != 200)
    return nullptr;
  nlohmann::json resource = nlohmann::json::parse(got.response.body, nullptr, false);
  return resource.is_object() ? resource : nlohmann::json();
}

// Asks three groups of handlers in turn, each returning nothing for a route it does not answer,
// then chooses by kind. `caller` may be null, and the cases below that dereference it rely on
// answer having refused such requests. A kind handled there must therefore not become public for a
// method that needs the caller.
Answer Service::dispatch(const Request& request, const Caller* caller, const Route& r,
                         const std::string& allow) {
  if (std::optional<Answer> document = documentReply(request, r, allow))
    return std::move(*document);
  if (std::optional<Answer> account = accountsReply(request, caller, r, allow))
    return std::move(*account);
  if (std::optional<Answer> certificates = certificatesReply(request, caller, r, allow))
    return std::move(*certificates);
  const std::string& method = request.method;
  switch (r.kind) {
    case Kind::Managers:
      return resourceReply(request, managerCollectionJson(m_config), allow);
    case Kind::Manager:
    case Kind::NetworkProtocol:
      // One manager exists, so any other id is a 404, decided before a privilege is checked or a
      // setting read.
      if (r.id != m_config.managerId)
        return notFound("Manager", r.id);
      if (method == "PATCH")
        return patchSettings(request, *caller, r.kind);
      return getSettings(request, *caller, r.kind, allow);
    case Kind::ManagerReset:
    case Kind::ManagerResetToDefaults:
      if (r.id != m_config.managerId)
        return notFound("Manager", r.id);
      return r.kind == Kind::ManagerReset ? postManagerReset(request, *caller)
                                          : postManagerResetToDefaults(request, *caller);
    case Kind::EventService:
      return resourceReply(request, eventServiceJson(m_config), allow);
    case Kind::Subscriptions:
      if (method == "POST")
        return postSubscription(request, *caller);
      return resourceReply(request, subscriptionCollectionJson(visibleSubscriptions(*caller)),
                           allow);
    case Kind::Subscription:
      if (method == "DELETE")
        return deleteSubscription(request, *caller, r.id);
      if (method == "PATCH")
        return patchSubscription(request, *caller, r.id);
      return getSubscription(request, *caller, r.id, allow);
    case Kind::SubscriptionCertificates:
    case Kind::SubscriptionCertificate:
      return subscriptionCertificates(request, *caller, r.id, r.file, allow);
    case Kind::SubmitTestEvent:
      return postSubmitTestEvent(request, *caller);
    case Kind::EventStream:
      return eventStream(request);
    default:
      break;
  }
  return errorReply(404, baseMessage("InvalidURI", {request.target()}));
}

// The form without the clock, from which getSettings, the If-Match check and the PATCH reply all
// take their tags. Anything that changes by itself must stay out of it, or a tag would go stale
// with no setting changed.
nlohmann::json Service::renderSettings(Kind kind, const SettingValues& values) const {
  return kind == Kind::Manager ? managerJson(m_config, values)
                               : networkProtocolJson(m_config, values);
}

Response Service::getSettings(const Request& request, const Caller& caller, Kind kind,
                              const std::string& allow) {
  SettingsRead read = m_backend.readSettings(caller);
  const std::vector<std::string>& names =
      kind == Kind::Manager ? managerSettingNames() : networkProtocolSettingNames();
  // A resource with some values missing would look like one without
  // those features.
  if (!settingsReadable(names, read.values))
    return errorReply(500, baseMessage("InternalError"));
  const nlohmann::json settings = renderSettings(kind, read.values);
  // The body sent has the clock, while the tag is taken from `settings`, which has not. Two reads
  // a second apart thus differ in DateTime but share a tag.
  return resourceReply(request, withClock(kind, settings), allow, &settings);
}

nlohmann::json Service::withClock(Kind kind, nlohmann::json resource) const {
  if (kind == Kind::Manager) {
    const ManagerTime now = managerTimeAt(
        m_config.unixClock ? m_config.unixClock() : static_cast<long long>(std::time(nullptr)));
    resource["DateTime"] = now.dateTime;
    resource["DateTimeLocalOffset"] = now.localOffset;
  }
  return resource;
}

void Service::auditRefusedChange(const Request& request, const Caller& caller,
                                 const http::Response& reply) {
  // The message ids and the properties they name; no value of the body.
  std::string detail = request.path;
  // It is our own reply that is parsed, not the client's body, so the record names what was
  // refused without repeating what was sent.
  const nlohmann::json body = nlohmann::json::parse(reply.body, nullptr, false);
  if (body.is_object() && body.contains("error")) {
    for (const nlohmann::json& message :
         body["error"].value("@Message.ExtendedInfo", nlohmann::json::array())) {
      const std::string id = message.value("MessageId", "");
      // Keeps what follows the last dot, so an id ending in ".NoOperation" is recorded as
      // "NoOperation". With no dot, rfind returns npos and npos + 1 wraps to 0, which keeps the
      // whole id.
      detail += " " + id.substr(id.rfind('.') + 1);
      for (const nlohmann::json& property :
           message.value("RelatedProperties", nlohmann::json::array()))
        detail += property.is_string() ? " " + property.get<std::string>() : "";
    }
  }
  m_backend.audit(SecurityEvent::ChangeRefused, caller.user, request.clientAddress, detail,
                  "refused");
}

Response Service::patchSettings(const Request& request, const Caller& caller, Kind kind) {
  if (!caller.may(kConfigureManager))
    return forbidden();
  // The ordered form keeps the properties in the order the client wrote them, where plain json
  // would sort them by name.
  nlohmann::ordered_json body;
  Response reply;
  if (!parseObjectBody(request, body, reply)) {
    auditRefusedChange(request, caller, reply);
    return reply;
  }
  const std::vector<WritableProperty>& writable =
      kind == Kind::Manager ? managerWritableProperties() : networkProtocolWritableProperties();
  // The clock's properties are in the shape, so a PATCH of them is told
  // they are not writable: the workstation's clock is not ours to set.
  PatchPlan plan =
      planSettingsPatch(body, writable, withClock(kind, renderSettings(kind, sampleSettings())));
  // Nothing is left to write, so the backend is not called. The plan's messages give the reasons;
  // a body such as {} yields none, and NoOperation then stands in so the error is not empty.
  if (plan.settings.empty()) {
    if (plan.messages.empty())
      plan.messages.push_back(baseMessage("NoOperation"));
    reply = errorReply(400, plan.messages);
    auditRefusedChange(request, caller, reply);
    return reply;
  }

  std::function<bool(const SettingsRead&)> precondition;
  const std::string* ifMatch = request.findHeader("If-Match");
  if (ifMatch) {
    const std::string expected = *ifMatch;
    // The comparison is handed to applySettings, to run on the values the backend gives it.
    // Comparing here against a separate read would leave a gap in which another client could
    // change them. Without If-Match the function stays empty.
    precondition = [this, kind, expected](const SettingsRead& before) {
      return etagListMatches(expected, etagOf(renderSettings(kind, before.values)),
                             TagComparison::Strong);
    };
  }
  ApplyResult result = m_backend.applySettings(caller, plan.pairs(), precondition);
  if (result.preconditionFailed)
    return errorReply(412, baseMessage("PreconditionFailed"));
  if (result.refused)
    return forbidden();
  if (!result.unavailable.empty()) {
    // One figure serves both places: a wait of 30 seconds gives the message argument "30" and
    // "Retry-After: 30".
    const std::string retry = std::to_string(result.retryAfterSeconds);
    // The registry's words say when; the cause is the service's own.
    nlohmann::json error = errorBody({baseMessage("ServiceTemporarilyUnavailable", {retry})});
    error["error"]["message"] =
        error["error"]["message"].get<std::string>() + " " + result.unavailable;
    reply = jsonReply(503, error, "");
    reply.setHeader("Retry-After", retry);
    return reply;
  }

  PatchVerdict verdict = judgeOutcomes(plan.settings, result.outcomes);
  std::vector<nlohmann::json> messages = plan.messages;
  messages.insert(messages.end(), verdict.messages.begin(), verdict.messages.end());
  // One applied setting is enough for a 200. If two are sent and one fails, the reply shows the
  // resource as it now stands, with the failure in its extended info; if both fail, it is a 400
  // with the same messages.
  if (verdict.applied == 0)
    return errorReply(400, messages);

  const nlohmann::json settings = renderSettings(kind, result.after.values);
  // Taken before the clock and messages go in, so it equals the tag a following GET gives for
  // unchanged settings, and the client can use it in its next If-Match.
  const std::string etag = etagOf(settings);
  nlohmann::json resource = withClock(kind, settings);
  if (!messages.empty())
    resource["@Message.ExtendedInfo"] = cappedMessages(messages);
  reply = jsonReply(200, resource, allowHeader(methodsOf(kind)));
  reply.setHeader("ETag", etag);
  return reply;
}

}  // namespace redfish
