/*
 * Plain HTTP beyond loopback would carry passwords and session cookies in
 * the clear, so there it only sends the browser on to the HTTPS listener:
 * the same path and query, the host the browser asked for where HTTPS
 * listens on every address, else the HTTPS listener's own address.
 */
#ifndef RP_HOST_HTTP_HTTPSREDIRECT_H
#define RP_HOST_HTTP_HTTPSREDIRECT_H

#include <string>

#include "host/http/HttpMessage.h"

// Whether a request on this listener gets the page and the API (HTTPS, or
// plain HTTP on loopback) rather than a redirect.
bool servesContent(const http::Listener& listener);

// The Location of the 308 answer to `request` when HTTPS listens as `tls`.
std::string httpsLocation(const http::Request& request, const http::Listener& tls);

#endif  // RP_HOST_HTTP_HTTPSREDIRECT_H
