// The sessions and accounts of the Redfish service.
#include <optional>

#include "host/redfish/ETag.h"
#include "host/redfish/Messages.h"
#include "host/redfish/Replies.h"
#include "host/redfish/Service.h"

namespace redfish {

using http::Request;
using http::Response;

namespace {

// The fields of a create or change request, checked one by one; a
// password is never repeated in a message.
struct AccountFields {
  std::optional<std::string> userName;
  std::optional<std::string> password;
  std::optional<Role> role;
  std::optional<bool> enabled;
  std::optional<bool> passwordChangeRequired;
  bool unlock = false;  // "Locked": false
  std::vector<nlohmann::json> messages;
};

AccountFields readAccountFields(const nlohmann::ordered_json& body, const nlohmann::json& shape) {
  AccountFields fields;
  for (auto it = body.begin(); it != body.end(); ++it) {
    const std::string& key = it.key();
    const nlohmann::ordered_json& value = it.value();
    const std::string pointer = propertyPointer({key});
    if (key == "Password") {
      if (value.is_string())
        fields.password = value.get<std::string>();
      else
        fields.messages.push_back(baseMessage("PropertyValueError", {pointer}, {pointer}));
    } else if (key == "UserName" || key == "RoleId") {
      if (!value.is_string()) {
        fields.messages.push_back(
            baseMessage("PropertyValueTypeError", {argumentText(value), pointer}, {pointer}));
        continue;
      }
      const std::string text = value.get<std::string>();
      Role role;
      if (key == "UserName")
        fields.userName = text;
      else if (parseRoleId(text, role))
        fields.role = role;
      else
        fields.messages.push_back(
            baseMessage("PropertyValueNotInList", {text, pointer}, {pointer}));
    } else if (key == "Enabled" || key == "Locked" || key == "PasswordChangeRequired") {
      if (!value.is_boolean())
        fields.messages.push_back(
            baseMessage("PropertyValueTypeError", {argumentText(value), pointer}, {pointer}));
      else if (key == "Enabled")
        fields.enabled = value.get<bool>();
      else if (key == "PasswordChangeRequired")
        fields.passwordChangeRequired = value.get<bool>();
      // Only the service locks an account; an administrator may clear it.
      else if (value.get<bool>())
        fields.messages.push_back(
            baseMessage("PropertyValueNotInList", {"true", pointer}, {pointer}));
      else
        fields.unlock = true;
    } else if (shape.contains(key)) {
      fields.messages.push_back(baseMessage("PropertyNotWritable", {pointer}, {pointer}));
    } else {
      fields.messages.push_back(baseMessage("PropertyUnknown", {pointer}, {pointer}));
    }
  }
  return fields;
}

// Why the backend did not do a create, change or delete, as a status and
// its message.
struct Failure {
  int status;
  nlohmann::json message;
};

Failure accountFailure(const AccountAnswer& answer, const std::string& name,
                       const std::optional<Role>& role, bool deleting) {
  switch (answer.status) {
    case AccountStatus::NotFound:
      return {404, baseMessage("ResourceNotFound", {"ManagerAccount", name})};
    case AccountStatus::Exists:
      return {409, baseMessage("ResourceAlreadyExists", {"ManagerAccount", "UserName", name},
                               {"#/UserName"})};
    case AccountStatus::BadName:
      return {400, baseMessage("PropertyValueFormatError", {name, "#/UserName"}, {"#/UserName"})};
    case AccountStatus::PasswordLength:
      return {400, baseMessage("PasswordIncorrectLength", {}, {"#/Password"})};
    case AccountStatus::PasswordRefused:
      return {400, baseMessage("PasswordComplexityNotMet", {}, {"#/Password"})};
    case AccountStatus::RoleNotStored:
      return {400, baseMessage("PropertyValueNotInList", {role ? roleId(*role) : "", "#/RoleId"},
                               {"#/RoleId"})};
    case AccountStatus::Refused:
      return {400, baseMessage(deleting ? "ResourceCannotBeDeleted" : "AccountNotModified")};
    case AccountStatus::Failed:
      return {500, writeFailedMessage("The accounts could not be kept", answer.reason)};
    case AccountStatus::Done:
      break;
  }
  return {500, baseMessage("InternalError")};
}

// An Operator sees what belongs to the same user name, an Administrator sees everything.
bool visibleTo(const Caller& caller, const std::string& owner) {
  return caller.user == owner || caller.may(kConfigureUsers);
}

// Whether `account` is the one enabled administrator: disabled, deleted or
// given another role, it would leave nobody able to manage the users.
bool lastAdministrator(const std::vector<AccountInfo>& accounts, const AccountInfo& account) {
  if (account.role != Role::Administrator || !account.enabled)
    return false;
  for (const AccountInfo& other : accounts) {
    if (other.id != account.id && other.role == Role::Administrator && other.enabled)
      return false;
  }
  return true;
}

// The refusal of a change that would take the last administrator away.
Response keepsLastAdministrator(const char* property, const std::string& value) {
  const std::string pointer = propertyPointer({property});
  return errorReply(400, baseMessage("PropertyValueResourceConflict",
                                     {property, value, accountsUri()}, {pointer}));
}

}  // namespace

bool Service::findAccount(const std::string& key, AccountInfo& account, bool byName) {
  for (const AccountInfo& candidate : m_backend.listAccounts()) {
    if ((byName ? candidate.userName : candidate.id) == key) {
      account = candidate;
      return true;
    }
  }
  return false;
}

std::optional<AccountInfo> Service::accountFor(const Caller& caller, const std::string& id,
                                               Response& refused) {
  AccountInfo account;
  const bool found = findAccount(id, account);
  if (found && visibleTo(caller, account.userName))
    return account;
  // Whether another account exists is not for a caller who may see only its own.
  refused = caller.may(kConfigureUsers) ? notFound("ManagerAccount", id) : forbidden();
  return std::nullopt;
}

nlohmann::json Service::passwordChangeMessage(const std::string& userName) {
  AccountInfo own;
  const std::string uri = findAccount(userName, own, true) ? accountUri(own.id) : accountsUri();
  return baseMessage("PasswordChangeRequired", {uri});
}

std::optional<Response> Service::refusedUntilPasswordChange(const Request& request,
                                                            const Caller& caller, const Route& r) {
  const std::string& method = request.method;
  if (isPublic(r.kind, method))
    return std::nullopt;
  if (r.kind == Kind::Session && method == "DELETE" && r.id == caller.sessionId)
    return std::nullopt;
  AccountInfo own;
  if (r.kind == Kind::Account && findAccount(r.id, own) && own.userName == caller.user) {
    if (method != "PATCH")
      return std::nullopt;
    // The new password, and nothing else.
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_object() && body.size() == 1 && body.contains("Password"))
      return std::nullopt;
  }
  return errorReply(403, passwordChangeMessage(caller.user));
}

