/*
 * The request and the answer of the Redfish service, free of any HTTP
 * library: the transport fills a Request (with the caller it
 * authenticated, if any), hands it to the service and sends the Response
 * as it is. Also the path handling every resource shares: the query is
 * ignored, a trailing slash names the same resource, segments are
 * percent-decoded.
 */
#ifndef RP_HOST_REDFISH_HTTPTYPES_H
#define RP_HOST_REDFISH_HTTPTYPES_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/redfish/Roles.h"

namespace redfish {

typedef std::vector<std::pair<std::string, std::string>> HeaderList;

// The value of the first header called `name` (any case); null when absent.
const std::string* findHeader(const HeaderList& headers, const std::string& name);

struct Request {
  std::string method;  // "GET", "HEAD", "PATCH", "POST", "DELETE", ...
  std::string target;  // as received: path and maybe a query
  HeaderList headers;
  std::string body;
  // Set by the transport when the request carried valid credentials (Basic
  // or a session token); absent for an anonymous request.
  std::optional<Caller> caller;

  const std::string* header(const std::string& name) const { return findHeader(headers, name); }
};

struct Response {
  int status = 200;
  HeaderList headers;
  std::string body;
  // GET of the event stream: send `headers`, keep the connection open and
  // write the records of the stream (see Events.h) from then on.
  bool eventStream = false;
  // The Last-Event-ID the stream resumes after; -1 for a fresh stream.
  long long lastEventId = -1;

  const std::string* header(const std::string& name) const { return findHeader(headers, name); }
  void setHeader(const std::string& name, const std::string& value);
};

// The path of `target` as segments, without the query, empty segments
// dropped ("/redfish/v1/" -> {"redfish", "v1"}), each percent-decoded.
// False for a malformed escape or a decoded '/' or NUL.
bool splitTarget(const std::string& target, std::vector<std::string>& segments);

}  // namespace redfish

#endif  // RP_HOST_REDFISH_HTTPTYPES_H
