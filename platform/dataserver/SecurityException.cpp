/*
 * Formats its message printf-style in two passes, the first to measure and the second to write. A
 * null format, a formatting error or an empty result leaves the message empty.
 */
#include "platform/dataserver/SecurityException.h"

#include <cstdarg>
#include <cstdio>

SecurityException::SecurityException(const char* format, ...) {
  if (format == nullptr)
    return;
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf uses up args, so the second pass needs its own copy.
  va_copy(again, args);
  int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (length > 0) {
    m_message.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(&m_message[0], m_message.size(), format, again);
    m_message.resize(static_cast<size_t>(length));
  }
  va_end(again);
}

const char* SecurityException::getMessage() const {
  return m_message.c_str();
}
