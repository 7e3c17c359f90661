// The rules an administrator sets through SessionService and AccountService:
// the session timeout, the lockout and the password lengths.
#include <map>
#include <optional>
#include <vector>

#include "host/auth/AccountSettings.h"
#include "host/auth/PasswordPolicy.h"
#include "host/redfish/ETag.h"
#include "host/redfish/Messages.h"
#include "host/redfish/Replies.h"
#include "host/redfish/Service.h"

namespace redfish {

using http::Request;
using http::Response;

namespace {

struct WritableInteger {
  const char* name;
  long long low;
  long long high;
};

bool within(const nlohmann::ordered_json& value, long long low, long long high) {
  // An unsigned value may be beyond what a long long holds; every bound is
  // 0 or more.
  if (value.is_number_unsigned())
    return value.get<unsigned long long>() >= static_cast<unsigned long long>(low) &&
           value.get<unsigned long long>() <= static_cast<unsigned long long>(high);
  return value.get<long long>() >= low && value.get<long long>() <= high;
}

// The writable integers of a PATCH body, each within its bounds; every other
// property of the body gets its message, and is not written.
std::map<std::string, long long> writableIntegers(const nlohmann::ordered_json& body,
                                                  const nlohmann::json& shape,
                                                  const std::vector<WritableInteger>& writable,
                                                  std::vector<nlohmann::json>& messages) {
  std::map<std::string, long long> values;
  for (auto it = body.begin(); it != body.end(); ++it) {
    const std::string pointer = propertyPointer({it.key()});
    const nlohmann::ordered_json& value = it.value();
    const WritableInteger* known = nullptr;
    for (const WritableInteger& candidate : writable) {
      if (it.key() == candidate.name)
        known = &candidate;
    }
    if (known == nullptr) {
      messages.push_back(
          baseMessage(shape.contains(it.key()) ? "PropertyNotWritable" : "PropertyUnknown",
                      {pointer}, {pointer}));
    } else if (!value.is_number_integer()) {
      messages.push_back(
          baseMessage("PropertyValueTypeError", {argumentText(value), pointer}, {pointer}));
    } else if (!within(value, known->low, known->high)) {
      messages.push_back(
          baseMessage("PropertyValueOutOfRange", {argumentText(value), pointer}, {pointer}));
    } else {
      values[it.key()] = value.get<long long>();
    }
  }
  return values;
}

Response nothingWritten(std::vector<nlohmann::json> messages) {
  if (messages.empty())
    messages.push_back(baseMessage("NoOperation"));
  return errorReply(400, messages);
}

Response writtenReply(nlohmann::json resource, const std::vector<nlohmann::json>& messages,
                      const std::string& allow) {
  const std::string etag = etagOf(resource);
  if (!messages.empty())
    resource["@Message.ExtendedInfo"] = cappedMessages(messages);
  Response reply = jsonReply(200, resource, allow);
  reply.setHeader("ETag", etag);
  return reply;
}

// Two figures that must keep `low` <= `high`: the one the body wrote is
// the one refused.
std::optional<nlohmann::json> conflict(const std::map<std::string, long long>& written,
                                       const std::string& low, long long lowValue,
                                       const std::string& high, long long highValue) {
  if (lowValue <= highValue)
    return std::nullopt;
  const bool lowWritten = written.count(low) != 0;
  const std::string& refused = lowWritten ? low : high;
  const std::string& other = lowWritten ? high : low;
  return baseMessage("PropertyValueConflict", {refused, other}, {propertyPointer({refused})});
}

const long long kShortest = static_cast<long long>(kShortestPasswordLimit);
const long long kLongest = static_cast<long long>(kLongestPasswordLimit);

const std::vector<WritableInteger> kAccountRules = {
    {"AccountLockoutThreshold", 0, kMaxLockoutFigure},
    {"AccountLockoutDuration", 0, kMaxLockoutFigure},
    {"AccountLockoutCounterResetAfter", 0, kMaxLockoutFigure},
    {"MinPasswordLength", kShortest, kLongest},
    {"MaxPasswordLength", kShortest, kLongest},
};

}  // namespace

Response Service::patchSessionService(const Request& request, const Caller& caller) {
  nlohmann::ordered_json body;
  Response reply;
  if (!permittedBody(request, caller, kConfigureManager, body, reply))
    return reply;
  std::vector<nlohmann::json> messages;
  const std::map<std::string, long long> values = writableIntegers(
      body, sessionServiceJson(0),
      {{"SessionTimeout", kMinSessionTimeoutSeconds, kMaxSessionTimeoutSeconds}}, messages);
  if (values.empty())
    return nothingWritten(messages);
  const int timeout = static_cast<int>(values.at("SessionTimeout"));
  if (timeout != m_backend.sessionTimeoutSeconds()) {
    if (!m_backend.setSessionTimeout(timeout))
      return errorReply(500, baseMessage("InternalError"));
    m_backend.audit(SecurityEvent::SessionTimeoutChanged, caller.user, request.clientAddress,
                    std::to_string(timeout) + " s", "done");
  }
  return writtenReply(sessionServiceJson(m_backend.sessionTimeoutSeconds()), messages,
                      allowHeader(methodsOf(Kind::SessionService)));
}

Response Service::patchAccountService(const Request& request, const Caller& caller) {
  nlohmann::ordered_json body;
  Response reply;
  if (!permittedBody(request, caller, kConfigureUsers, body, reply))
    return reply;
  const LockoutFigures before = m_backend.lockout();
  const PasswordFigures password = m_backend.passwordFigures();
  std::vector<nlohmann::json> messages;
  const std::map<std::string, long long> values =
      writableIntegers(body, accountServiceJson(before, password), kAccountRules, messages);
  if (values.empty())
    return nothingWritten(messages);
  LockoutFigures lockout = before;
  int minLength = password.minLength;
  int maxLength = password.maxLength;
  const std::map<std::string, int*> targets = {
      {"AccountLockoutThreshold", &lockout.threshold},
      {"AccountLockoutDuration", &lockout.durationSeconds},
      {"AccountLockoutCounterResetAfter", &lockout.counterResetAfterSeconds},
      {"MinPasswordLength", &minLength},
      {"MaxPasswordLength", &maxLength},
  };
  for (const auto& value : values)
    *targets.at(value.first) = static_cast<int>(value.second);
  // The schema's order of the two times, and a minimum no longer than the
  // maximum: a body that breaks one changes nothing.
  for (const std::optional<nlohmann::json>& refused :
       {conflict(values, "AccountLockoutCounterResetAfter", lockout.counterResetAfterSeconds,
                 "AccountLockoutDuration", lockout.durationSeconds),
        conflict(values, "MinPasswordLength", minLength, "MaxPasswordLength", maxLength)}) {
    if (refused)
      return errorReply(400, *refused);
  }
  if (lockout.threshold != before.threshold || lockout.durationSeconds != before.durationSeconds ||
      lockout.counterResetAfterSeconds != before.counterResetAfterSeconds ||
      minLength != password.minLength || maxLength != password.maxLength) {
    if (!m_backend.setAccountRules(lockout, minLength, maxLength))
      return errorReply(500, baseMessage("InternalError"));
    m_backend.audit(SecurityEvent::AccountRulesChanged, caller.user, request.clientAddress,
                    "lockout after " + std::to_string(lockout.threshold) + " failures for " +
                        std::to_string(lockout.durationSeconds) + " s, counted for " +
                        std::to_string(lockout.counterResetAfterSeconds) + " s; passwords " +
                        std::to_string(minLength) + " to " + std::to_string(maxLength),
                    "done");
  }
  return writtenReply(accountServiceJson(m_backend.lockout(), m_backend.passwordFigures()),
                      messages, allowHeader(methodsOf(Kind::AccountService)));
}

}  // namespace redfish