Response Service::getSessions(const Request& request, const Caller& caller,
                              const std::string& allow) {
  std::vector<SessionInfo> visible;
  for (const SessionInfo& session : m_backend.listSessions()) {
    if (visibleTo(caller, session.userName))
      visible.push_back(session);
  }
  return resourceReply(request, sessionCollectionJson(visible), allow);
}

Response Service::postSession(const Request& request) {
  nlohmann::ordered_json body;
  Response reply;
  if (!parseObjectBody(request, body, reply))
    return reply;
  AccountFields fields = readAccountFields(body, nlohmann::json::object());
  if (fields.role)
    fields.messages.push_back(baseMessage("PropertyUnknown", {"#/RoleId"}, {"#/RoleId"}));
  if (!fields.userName)
    fields.messages.push_back(baseMessage("PropertyMissing", {"UserName"}, {"#/UserName"}));
  if (!fields.password)
    fields.messages.push_back(baseMessage("PropertyMissing", {"Password"}, {"#/Password"}));
  if (!fields.messages.empty())
    return errorReply(400, fields.messages);

  SignInAnswer answer =
      m_backend.createSession(*fields.userName, *fields.password, request.clientAddress);
  switch (answer.status) {
    case SignInStatus::Done: {
      nlohmann::json created = sessionJson(answer.session);
      if (answer.passwordChangeRequired)
        created["@Message.ExtendedInfo"] = {passwordChangeMessage(answer.session.userName)};
      reply = jsonReply(201, created, allowHeader(methodsOf(Kind::Session)));
      reply.setHeader("Location", sessionUri(answer.session.id));
      reply.setHeader("X-Auth-Token", answer.token);
      return reply;
    }
    case SignInStatus::BadCredentials:
      return unauthorized();
    case SignInStatus::Busy:
      reply = errorReply(503, baseMessage("ServiceTemporarilyUnavailable",
                                          {std::to_string(answer.retryAfterSeconds)}));
      reply.setHeader("Retry-After", std::to_string(answer.retryAfterSeconds));
      return reply;
    case SignInStatus::Locked:
      reply = errorReply(429, baseMessage("ServiceTemporarilyUnavailable",
                                          {std::to_string(answer.retryAfterSeconds)}));
      reply.setHeader("Retry-After", std::to_string(answer.retryAfterSeconds));
      return reply;
    case SignInStatus::Failed:
      break;
  }
  return errorReply(500, baseMessage("InternalError"));
}

