/*
 * The rules a new password must meet, for every way a password is set:
 * `rp-host useradd` and `passwd`, and Redfish account creation and change.
 * A password already in the users file is never checked again, so a file
 * written before the rules still signs in.
 */
#ifndef RP_HOST_AUTH_PASSWORDPOLICY_H
#define RP_HOST_AUTH_PASSWORDPOLICY_H

#include <cstddef>
#include <string>

// The most a password line may hold when read from a terminal or standard
// input; a longer one is refused whole, never cut to this size.
constexpr size_t kPasswordInputLimit = 64 * 1024;

// The service's length limits, in characters (UTF-8 sequences count once),
// as Redfish's AccountService shows them (MinPasswordLength,
// MaxPasswordLength). The one place they are defined.
// The widest an administrator may set them.
constexpr size_t kShortestPasswordLimit = 1;
constexpr size_t kLongestPasswordLimit = 128;

struct PasswordPolicy {
  size_t minLength = 8;
  size_t maxLength = 128;
};

enum class PasswordFault {
  None,
  Length,   // shorter than minLength or longer than maxLength
  Control,  // holds a control character (below 0x20, or 0x7f)
  Name,     // is the user's name
};

PasswordFault checkNewPassword(const PasswordPolicy& policy, const std::string& userName,
                               const std::string& password);

// The rule broken, for a refusal: "a password is 8 to 128 characters".
std::string passwordFaultText(const PasswordPolicy& policy, PasswordFault fault);

// All rules in one sentence, for AccountService's PasswordGuidanceMessage.
std::string passwordGuidance(const PasswordPolicy& policy);

#endif  // RP_HOST_AUTH_PASSWORDPOLICY_H
