/*
 * The two built-in white-lists of the guarded command module.
 *
 * Private to systemsecure.cpp and its tests. Bytes stand in ascending
 * order of their unsigned values, since membership is decided by bsearch.
 */
#ifndef RP_SYSTEMSECURE_CHAR_LISTS_H
#define RP_SYSTEMSECURE_CHAR_LISTS_H

#include <cstddef>

namespace rp_systemsecure {

// Every byte a shell command may contain.
constexpr unsigned char command_chars[] = {
    9,   10,  13,                                                     // tab, line feed, return
    32,  33,  34,  35,  36,                                           // space ! " # $
    38,  39,  40,  41,  42,  43,  44,  45,  46,  47,                  // & ' ( ) * + , - . /
    48,  49,  50,  51,  52,  53,  54,  55,  56,  57,                  // 0 to 9
    58,  59,                                                          // : ;
    61,  62,                                                          // = >
    64,                                                               // @
    65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,   // A to M
    78,  79,  80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,   // N to Z
    91,  92,  93,                                                     // [ \ ]
    95,                                                               // _
    97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109,  // a to m
    110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122,  // n to z
    123, 124, 125,                                                    // { | }
};

// Every byte a user input may contain under rules other than "password_rule".
constexpr unsigned char input_chars[] = {
    32,  33,  34,  35,  36,                                           // space ! " # $
    38,  39,  40,  41,  42,  43,  44,  45,  46,  47,                  // & ' ( ) * + , - . /
    48,  49,  50,  51,  52,  53,  54,  55,  56,  57,                  // 0 to 9
    58,                                                               // :
    61,  62,                                                          // = >
    64,                                                               // @
    65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,   // A to M
    78,  79,  80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,   // N to Z
    92,                                                               // backslash
    95,                                                               // _
    97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109,  // a to m
    110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122,  // n to z
    123,                                                              // {
    125,                                                              // }
};

constexpr bool strictly_ascending(const unsigned char* bytes, std::size_t count) {
  for (std::size_t i = 1; i < count; ++i) {
    if (bytes[i - 1] >= bytes[i]) {
      return false;
    }
  }
  return true;
}

static_assert(sizeof(command_chars) == 92, "command_chars holds 92 bytes");
static_assert(sizeof(input_chars) == 85, "input_chars holds 85 bytes");
static_assert(strictly_ascending(command_chars, sizeof(command_chars)), "bsearch needs order");
static_assert(strictly_ascending(input_chars, sizeof(input_chars)), "bsearch needs order");

}  // namespace rp_systemsecure

#endif /* RP_SYSTEMSECURE_CHAR_LISTS_H */
