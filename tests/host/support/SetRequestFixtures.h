/*
 * Request results built by hand for the tests that classify or format a set
 * request: the eight as a store holds them, a read of chosen values, and a
 * change that returned chosen status words.
 */
#ifndef RP_TESTS_HOST_SETREQUESTFIXTURES_H
#define RP_TESTS_HOST_SETREQUESTFIXTURES_H

#include <map>
#include <string>
#include <vector>

#include "platform/dataserver/RequestDriver.h"

typedef std::map<std::string, std::string> Values;

// The eight, each at a valid value.
extern const Values kStored;

// A read that returned `values`, with process word 1.
RequestResult readOf(const Values& values);

// `values` with `name` set to `value`.
Values with(Values values, const std::string& name, const std::string& value);

// A change whose pre-process words are `pre`, whose process word is
// `process` and whose post-process word is 1.
RequestResult changeOf(std::vector<StatusReport> pre, int process);

#endif
