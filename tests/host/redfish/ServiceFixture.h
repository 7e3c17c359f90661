/*
 * The Redfish service over a fake backend, and requests to it in one line
 * each, for the service's tests.
 */
#ifndef RP_TESTS_HOST_REDFISH_SERVICEFIXTURE_H
#define RP_TESTS_HOST_REDFISH_SERVICEFIXTURE_H

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>

#include "host/redfish/Service.h"
#include "tests/host/redfish/FakeBackend.h"

// A request as the HTTP server hands it over: `target` split at its '?',
// a body typed as JSON.
inline http::Request redfishRequest(const std::string& method, const std::string& target,
                                    const std::string& body = "", http::Headers headers = {}) {
  http::Request request;
  request.method = method;
  // find() gives the first '?', so a later one stays in the query: "/redfish/v1?$expand=*" becomes
  // path "/redfish/v1" and query "$expand=*". Without a '?' the mark is npos, substr() takes the
  // whole target and the query stays empty.
  const size_t mark = target.find('?');
  request.path = target.substr(0, mark);
  if (mark != std::string::npos)
    request.query = target.substr(mark + 1);
  request.body = body;
  // The JSON type goes after the test's own headers, so a test that passes a body together with
  // another Content-Type sends both, its own first. An empty body gets no type.
  if (!body.empty())
    headers.emplace_back("Content-Type", "application/json");
  request.headers = std::move(headers);
  request.clientAddress = "192.0.2.7";
  return request;
}

// Services built from this config share one uuid, so a test may compare the documents of two of
// them byte for byte.
inline redfish::ServiceConfig testConfig() {
  redfish::ServiceConfig config;
  config.uuid = "8c4a1e0b-2f6d-4b7e-9a31-5d0c6e7f8a92";
  return config;
}

class ServiceFixture : public ::testing::Test {
 protected:
  ServiceFixture() : service(backend, testConfig()) {
    backend.addAccount("root", redfish::Role::Administrator, "root-secret");
    backend.addAccount("second", redfish::Role::Administrator, "second-secret");
    backend.addAccount("oper", redfish::Role::Operator, "oper-secret");
    backend.addAccount("viewer", redfish::Role::ReadOnly, "viewer-secret");
  }

  // The caller goes straight to handle(), so no password is checked on this way in. A request
  // without credentials is std::nullopt instead.
  static redfish::Caller caller(const std::string& user, redfish::Role role) {
    redfish::Caller c;
    c.user = user;
    c.role = role;
    return c;
  }
  static redfish::Caller admin() { return caller("root", redfish::Role::Administrator); }
  static redfish::Caller operatorCaller() { return caller("oper", redfish::Role::Operator); }
  static redfish::Caller viewer() { return caller("viewer", redfish::Role::ReadOnly); }

  // Leaving `who` out means the administrator, not an anonymous caller. The stream fields of the
  // answer are dropped here, so a test that needs them calls service.handle() itself.
  http::Response call(const std::string& method, const std::string& target,
                      const std::optional<redfish::Caller>& who = admin(),
                      const std::string& body = "", http::Headers headers = {}) {
    return service.handle(redfishRequest(method, target, body, std::move(headers)), who).response;
  }

  http::Response get(const std::string& target,
                     const std::optional<redfish::Caller>& who = admin()) {
    return call("GET", target, who);
  }

  // A json object keeps one value per name and dumps its names sorted. A test about duplicate
  // names or about the order of the body must send raw text through call().
  http::Response patch(const std::string& target, const nlohmann::json& body,
                       const std::optional<redfish::Caller>& who = admin(),
                       http::Headers headers = {}) {
    return call("PATCH", target, who, body.dump(), headers);
  }

  // parse() throws on a body that is not JSON, the empty body of a 304 included, and the exception
  // fails the test.
  static nlohmann::json bodyOf(const http::Response& response) {
    return nlohmann::json::parse(response.body);
  }

  // The MessageIds of an error body or of a resource's @Message.ExtendedInfo.
  static std::vector<std::string> messageIds(const http::Response& response) {
    nlohmann::json body = bodyOf(response);
    // With neither list in the body, operator[] adds a null member and the loop over null runs
    // zero times. The result is then an empty vector, which tests use to check that an answer has
    // no messages.
    const nlohmann::json& list = body.contains("error") ? body["error"]["@Message.ExtendedInfo"]
                                                        : body["@Message.ExtendedInfo"];
    std::vector<std::string> ids;
    for (const nlohmann::json& message : list)
      ids.push_back(message["MessageId"]);
    return ids;
  }

  // Declared before the service, which is constructed with it: members are built in this order and
  // destroyed in reverse, so the backend outlives the service.
  FakeBackend backend;
  redfish::Service service;
};

const char kManager[] = "/redfish/v1/Managers/bmc";
const char kNetworkProtocol[] = "/redfish/v1/Managers/bmc/NetworkProtocol";

#endif  // RP_TESTS_HOST_REDFISH_SERVICEFIXTURE_H
