/*
 * Messages of the DMTF Base registry (1.22) as the service sends them:
 * one Message object per problem, with its arguments filled in and the
 * JSON pointers of the properties concerned, and the error body that
 * carries them. Only the messages the service uses are kept here, word
 * for word as the registry has them (a test compares them with it).
 */
#ifndef RP_HOST_REDFISH_MESSAGES_H
#define RP_HOST_REDFISH_MESSAGES_H

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace redfish {

struct MessageDefinition {
  const char* key;
  const char* message;  // with %1, %2 ... for the arguments
  const char* severity;
  int numberOfArgs;
  const char* resolution;
  const char* description;  // of the message in the registry
};

// "Base.1.22."
extern const char kBaseMessagePrefix[];

const std::vector<MessageDefinition>& baseMessageDefinitions();

// The Message object of registry key `key` (which must be one of the
// definitions above) with `args` filled in.
nlohmann::json baseMessage(const std::string& key, const std::vector<std::string>& args = {},
                           const std::vector<std::string>& relatedProperties = {});

// At most this many messages go into one answer; a body of thousands of
// bad properties must not make an answer of megabytes.
constexpr size_t kMaxMessages = 32;

// The first kMaxMessages of `messages` and, when there were more,
// MaximumErrorsExceeded (the registry's message takes no count).
std::vector<nlohmann::json> cappedMessages(const std::vector<nlohmann::json>& messages);

// {"error": {"code", "message", "@Message.ExtendedInfo": messages}}: code
// and message of the only message, or of GeneralError when there are more;
// the messages capped as above.
nlohmann::json errorBody(const std::vector<nlohmann::json>& messages);

// The text of a value for a message argument: strings as they are, other
// JSON values as JSON (5, true, null).
std::string argumentText(const nlohmann::json& value);
std::string argumentText(const nlohmann::ordered_json& value);

// "#/KVMIP/Port": a JSON pointer (RFC 6901) to a property of the request
// body, as RelatedProperties and the property arguments have it.
std::string propertyPointer(const std::vector<std::string>& path);

}  // namespace redfish

#endif  // RP_HOST_REDFISH_MESSAGES_H
