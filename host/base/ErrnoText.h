/*
 * What failed, and the system's word for why: "opening X: No such file or
 * directory". Header only, so every host library may use it.
 */
#ifndef RP_HOST_BASE_ERRNOTEXT_H
#define RP_HOST_BASE_ERRNOTEXT_H

#include <cerrno>
#include <cstring>
#include <string>

// Reads errno: call it right after the failed call.
inline std::string errnoText(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

#endif  // RP_HOST_BASE_ERRNOTEXT_H
