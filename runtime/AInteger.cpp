/*
 * Converts an int to and from text and big-endian bytes. The static functions do the work and
 * share no state; an object only holds a value, which its toString hands to the static one. Both
 * codec pairs go through unsigned types, so encoding and then decoding at the same offset gives
 * back the same value, negatives included.
 */
#include "runtime/AInteger.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "runtime/NumberFormatException.h"

AInteger::AInteger(int value) : m_value(value) {}

AInteger::~AInteger() = default;

int AInteger::getValue() {
  return m_value;
}

std::string AInteger::toString() {
  return toString(m_value);
}

std::string AInteger::toString(int value) {
  // The longest text, "-2147483648", takes 12 bytes with its NUL.
  char buffer[20];
  std::snprintf(buffer, sizeof buffer, "%i", value);
  return std::string(buffer);
}

int AInteger::parseInt(const char* text) {
  if (text == nullptr)
    throw NumberFormatException(nullptr);
  // Same syntax as scanf's "%i" (blanks, sign, 0x/0X hex, leading-0 octal),
  // but with the range checked: a text beyond int would otherwise come back
  // as some unrelated number.
  char* end = nullptr;
  // strtoll leaves errno alone on success, so an old ERANGE would reject a good number.
  errno = 0;
  // Parsing stops at the first character that does not fit: "12ab" gives 12, "010" gives 8.
  const long long value = std::strtoll(text, &end, 0);
  if (end == text)
    throw NumberFormatException(text);
  if (errno == ERANGE || value < INT_MIN || value > INT_MAX)
    throw NumberFormatException(text);
  return static_cast<int>(value);
}

short AInteger::decodeShort(unsigned char* bytes, int offset) {
  const uint16_t raw = static_cast<uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
  return static_cast<short>(static_cast<int16_t>(raw));
}

int AInteger::decodeInt(unsigned char* bytes, int offset) {
  // Widened before the shift, since 0x80 << 24 does not fit a signed int.
  const uint32_t raw = (static_cast<uint32_t>(bytes[offset]) << 24) |
                       (static_cast<uint32_t>(bytes[offset + 1]) << 16) |
                       (static_cast<uint32_t>(bytes[offset + 2]) << 8) |
                       static_cast<uint32_t>(bytes[offset + 3]);
  return static_cast<int>(static_cast<int32_t>(raw));
}

void AInteger::encodeShort(unsigned char* bytes, int offset, short value) {
  const uint16_t raw = static_cast<uint16_t>(value);
  bytes[offset] = static_cast<unsigned char>(raw >> 8);
  bytes[offset + 1] = static_cast<unsigned char>(raw & 0xFF);
}

void AInteger::encodeInt(unsigned char* bytes, int offset, int value) {
  // For example, -2 becomes 0xFFFFFFFE, stored as FF FF FF FE.
  const uint32_t raw = static_cast<uint32_t>(value);
  bytes[offset] = static_cast<unsigned char>(raw >> 24);
  bytes[offset + 1] = static_cast<unsigned char>((raw >> 16) & 0xFF);
  bytes[offset + 2] = static_cast<unsigned char>((raw >> 8) & 0xFF);
  bytes[offset + 3] = static_cast<unsigned char>(raw & 0xFF);
}
