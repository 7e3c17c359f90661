/*
 * The $filter of an event stream, parsed once when the stream opens and
 * applied to each record the stream would send.
 */
#ifndef RP_HOST_REDFISH_EVENTFILTER_H
#define RP_HOST_REDFISH_EVENTFILTER_H

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "host/redfish/Resources.h"

namespace redfish {

// A stream's $filter: which records of an Event its client wants. Tests
// the record's EventType, MessageId, OriginResource (its origin's URI),
// RegistryPrefix and ResourceType (of the origin) with `eq` on quoted
// strings, joined by `and` (binding first) and `or`, grouped by
// parentheses: "RegistryPrefix eq 'ResourceEvent' and (ResourceType eq
// 'Manager' or OriginResource eq '/redfish/v1/Managers/bmc')".
class EventFilter {
 public:
  // Whether `record` (one of an Event's Events) passes.
  bool matches(const nlohmann::json& record) const;

  // The filter as a subscription's lists (RegistryPrefixes, MessageIds,
  // ResourceTypes, OriginResources), when it is one: conditions joined by
  // `and`, each one property `eq` a value or several `or`-ed values of one
  // property, no property twice. False for any other filter.
  bool asLists(SubscriptionFilter& lists) const;

  // The properties a filter can test, as SSEFilterPropertiesSupported names them.
  static const std::vector<std::string>& properties();

 private:
  friend class FilterParser;
  friend bool parseEventFilter(const std::string& text, const ServiceConfig& config,
                               EventFilter& filter);
  struct Node {
    enum class Op { Eq, And, Or } op = Op::Eq;
    std::string property;
    std::string value;
    std::vector<Node> operands;
  };
  bool holds(const Node& node, const nlohmann::json& record) const;
  std::string propertyOf(const std::string& property, const nlohmann::json& record) const;

  Node m_root;
  std::string m_managerUri;
  std::string m_networkProtocolUri;
};

// False when `text` is no filter of the form above (or tests another property).
bool parseEventFilter(const std::string& text, const ServiceConfig& config, EventFilter& filter);

// `record` ("id: N\ndata: {Event}\n\n") with only the Events records the
// filter passes; an empty text when none does. Anything else (a comment)
// as it is.
std::string filteredRecord(const EventFilter& filter, const std::string& record);

}  // namespace redfish

#endif  // RP_HOST_REDFISH_EVENTFILTER_H
