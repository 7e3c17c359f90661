/*
 * The Redfish service under /redfish/v1: one http::Request in, one
 * http::Response out. The transport authenticates the caller (Basic or a
 * session token, see Credentials.h) and passes it beside the request; the
 * service decides everything else: which resource, which methods
 * (405 with Allow), whether the caller must be signed in (401 with
 * WWW-Authenticate) and may do it (403, the backend untouched), the
 * conditional headers (If-Match 412, If-None-Match 304), and the Base
 * messages of every error. Settings go through the backend's caller's
 * connection: a GET is one get request, a PATCH one set request.
 *
 *   Service service(backend, config);
 *   Answer a = service.handle(request, caller);
 *   if (a.openStream) ...  // answer with a stream of Events.h records
 *
 * handle() may be called from several threads at once; the backend must
 * allow that.
 */
#ifndef RP_HOST_REDFISH_SERVICE_H
#define RP_HOST_REDFISH_SERVICE_H

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/http/HttpMessage.h"
#include "host/redfish/Backend.h"
#include "host/redfish/Events.h"
#include "host/redfish/Query.h"
#include "host/redfish/Resources.h"

namespace redfish {

// What the service answers. For GET of the event stream, `response` holds
// the headers and the transport opens the stream, whose records it sends.
struct Answer {
  Answer() = default;
  // Not explicit: every handler's reply is an answer as it is.
  Answer(http::Response r) : response(std::move(r)) {}

  http::Response response;
  bool openStream = false;
  // The Last-Event-ID the stream resumes after; -1 for a fresh stream.
  long long lastEventId = -1;
  // What of the Events the stream's client asked for ($filter); null: all.
  std::shared_ptr<const EventFilter> filter;
  std::string filterText;  // the $filter as given, for the stream's listing
};

class Service {
 public:
  Service(Backend& backend, ServiceConfig config);

  // Never throws: whatever goes wrong inside (the backend included) is a
  // 500 with InternalError.
  // `caller`: who the request's credentials name; none when anonymous.
  Answer handle(const http::Request& request, const std::optional<Caller>& caller);

  // False for what anybody may read (/redfish, the service root, $metadata,
  // odata, our schema files) and for creating a session; the transport
  // need not check credentials then.
  static bool needsAuthentication(const std::string& method, const std::string& path);

  // Whether handle() needs the backend for `method` on `path` from an
  // anonymous caller: only to create a session (a password check). All else
  // anybody may ask is the service's own documents, or refused (401, 404,
  // 405) before the backend is asked.
  static bool anonymousNeedsBackend(const std::string& method, const std::string& path);

  const ServiceConfig& config() const { return m_config; }

 private:
  enum class Kind {
    Unknown,
    Versions,
    Root,
    Metadata,
    OData,
    SchemaFile,
    JsonSchemas,
    JsonSchemaFile,
    Registries,
    RegistryFile,
    Registry,
    Managers,
    Manager,
    ManagerReset,
    ManagerResetToDefaults,
    NetworkProtocol,
    SessionService,
    Sessions,
    Session,
    AccountService,
    Accounts,
    Account,
    Roles,
    Role,
    EventService,
    Subscriptions,
    Subscription,
    SubscriptionCertificates,
    SubscriptionCertificate,
    SubmitTestEvent,
    EventStream,
    CertificateService,
    CertificateLocations,
    ReplaceCertificate,
    GenerateCsr,
    HttpsCertificates,
    HttpsCertificate,
  };
  struct Route {
    Kind kind = Kind::Unknown;
    std::string id;    // the member's id: manager, session, account, role, file, subscription
    std::string file;  // a registry's file name; a subscription's certificate
    // ".../Members" of a collection: POST to it is POST to the collection.
    bool membersForm = false;
  };

  Answer answer(const http::Request& request, const std::optional<Caller>& caller);
  void applyQuery(const http::Request& request, const std::optional<Caller>& caller,
                  const Query& query, Answer& answered);
  nlohmann::json expandedMember(const http::Request& request, const std::optional<Caller>& caller,
                                const std::string& uri);
  static Route route(const std::vector<std::string>& segments);
  // route() for each top-level resource: `r` filled from the segments
  // after /redfish/v1, left Unknown for what is not there.
  static void routeDocuments(const std::vector<std::string>& s, Route& r);
  static void routeManagers(const std::vector<std::string>& s, Route& r);
  static void routeSessionService(const std::vector<std::string>& s, Route& r);
  static void routeAccountService(const std::vector<std::string>& s, Route& r);
  static void routeCertificateService(const std::vector<std::string>& s, Route& r);
  static void routeEventService(const std::vector<std::string>& s, Route& r);
  // A collection `depth` segments deep, its ".../Members" form (for those
  // one may POST to) or one of its members.
  static void routeMember(const std::vector<std::string>& s, Kind collection, Kind item,
                          size_t depth, Route& r);
  static std::vector<std::string> methodsOf(Kind kind);
  static bool isPublic(Kind kind, const std::string& method);

