/*
 * Gives the fixed phrase for a security event's kind through a switch over its named cases, or an
 * empty string when none matches.
 */
#include "host/auth/SecurityEvents.h"

const char* securityEventName(SecurityEvent::Kind kind) {
  switch (kind) {
    case SecurityEvent::Kind::RefusedWhileLocked:
      return "sign-in refused while locked";
    case SecurityEvent::Kind::Locked:
      return "locked";
    case SecurityEvent::Kind::Unlocked:
      return "unlocked";
    case SecurityEvent::Kind::SessionCreated:
      return "session created";
    case SecurityEvent::Kind::SessionEnded:
      return "session ended";
  }
  return "";
}
