/*
 * What sign-in and sessions tell whoever keeps a record of them: a plain
 * event for each, handed to a sink that does nothing unless one is set.
 * Never a password or a token.
 */
#ifndef RP_HOST_AUTH_AUTHEVENTS_H
#define RP_HOST_AUTH_AUTHEVENTS_H

#include <functional>
#include <string>

struct AuthEvent {
  enum class Kind {
    RefusedWhileLocked,  // a sign-in of a locked (client, name) pair
    Locked,              // failures locked the pair (or every pair not kept apart)
    Unlocked,            // the lock ran out
    SessionCreated,
    SessionEnded,
  };
  Kind kind = Kind::SessionCreated;
  std::string user;    // as the client sent it, for a refused sign-in
  std::string client;  // the address
  std::string wayIn;   // "page", "Redfish"
  // How many this event stands for: refusals while locked come at most
  // once a minute per pair, counting those not sent since.
  long long count = 1;
  // What it was about, for the record: "for 300 s", "page (operator)".
  std::string detail;
};

using AuthEventSink = std::function<void(const AuthEvent&)>;

const char* authEventName(AuthEvent::Kind kind);

#endif  // RP_HOST_AUTH_AUTHEVENTS_H