  // `caller` is null only for what isPublic() lets anybody do.
  // The service's own documents (versions, root, OData, $metadata, schema
  // files, registries, roles); none for another kind.
  std::optional<Answer> documentReply(const http::Request& request, const Route& r,
                                      const std::string& allow);
  // The same, made anew (documentReply keeps what it made).
  std::optional<Answer> makeDocument(const http::Request& request, const Route& r,
                                     const std::string& allow);
  // Sessions and accounts; none for another kind.
  std::optional<Answer> accountsReply(const http::Request& request, const Caller* caller,
                                      const Route& r, const std::string& allow);
  Answer dispatch(const http::Request& request, const Caller* caller, const Route& route,
                  const std::string& allow);
  http::Response unauthorized() const;
  // A caller who must change its password first may only do that (read
  // and PATCH its own account, end its own session); the 403 otherwise.
  std::optional<http::Response> refusedUntilPasswordChange(const http::Request& request,
                                                           const Caller& caller, const Route& r);
  nlohmann::json passwordChangeMessage(const std::string& userName);

  http::Response getSettings(const http::Request& request, const Caller& caller, Kind kind,
                             const std::string& allow);
  http::Response patchSettings(const http::Request& request, const Caller& caller, Kind kind);
  // A PATCH of settings answered `reply` before the plug-in saw it.
  void auditRefusedChange(const http::Request& request, const Caller& caller,
                          const http::Response& reply);
  nlohmann::json renderSettings(Kind kind, const SettingValues& values) const;
  // The manager with its clock's properties, which no ETag covers.
  nlohmann::json withClock(Kind kind, nlohmann::json resource) const;

  // The manager's actions.
  http::Response postManagerReset(const http::Request& request, const Caller& caller);
  http::Response postManagerResetToDefaults(const http::Request& request, const Caller& caller);

  http::Response patchSessionService(const http::Request& request, const Caller& caller);
  http::Response patchAccountService(const http::Request& request, const Caller& caller);
  http::Response getSessions(const http::Request& request, const Caller& caller,
                             const std::string& allow);
  http::Response postSession(const http::Request& request);
  http::Response getSession(const http::Request& request, const Caller& caller,
                            const std::string& id, const std::string& allow);
  http::Response deleteSession(const Caller& caller, const std::string& id);

  // `id`: the account's Id, from its URI.
  http::Response getAccount(const http::Request& request, const Caller& caller,
                            const std::string& id, const std::string& allow);
  http::Response postAccount(const http::Request& request, const Caller& caller);
  http::Response patchAccount(const http::Request& request, const Caller& caller,
                              const std::string& id);
  void auditAccountChange(const http::Request& request, const Caller& caller,
                          const AccountInfo& account, const AccountChange& change);
  http::Response deleteAccount(const http::Request& request, const Caller& caller,
                               const std::string& id);
  // The account with that Id (byName: that UserName).
  bool findAccount(const std::string& key, AccountInfo& account, bool byName = false);
  // The account of `id` for `caller`, or the answer when there is none it
  // may see: 404, or 403 for a caller who may only see its own.
  std::optional<AccountInfo> accountFor(const Caller& caller, const std::string& id,
                                        http::Response& refused);

  // The certificate service and the HTTPS certificate; none for another
  // kind.
  std::optional<Answer> certificatesReply(const http::Request& request, const Caller* caller,
                                          const Route& r, const std::string& allow);
  http::Response postGenerateCsr(const http::Request& request, const Caller& caller);
  http::Response postReplaceCertificate(const http::Request& request, const Caller& caller);
  // The actions themselves, once their parameters were checked.
  http::Response generateCsr(const http::Request& request, const Caller& caller,
                             const SigningRequest& wanted);
  http::Response replaceCertificate(const http::Request& request, const Caller& caller,
                                    const std::string& pem);

  http::Response postSubscription(const http::Request& request, const Caller& caller);
  // The subscriptions `caller` may read: their own, or all for those who
  // configure the manager.
  std::vector<SubscriptionInfo> visibleSubscriptions(const Caller& caller);
  http::Response getSubscription(const http::Request& request, const Caller& caller,
                                 const std::string& id, const std::string& allow);
  http::Response patchSubscription(const http::Request& request, const Caller& caller,
                                   const std::string& id);
  http::Response deleteSubscription(const http::Request& request, const Caller& caller,
                                    const std::string& id);
  // The Certificates of subscription `id` (certificateId empty: the
  // collection).
  http::Response subscriptionCertificates(const http::Request& request, const Caller& caller,
                                          const std::string& id, const std::string& certificateId,
                                          const std::string& allow);
  http::Response postSubscriptionCertificate(const http::Request& request, const Caller& caller,
                                             const SubscriptionInfo& subscription);
  http::Response postSubmitTestEvent(const http::Request& request, const Caller& caller);

  Backend& m_backend;
  const ServiceConfig m_config;
  // The documents made so far, by kind, id, file and Allow: each answered
  // 200 (a bounded set, the service's own).
  std::mutex m_documentsMutex;
  std::map<std::string, http::Response> m_documents;
};

}  // namespace redfish

#endif  // RP_HOST_REDFISH_SERVICE_H
