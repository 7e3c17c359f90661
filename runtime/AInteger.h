/*
 * One int, and the conversions the system needs: decimal text both ways
 * ("%i" rules) and big-endian bytes. The byte codecs check nothing: the
 * caller's buffer holds the two or four bytes from the offset on.
 */
#ifndef RP_RUNTIME_AINTEGER_H
#define RP_RUNTIME_AINTEGER_H

#include <string>

#include "common/rp_export.h"

class RP_EXPORT AInteger {
 public:
  explicit AInteger(int value);
  virtual ~AInteger();

  int getValue();
  std::string toString();

  static std::string toString(int value);
  // The number at the start of `text`; throws NumberFormatException when
  // there is none.
  static int parseInt(const char* text);
  static short decodeShort(unsigned char* bytes, int offset);
  static int decodeInt(unsigned char* bytes, int offset);
  static void encodeShort(unsigned char* bytes, int offset, short value);
  static void encodeInt(unsigned char* bytes, int offset, int value);

 private:
  int m_value;
};

#endif  // RP_RUNTIME_AINTEGER_H
