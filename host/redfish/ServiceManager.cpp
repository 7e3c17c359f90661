// The manager's actions: Reset (a restart of the service in place) and
// ResetToDefaults (the eight back to the store's defaults).
#include <cstdio>
#include <optional>
#include <string>

#include "host/redfish/Messages.h"
#include "host/redfish/Replies.h"
#include "host/redfish/Service.h"
#include "host/redfish/SettingsPatch.h"

namespace redfish {

using http::Request;
using http::Response;

namespace {

Response noContent() {
  Response reply;
  reply.status = 204;
  reply.setHeader("OData-Version", "4.0");
  return reply;
}

// The ResetType of an action's body, checked against the one value the
// action takes. An empty body leaves `resetType` empty. False with `reply`
// set when the body is not one the action takes.
bool resetTypeOf(const Request& request, const std::string& action, const char* allowed,
                 std::string& resetType, Response& reply) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  if (request.body.find_first_not_of(" \t\r\n") != std::string::npos &&
      !parseObjectBody(request, body, reply))
    return false;
  for (auto it = body.begin(); it != body.end(); ++it) {
    if (it.key() != "ResetType") {
      reply = errorReply(400, baseMessage("ActionParameterUnknown", {action, it.key()}));
      return false;
    }
    if (!it.value().is_string()) {
      reply = errorReply(400, baseMessage("ActionParameterValueTypeError",
                                          {argumentText(it.value()), "ResetType", action}));
      return false;
    }
    resetType = it.value().get<std::string>();
    if (resetType != allowed) {
      reply = errorReply(
          400, baseMessage("ActionParameterValueNotInList", {resetType, "ResetType", action}));
      return false;
    }
  }
  return true;
}

}  // namespace

Response Service::postManagerReset(const Request& request, const Caller& caller) {
  if (!caller.may(kConfigureManager))
    return errorReply(403, baseMessage("InsufficientPrivilege"));
  std::string resetType;
  Response reply;
  // Without a ResetType the service restarts gracefully, its one reset.
  if (!resetTypeOf(request, "Manager.Reset", kGracefulRestart, resetType, reply))
    return reply;
  if (!m_backend.restartAfterAnswer())
    return errorReply(500, baseMessage("OperationFailed"));
  return noContent();
}

Response Service::postManagerResetToDefaults(const Request& request, const Caller& caller) {
  if (!caller.may(kConfigureManager))
    return errorReply(403, baseMessage("InsufficientPrivilege"));
  const std::string action = "Manager.ResetToDefaults";
  std::string resetType;
  Response reply;
  if (!resetTypeOf(request, action, kPreserveNetworkAndUsers, resetType, reply))
    return reply;
  if (resetType.empty())
    return errorReply(400, baseMessage("ActionParameterMissing", {action, "ResetType"}));
  std::string error;
  const std::optional<SetPairs> defaults = m_backend.defaultSettings(error);
  if (!defaults) {
    std::fprintf(stderr, "rp-host: the defaults for %s: %s\n", action.c_str(), error.c_str());
    return errorReply(500, baseMessage("InternalError"));
  }
  // All eight in one set request, so the store changes once and one Event
  // tells of it.
  ApplyResult result = m_backend.applySettings(caller, *defaults, nullptr);
  if (result.refused)
    return errorReply(403, baseMessage("InsufficientPrivilege"));
  PatchVerdict verdict = judgeOutcomes(plannedSettings(*defaults), result.outcomes);
  if (verdict.messages.empty())
    return noContent();
  if (verdict.applied == 0)
    return errorReply(400, verdict.messages);
  return jsonReply(200, {{"@Message.ExtendedInfo", cappedMessages(verdict.messages)}}, "");
}

}  // namespace redfish