Response Service::getSession(const Request& request, const Caller& caller, const std::string& id,
                             const std::string& allow) {
  std::optional<SessionInfo> session = m_backend.findSession(id);
  // Another user's session is not there for a caller who may not see it.
  if (!session || !visibleTo(caller, session->userName))
    return notFound("Session", id);
  return resourceReply(request, sessionJson(*session), allow);
}

Response Service::deleteSession(const Caller& caller, const std::string& id) {
  std::optional<SessionInfo> session = m_backend.findSession(id);
  if (!session || !visibleTo(caller, session->userName))
    return notFound("Session", id);
  const bool own = session->userName == caller.user;
  if (!caller.may(own ? kConfigureSelf : kConfigureUsers))
    return forbidden();
  if (!m_backend.deleteSession(id))
    return notFound("Session", id);
  Response reply;
  reply.status = 204;
  reply.setHeader("OData-Version", "4.0");
  return reply;
}

Response Service::getAccount(const Request& request, const Caller& caller, const std::string& id,
                             const std::string& allow) {
  Response refused;
  const std::optional<AccountInfo> account = accountFor(caller, id, refused);
  if (!account)
    return refused;
  return resourceReply(request, accountJson(*account), allow);
}

Response Service::postAccount(const Request& request, const Caller& caller) {
  nlohmann::ordered_json body;
  Response reply;
  if (!permittedBody(request, caller, kConfigureUsers, body, reply))
    return reply;
  AccountFields fields = readAccountFields(body, accountJson(AccountInfo{}));
  if (!fields.userName && !body.contains("UserName"))
    fields.messages.push_back(baseMessage("PropertyMissing", {"UserName"}, {"#/UserName"}));
  if (!fields.password && !body.contains("Password"))
    fields.messages.push_back(baseMessage("PropertyMissing", {"Password"}, {"#/Password"}));
  if (!fields.role && !body.contains("RoleId"))
    fields.messages.push_back(baseMessage("PropertyMissing", {"RoleId"}, {"#/RoleId"}));
  // A create is whole or not at all.
  if (!fields.messages.empty())
    return errorReply(400, fields.messages);

  NewAccount created;
  created.userName = *fields.userName;
  created.role = *fields.role;
  created.password = *fields.password;
  created.enabled = fields.enabled.value_or(true);
  created.passwordChangeRequired = fields.passwordChangeRequired.value_or(false);
  AccountAnswer answer = m_backend.createAccount(created);
  if (answer.status != AccountStatus::Done) {
    Failure failure = accountFailure(answer, *fields.userName, fields.role, false);
    return errorReply(failure.status, failure.message);
  }
  m_backend.audit(SecurityEvent::AccountCreated, caller.user, request.clientAddress,
                  *fields.userName + " (" + roleId(*fields.role) + ")", "done");
  AccountInfo account{*fields.userName, *fields.userName,
                      *fields.role,     false,
                      created.enabled,  created.passwordChangeRequired};
  findAccount(*fields.userName, account, true);
  reply = jsonReply(201, accountJson(account), allowHeader(methodsOf(Kind::Account)));
  reply.setHeader("Location", accountUri(account.id));
  reply.setHeader("ETag", etagOf(accountJson(account)));
  return reply;
}

