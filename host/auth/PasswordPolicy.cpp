/*
 * Checks a proposed password against a policy and words the result. checkNewPassword tests length,
 * then control characters, then equality with the name, and returns the first fault it meets;
 * passwordFaultText turns that into a sentence and needs the same policy to quote the right
 * limits.
 */
#include "host/auth/PasswordPolicy.h"

namespace {

// Counts the bytes that start a character, so "é" (0xC3 0xA9) is one, not two.
size_t characters(const std::string& text) {
  size_t count = 0;
  for (const unsigned char c : text) {
    // A continuation byte belongs to the character before it.
    if ((c & 0xC0) != 0x80)
      ++count;
  }
  return count;
}

std::string lengthRule(const PasswordPolicy& policy) {
  return "a password is " + std::to_string(policy.minLength) + " to " +
         std::to_string(policy.maxLength) + " characters";
}

}  // namespace

PasswordFault checkNewPassword(const PasswordPolicy& policy, const std::string& userName,
                               const std::string& password) {
  const size_t length = characters(password);
  if (length < policy.minLength || length > policy.maxLength)
    return PasswordFault::Length;
  for (const unsigned char c : password) {
    // The byte must be unsigned: as a negative char, any byte of a non-ASCII character would fall
    // below 0x20 and be refused.
    if (c < 0x20 || c == 0x7f)
      return PasswordFault::Control;
  }
  if (password == userName)
    return PasswordFault::Name;
  return PasswordFault::None;
}

std::string passwordFaultText(const PasswordPolicy& policy, PasswordFault fault) {
  switch (fault) {
    case PasswordFault::Length:
      return lengthRule(policy);
    case PasswordFault::Control:
      return "a password holds no control characters (tab, line end, escape and the like)";
    case PasswordFault::Name:
      return "a password is not the user's name";
    case PasswordFault::None:
      break;
  }
  return "";
}

std::string passwordGuidance(const PasswordPolicy& policy) {
  return "A password is " + std::to_string(policy.minLength) + " to " +
         std::to_string(policy.maxLength) +
         " characters, holds no control characters and is not the user's name.";
}
