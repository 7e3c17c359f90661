/*
 * The JSON answers of the settings page's API, built from what the host
 * knows of a request: the pairs the plug-in sent, the status word after
 * each pre-processing call, the exception that ended a request and the
 * name it came with, and the values read back before and after a change.
 * Pure functions; the web server does the requests and sends the answers.
 */
#ifndef RP_HOST_PAGE_WEBAPI_H
#define RP_HOST_PAGE_WEBAPI_H

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "host/core/AuditRecords.h"
#include "host/core/SetOutcome.h"
#include "host/core/StoreEvents.h"
#include "platform/dataserver/RequestDriver.h"

struct ApiAnswer {
  int status = 200;
  nlohmann::json body;
};

// The body of a change: a JSON object of property names with a string,
// integer or boolean value each; an integer reaches the plug-in as its own
// decimal text, whatever its size. False, with the reason, for anything
// else: an unknown name, another type, a number with a fraction or an
// exponent, a text holding a NUL, a name given twice, a body nested deep,
// no field at all.
bool parseChangeBody(const std::string& body, SetPairs& pairs, std::string& error);

// The name and password of a sign-in body, read by the same rules.
bool parseSignInBody(const std::string& body, std::string& name, std::string& password,
                     std::string& error);

// A Content-Type of "application/json", in any case, with or without
// parameters ("application/json; charset=utf-8"); nothing longer.
bool isJsonContentType(const std::string& value);

// A read of the eight: {"values":{...}} and, when a read failed,
// "failedReads" with the names (status 500).
ApiAnswer answerRead(const RequestResult& read);

// A change: `before` and `after` are reads of the eight around `change`
// (`after` null when the change was refused before anything ran). Each
// field gets an outcome; see WebApi.cpp for the rules.
ApiAnswer answerChange(const SetPairs& pairs, const RequestResult& before,
                       const RequestResult& change, const RequestResult* after,
                       const std::vector<std::string>& sentEvents);

nlohmann::json eventsJson(const std::vector<HostEvent>& events);

// {"entries":[...]}: the setting changes among `entries` (oldest first),
// newest first, at most `limit`, each as auditEntryJson shows it.
nlohmann::json auditJson(const std::vector<AuditEntry>& entries, size_t limit);

#endif  // RP_HOST_PAGE_WEBAPI_H