// The security events of one account change, for the audit trail.
void Service::auditAccountChange(const Request& request, const Caller& caller,
                                 const AccountInfo& account, const AccountChange& change) {
  const std::string& name = account.userName;
  const std::string& client = request.clientAddress;
  if (change.password)
    m_backend.audit(SecurityEvent::PasswordChanged, caller.user, client, name, "done");
  if (change.role)
    m_backend.audit(SecurityEvent::RoleChanged, caller.user, client,
                    name + " (" + roleId(account.role) + " -> " + roleId(*change.role) + ")",
                    "done");
  if (change.enabled)
    m_backend.audit(
        *change.enabled ? SecurityEvent::AccountEnabled : SecurityEvent::AccountDisabled,
        caller.user, client, name, "done");
  if (change.unlock)
    m_backend.audit(SecurityEvent::Unlocked, caller.user, client, name + " (for every client)",
                    "done");
  if (change.userName)
    m_backend.audit(SecurityEvent::AccountRenamed, caller.user, client,
                    name + " -> " + *change.userName, "done");
}

Response Service::patchAccount(const Request& request, const Caller& caller,
                               const std::string& id) {
  Response reply;
  std::optional<AccountInfo> found = accountFor(caller, id, reply);
  if (!found)
    return reply;
  AccountInfo account = *found;
  const std::string name = account.userName;
  const bool own = caller.user == name;
  if (!caller.may(own ? kConfigureSelf : kConfigureUsers))
    return forbidden();
  nlohmann::ordered_json body;
  if (!parseObjectBody(request, body, reply))
    return reply;
  // Changing a role, enabling, disabling or unlocking, one's own account
  // included, is managing users.
  for (const char* managed : {"RoleId", "Enabled", "Locked", "PasswordChangeRequired"}) {
    if (body.contains(managed) && !caller.may(kConfigureUsers))
      return forbidden();
  }
  AccountFields fields = readAccountFields(body, accountJson(account));
  // A rename is managing users too.
  if (fields.userName && *fields.userName != name && !caller.may(kConfigureUsers))
    return forbidden();
  if (const std::string* ifMatch = request.findHeader("If-Match")) {
    if (!etagListMatches(*ifMatch, etagOf(accountJson(account)), TagComparison::Strong))
      return errorReply(412, baseMessage("PreconditionFailed"));
  }

  AccountChange change;
  change.password = fields.password;
  if (fields.role && *fields.role != account.role)
    change.role = fields.role;
  if (fields.enabled && *fields.enabled != account.enabled)
    change.enabled = fields.enabled;
  change.unlock = fields.unlock && account.locked;
  if (fields.userName && *fields.userName != name)
    change.userName = fields.userName;
  // A new password clears it unless the same change sets it again.
  if (fields.passwordChangeRequired &&
      (*fields.passwordChangeRequired != account.passwordChangeRequired || fields.password))
    change.passwordChangeRequired = fields.passwordChangeRequired;
  // The renamed administrator still administers; a disabled or demoted one
  // does not.
  if ((change.enabled || change.role) && lastAdministrator(m_backend.listAccounts(), account)) {
    if (change.enabled)
      return keepsLastAdministrator("Enabled", "false");
    return keepsLastAdministrator("RoleId", roleId(*change.role));
  }
  // Some of the body goes through, even if it changes nothing.
  const bool accepted = fields.password || fields.role || fields.enabled || fields.unlock ||
                        fields.userName || fields.passwordChangeRequired;
  if (!accepted) {
    if (fields.messages.empty())
      fields.messages.push_back(baseMessage("NoOperation"));
    return errorReply(400, fields.messages);
  }
  if (change.password || change.role || change.enabled || change.unlock || change.userName ||
      change.passwordChangeRequired) {
    AccountAnswer answer = m_backend.changeAccount(name, change);
    if (answer.status != AccountStatus::Done) {
      Failure failure = accountFailure(answer, change.userName.value_or(name), change.role, false);
      std::vector<nlohmann::json> messages = {failure.message};
      messages.insert(messages.end(), fields.messages.begin(), fields.messages.end());
      return errorReply(failure.status, messages);
    }
    auditAccountChange(request, caller, account, change);
    findAccount(id, account);
  }
  nlohmann::json resource = accountJson(account);
  const std::string etag = etagOf(resource);
  if (!fields.messages.empty())
    resource["@Message.ExtendedInfo"] = cappedMessages(fields.messages);
  reply = jsonReply(200, resource, allowHeader(methodsOf(Kind::Account)));
  reply.setHeader("ETag", etag);
  return reply;
}

