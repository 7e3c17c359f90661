/*
 * Joins a fixed prefix to the rejected text, cut so that the whole fits Exception::MESSAGE_SIZE
 * with its NUL, and passes the new buffer to the base through adoptMessage.
 */
#include "runtime/NumberFormatException.h"

#include <cstring>

namespace {

constexpr char kPrefix[] = "not a number: ";

// The failed text comes from outside: copied as plain bytes, never formatted.
char* describe(const char* text) {
  const char* shown = text != nullptr ? text : "(null)";
  // The NUL is not counted: 14 characters, so "12x" gives a 17-character message in 18 bytes.
  const size_t prefixLength = sizeof kPrefix - 1;
  size_t textLength = std::strlen(shown);
  if (prefixLength + textLength > Exception::MESSAGE_SIZE - 1) {
    textLength = Exception::MESSAGE_SIZE - 1 - prefixLength;
  }
  char* message = new char[prefixLength + textLength + 1];
  std::memcpy(message, kPrefix, prefixLength);
  std::memcpy(message + prefixLength, shown, textLength);
  message[prefixLength + textLength] = '\0';
  return message;
}

}  // namespace

NumberFormatException::NumberFormatException() = default;

NumberFormatException::NumberFormatException(const char* text, ...) {
  adoptMessage(describe(text));
}

NumberFormatException::~NumberFormatException() = default;
