/*
 * Maps an event kind to a fixed lower-case phrase by a plain switch; a value outside the enum
 * gives an empty string.
 */
#include "host/auth/AuthEvents.h"

const char* authEventName(AuthEvent::Kind kind) {
  switch (kind) {
    case AuthEvent::Kind::RefusedWhileLocked:
      return "sign-in refused while locked";
    case AuthEvent::Kind::Locked:
      return "locked";
    case AuthEvent::Kind::Unlocked:
      return "unlocked";
    case AuthEvent::Kind::SessionCreated:
      return "session created";
    case AuthEvent::Kind::SessionEnded:
      return "session ended";
  }
  return "";
}
