// Which resource a path names, the methods each takes and what anybody may
// ask: one small router per top-level resource under /redfish/v1.
#include "host/redfish/Paths.h"
#include "host/redfish/Service.h"

namespace redfish {

namespace {

// What methodsOf answers for a kind it does not list, so a kind added without a case there can be
// read but not changed.
const std::vector<std::string> kRead = {"GET", "HEAD"};

}  // namespace

// `depth` counts the segments up to and including the collection's name.
// /redfish/v1/AccountService/Accounts/7 splits into five segments and comes with depth 4: four
// would be the collection, and the fifth, s[4], is the id "7". A longer path leaves `r` as it
// came, which the routers rely on for paths they do not know.
void Service::routeMember(const std::vector<std::string>& s, Kind collection, Kind item,
                          size_t depth, Route& r) {
  const size_t n = s.size();
  if (n == depth) {
    r.kind = collection;
  } else if (n == depth + 1 && s[depth] == "Members" &&
             (collection == Kind::Sessions || collection == Kind::Accounts ||
              collection == Kind::Subscriptions)) {
    // In these three collections a fifth segment "Members" is the collection again, never an
    // item's id; `membersForm` keeps the two spellings apart for whoever needs to know. In the
    // other collections "Members" is taken as an id.
    r.kind = collection;
    r.membersForm = true;
  } else if (n == depth + 1) {
    r.kind = item;
    r.id = s[depth];
  }
}

// Reads s[2] unchecked: route() has already returned for paths of fewer than three segments.
void Service::routeDocuments(const std::vector<std::string>& s, Route& r) {
  const size_t n = s.size();
  const std::string& top = s[2];
  if (n == 3 && top == "$metadata") {
    r.kind = Kind::Metadata;
  } else if (n == 3 && top == "odata") {
    r.kind = Kind::OData;
  } else if (n == 4 && top == "Schemas") {
    r.kind = Kind::SchemaFile;
    r.id = s[3];
  } else if (top == "JsonSchemas") {
    routeMember(s, Kind::JsonSchemas, Kind::JsonSchemaFile, 3, r);
  } else if (top == "Registries") {
    routeMember(s, Kind::Registries, Kind::RegistryFile, 3, r);
    // routeMember matches nothing at five segments, so this case stands alone:
    // /redfish/v1/Registries/A/B gives the id "A" and the file "B".
    if (n == 5) {
      r.kind = Kind::Registry;
      r.id = s[3];
      r.file = s[4];
    }
  }
}

// The id is copied as the path has it, not checked against a manager that exists. Each test looks
// at the length before it indexes, so /redfish/v1/Managers falls through to routeMember without
// s[4] being read.
void Service::routeManagers(const std::vector<std::string>& s, Route& r) {
  const size_t n = s.size();
  if (n == 5 && s[4] == "NetworkProtocol") {
    r.kind = Kind::NetworkProtocol;
    r.id = s[3];
  } else if (n >= 7 && n <= 8 && s[4] == "NetworkProtocol" && s[5] == "HTTPS" &&
             s[6] == "Certificates") {
    // Seven segments end at the collection, and an eighth is the certificate's id. `file` stays
    // empty for the collection.
    r.kind = n == 7 ? Kind::HttpsCertificates : Kind::HttpsCertificate;
    r.id = s[3];
    r.file = n == 8 ? s[7] : "";
  } else if (n == 6 && s[4] == "Actions" &&
             (s[5] == "Manager.Reset" || s[5] == "Manager.ResetToDefaults")) {
    r.kind = s[5] == "Manager.Reset" ? Kind::ManagerReset : Kind::ManagerResetToDefaults;
    r.id = s[3];
  } else {
    routeMember(s, Kind::Managers, Kind::Manager, 3, r);
  }
}

// The length is tested first because s[3] exists only from four segments on; the other service
// routers keep the same order.
void Service::routeSessionService(const std::vector<std::string>& s, Route& r) {
  if (s.size() == 3)
    r.kind = Kind::SessionService;
  else if (s[3] == "Sessions")
    routeMember(s, Kind::Sessions, Kind::Session, 4, r);
}

void Service::routeAccountService(const std::vector<std::string>& s, Route& r) {
  if (s.size() == 3)
    r.kind = Kind::AccountService;
  else if (s[3] == "Accounts")
    routeMember(s, Kind::Accounts, Kind::Account, 4, r);
  else if (s[3] == "Roles")
    routeMember(s, Kind::Roles, Kind::Role, 4, r);
}

void Service::routeCertificateService(const std::vector<std::string>& s, Route& r) {
  const size_t n = s.size();
  if (n == 3)
    r.kind = Kind::CertificateService;
  else if (n == 4 && s[3] == "CertificateLocations")
    r.kind = Kind::CertificateLocations;
  else if (n == 5 && s[3] == "Actions" && s[4] == "CertificateService.ReplaceCertificate")
    r.kind = Kind::ReplaceCertificate;
  else if (n == 5 && s[3] == "Actions" && s[4] == "CertificateService.GenerateCSR")
    r.kind = Kind::GenerateCsr;
}

void Service::routeEventService(const std::vector<std::string>& s, Route& r) {
  const size_t n = s.size();
  if (n == 3) {
    r.kind = Kind::EventService;
  } else if (n == 5 && s[3] == "Actions" && s[4] == "EventService.SubmitTestEvent") {
    r.kind = Kind::SubmitTestEvent;
  } else if (s[3] == "Subscriptions" && n >= 6 && s[5] == "Certificates") {
    // Six segments are the subscription's certificates, seven one of them. With eight or more `r`
    // is left alone, and the path names nothing.
    if (n <= 7) {
      r.kind = n == 6 ? Kind::SubscriptionCertificates : Kind::SubscriptionCertificate;
      r.id = s[4];
      r.file = n == 7 ? s[6] : "";
    }
  } else if (s[3] == "Subscriptions") {
    routeMember(s, Kind::Subscriptions, Kind::Subscription, 4, r);
  } else if (n == 4 && s[3] == "SSE") {
    r.kind = Kind::EventStream;
  }
}

// Works from the segments alone and asks no backend, so a kind means that the path has the right
// shape, not that the item exists. A path that fits nothing returns the Route as it was
// constructed.
Service::Route Service::route(const std::vector<std::string>& s) {
  Route r;
  const size_t n = s.size();
  if (n == 0 || s[0] != "redfish")
    return r;
  if (n == 1) {
    r.kind = Kind::Versions;
    return r;
  }
  if (s[1] != "v1")
    return r;
  if (n == 2) {
    r.kind = Kind::Root;
    return r;
  }
  using Router = void (*)(const std::vector<std::string>&, Route&);
  static const std::pair<const char*, Router> kTops[] = {
      {"Managers", routeManagers},
      {"SessionService", routeSessionService},
      {"AccountService", routeAccountService},
      {"CertificateService", routeCertificateService},
      {"EventService", routeEventService},
  };
  // The first name that matches ends the search even when its router sets nothing, so an unknown
  // path below one of these tops is not tried as a document.
  for (const auto& top : kTops) {
    if (s[2] == top.first) {
      top.second(s, r);
      return r;
    }
  }
  // The rest are the service's own documents, or nothing.
  routeDocuments(s, r);
  return r;
}

std::vector<std::string> Service::methodsOf(Kind kind) {
  switch (kind) {
    case Kind::Manager:
    case Kind::NetworkProtocol:
      return {"GET", "HEAD", "PATCH"};
    case Kind::Sessions:
    case Kind::Accounts:
    case Kind::Subscriptions:
    case Kind::SubscriptionCertificates:
      return {"GET", "HEAD", "POST"};
    case Kind::Session:
    case Kind::SubscriptionCertificate:
      return {"GET", "HEAD", "DELETE"};
    case Kind::Account:
    case Kind::Subscription:
      return {"GET", "HEAD", "PATCH", "DELETE"};
    case Kind::SessionService:
    case Kind::AccountService:
      return {"GET", "HEAD", "PATCH"};
    // No HEAD here, unlike the other kinds that can be read.
    case Kind::EventStream:
      return {"GET"};
    case Kind::ManagerReset:
    case Kind::ManagerResetToDefaults:
    case Kind::ReplaceCertificate:
    case Kind::GenerateCsr:
    case Kind::SubmitTestEvent:
      return {"POST"};
    case Kind::Unknown:
      return {};
    default:
      return kRead;
  }
}

// A kind not listed needs a sign-in, unknown paths among them, so a new kind is closed until it is
// added here.
bool Service::isPublic(Kind kind, const std::string& method) {
  switch (kind) {
    case Kind::Versions:
    case Kind::Root:
    case Kind::Metadata:
    case Kind::OData:
    case Kind::SchemaFile:
      return true;
    // Creating a session is how a client signs in, so it cannot ask for a sign-in first. Reading
    // the sessions does.
    case Kind::Sessions:
      return method == "POST";
    default:
      return false;
  }
}

// A path that cannot be split counts as needing a sign-in, the stricter of the two answers.
bool Service::needsAuthentication(const std::string& method, const std::string& path) {
  std::vector<std::string> segments;
  if (!splitTarget(path, segments))
    return true;
  return !isPublic(route(segments).kind, method);
}

// True for the sign-in POST alone. The "Members" spelling counts too, as route() gives it the same
// kind.
bool Service::anonymousNeedsBackend(const std::string& method, const std::string& path) {
  std::vector<std::string> segments;
  return splitTarget(path, segments) && route(segments).kind == Kind::Sessions && method == "POST";
}

}  // namespace redfish
