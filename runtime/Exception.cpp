#include "runtime/Exception.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// Defined here too, so a caller may bind it to a reference.
const int Exception::MESSAGE_SIZE;

namespace {

char* copyText(const char* text) {
  const size_t length = std::strlen(text);
  char* copy = new char[length + 1];
  std::memcpy(copy, text, length + 1);
  return copy;
}

}  // namespace

Exception::Exception() : m_message(nullptr) {}

Exception::Exception(const char* format, ...) : m_message(nullptr) {
  if (format == nullptr)
    return;
  char buffer[MESSAGE_SIZE];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // A longer message is cut at 4095 characters; a formatting error leaves it empty.
  if (length > 0)
    m_message = copyText(buffer);
}

Exception::Exception(const Exception& other)
    : m_message(other.m_message != nullptr ? copyText(other.m_message) : nullptr) {}

Exception& Exception::operator=(const Exception& other) {
  if (this != &other) {
    char* copy = other.m_message != nullptr ? copyText(other.m_message) : nullptr;
    delete[] m_message;
    m_message = copy;
  }
  return *this;
}

Exception::~Exception() {
  delete[] m_message;
}

const char* Exception::getMessage() const {
  return m_message != nullptr ? m_message : "";
}

void Exception::adoptMessage(char* message) {
  delete[] m_message;
  m_message = message;
}