Response Service::deleteAccount(const Request& request, const Caller& caller,
                                const std::string& id) {
  if (!caller.may(kConfigureUsers))
    return forbidden();
  AccountInfo account;
  if (!findAccount(id, account))
    return notFound("ManagerAccount", id);
  if (lastAdministrator(m_backend.listAccounts(), account))
    return errorReply(400, baseMessage("ResourceCannotBeDeleted"));
  const std::string& name = account.userName;
  AccountAnswer answer = m_backend.deleteAccount(name);
  if (answer.status != AccountStatus::Done) {
    Failure failure = accountFailure(answer, name, std::nullopt, true);
    return errorReply(failure.status, failure.message);
  }
  m_backend.audit(SecurityEvent::AccountDeleted, caller.user, request.clientAddress, name, "done");
  Response reply;
  reply.status = 204;
  reply.setHeader("OData-Version", "4.0");
  return reply;
}

std::optional<Answer> Service::accountsReply(const Request& request, const Caller* caller,
                                             const Route& r, const std::string& allow) {
  const std::string& method = request.method;
  switch (r.kind) {
    case Kind::SessionService:
      if (method == "PATCH")
        return patchSessionService(request, *caller);
      return resourceReply(request, sessionServiceJson(m_backend.sessionTimeoutSeconds()), allow);
    case Kind::Sessions:
      if (method == "POST")
        return postSession(request);
      return getSessions(request, *caller, allow);
    case Kind::Session:
      if (method == "DELETE")
        return deleteSession(*caller, r.id);
      return getSession(request, *caller, r.id, allow);
    case Kind::AccountService:
      if (method == "PATCH")
        return patchAccountService(request, *caller);
      return resourceReply(
          request, accountServiceJson(m_backend.lockout(), m_backend.passwordFigures()), allow);
    case Kind::Accounts:
      if (method == "POST")
        return postAccount(request, *caller);
      return resourceReply(request, accountCollectionJson(m_backend.listAccounts()), allow);
    case Kind::Account:
      if (method == "PATCH")
        return patchAccount(request, *caller, r.id);
      if (method == "DELETE")
        return deleteAccount(request, *caller, r.id);
      return getAccount(request, *caller, r.id, allow);
    default:
      return std::nullopt;
  }
}

}  // namespace redfish
