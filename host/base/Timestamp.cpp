/*
 * Turns a millisecond count or the current time into ISO 8601 text in UTC.
 */
#include "host/base/Timestamp.h"

#include <cstdio>
#include <ctime>

std::string utcTimestamp(long long timeMs) {
  const time_t seconds = static_cast<time_t>(timeMs / 1000);
  struct tm parts;
  // Fails when the year does not fit struct tm; the bare number is returned then.
  if (gmtime_r(&seconds, &parts) == nullptr)
    return std::to_string(timeMs);
  char text[64];
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  // 1123 ms gives second 1 and ".123".
  std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(timeMs % 1000));
  return text;
}

std::string utcSecondsNow() {
  const time_t now = time(nullptr);
  struct tm parts;
  gmtime_r(&now, &parts);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}
