/*
 * A listener as the HTTP server would describe one, for tests of what
 * depends on where a request came in.
 */
#ifndef RP_TESTS_HOST_LISTENERFIXTURE_H
#define RP_TESTS_HOST_LISTENERFIXTURE_H

#include "host/http/HttpMessage.h"

inline http::Listener listener(const char* scheme, const char* host, int port, bool loopback) {
  http::Listener l;
  l.scheme = scheme;
  l.host = host;
  l.port = port;
  l.loopback = loopback;
  return l;
}

#endif  // RP_TESTS_HOST_LISTENERFIXTURE_H
