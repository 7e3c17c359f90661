/*
 * The Redfish service under /redfish/v1, independent of any HTTP library:
 * one Request in, one Response out. The transport authenticates the caller
 * (Basic or a session token, see Credentials.h) and fills Request::caller;
 * the service decides everything else: which resource, which methods
 * (405 with Allow), whether the caller must be signed in (401 with
 * WWW-Authenticate) and may do it (403, the backend untouched), the
 * conditional headers (If-Match 412, If-None-Match 304), and the Base
 * messages of every error. Settings go through the backend's caller's
 * connection: a GET is one get request, a PATCH one set request.
 *
 *   Service service(backend, config);
 *   Response r = service.handle(request);
 *   if (r.eventStream) ...  // keep the connection, send Events.h records
 *
 * handle() may be called from several threads at once; the backend must
 * allow that.
 */
#ifndef RP_HOST_REDFISH_SERVICE_H
#define RP_HOST_REDFISH_SERVICE_H

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "host/redfish/Backend.h"
#include "host/redfish/HttpTypes.h"
#include "host/redfish/Resources.h"

namespace redfish {

class Service {
 public:
  Service(Backend& backend, ServiceConfig config);

  // Never throws: whatever goes wrong inside (the backend included) is a
  // 500 with InternalError.
  Response handle(const Request& request);

  // False for what anybody may read (/redfish, the service root, $metadata,
  // odata, our schema files) and for creating a session; the transport
  // need not check credentials then.
  static bool needsAuthentication(const std::string& method, const std::string& target);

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
    Managers,
    Manager,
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
    EventStream,
  };
  struct Route {
    Kind kind = Kind::Unknown;
    std::string id;  // the member's id: manager, session, account, role, file, subscription
  };

  Response answer(const Request& request);
  static Route route(const std::vector<std::string>& segments);
  static std::vector<std::string> methodsOf(Kind kind);
  static bool isPublic(Kind kind, const std::string& method);

  Response dispatch(const Request& request, const Route& route, const std::string& allow);
  Response unauthorized() const;

  Response getSettings(const Request& request, Kind kind, const std::string& allow);
  Response patchSettings(const Request& request, Kind kind);
  // A PATCH of settings answered `reply` before the plug-in saw it.
  void auditRefusedChange(const Request& request, const Response& reply);
  nlohmann::json renderSettings(Kind kind, const SettingValues& values) const;

  Response getSessions(const Request& request, const std::string& allow);
  Response postSession(const Request& request);
  Response getSession(const Request& request, const std::string& id, const std::string& allow);
  Response deleteSession(const Request& request, const std::string& id);

  Response getAccount(const Request& request, const std::string& name, const std::string& allow);
  Response postAccount(const Request& request);
  Response patchAccount(const Request& request, const std::string& name);
  Response deleteAccount(const Request& request, const std::string& name);
  bool findAccount(const std::string& name, AccountInfo& account);

  Response postSubscription(const Request& request);
  Response getSubscription(const Request& request, const std::string& id, const std::string& allow);
  Response deleteSubscription(const Request& request, const std::string& id);

  Backend& m_backend;
  const ServiceConfig m_config;
};

}  // namespace redfish

#endif  // RP_HOST_REDFISH_SERVICE_H
