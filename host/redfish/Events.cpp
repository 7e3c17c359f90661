#include "host/redfish/Events.h"

#include "host/redfish/ETag.h"
#include "host/redfish/Paths.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <utility>

namespace redfish {

const char kResourceChangedMessageId[] = "ResourceEvent.1.4.ResourceChanged";
const char* const kDeliveryRetryPolicies[4] = {"TerminateAfterRetries", "SuspendRetries",
                                               "RetryForever", "RetryForeverWithBackoff"};
const char kDefaultDeliveryRetryPolicy[] = "RetryForeverWithBackoff";

namespace {

// From the ResourceEvent registry 1.4.3.
const char kResourceChangedMessage[] = "One or more resource properties have changed.";
const char kResourceChangedSeverity[] = "OK";
const char kResourceChangedResolution[] = "None.";
const char kResourceChangedDescription[] =
    "Indicates that one or more resource properties have changed.  This is not used whenever "
    "there is another event message for that specific change, such as when only the state has "
    "changed.";

bool anyChanged(const std::vector<std::string>& names, const SettingValues& lastSent,
                const SettingValues& now) {
  for (const std::string& name : names) {
    auto current = now.find(name);
    if (current == now.end())
      continue;
    auto sent = lastSent.find(name);
    if (sent == lastSent.end() || sent->second != current->second)
      return true;
  }
  return false;
}

std::vector<std::string> dotted(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t dot; (dot = text.find('.', start)) != std::string::npos; start = dot + 1)
    parts.push_back(text.substr(start, dot - start));
  parts.push_back(text.substr(start));
  return parts;
}

// "Registry.Key" takes every version of the message; "Registry.1.Key" and
// "Registry.1.4.Key" the versions that begin so.
bool messageIdMatches(const std::string& wanted, const std::string& messageId) {
  const std::vector<std::string> w = dotted(wanted), m = dotted(messageId);
  if (w.size() < 2 || m.size() < 2 || w.size() > m.size() || w.front() != m.front() ||
      w.back() != m.back())
    return false;
  for (size_t i = 1; i + 1 < w.size(); ++i) {
    if (w[i] != m[i])
      return false;
  }
  return true;
}

bool anyOf(const std::vector<std::string>& wanted,
           const std::function<bool(const std::string&)>& matches) {
  if (wanted.empty())
    return true;
  for (const std::string& one : wanted) {
    if (matches(one))
      return true;
  }
  return false;
}

std::string withoutTrailingSlash(std::string uri) {
  while (uri.size() > 1 && uri.back() == '/')
    uri.pop_back();
  return uri;
}

bool recordPasses(const SubscriptionFilter& filter, const nlohmann::json& record) {
  const std::string messageId =
      record.contains("MessageId") && record["MessageId"].is_string() ? record["MessageId"] : "";
  std::string origin;
  if (record.contains("OriginOfCondition") && record["OriginOfCondition"].is_object()) {
    const nlohmann::json& link = record["OriginOfCondition"];
    if (link.contains("@odata.id") && link["@odata.id"].is_string())
      origin = withoutTrailingSlash(link["@odata.id"].get<std::string>());
  }
  const std::string registry = messageId.substr(0, messageId.find('.'));
  return anyOf(filter.registryPrefixes, [&](const std::string& p) { return p == registry; }) &&
         anyOf(filter.messageIds,
               [&](const std::string& m) { return messageIdMatches(m, messageId); }) &&
         anyOf(filter.resourceTypes,
               [&](const std::string& t) {
                 return !origin.empty() && t == resourceTypeOf(origin);
               }) &&
         anyOf(filter.originResources, [&](const std::string& o) {
           return !origin.empty() && withoutTrailingSlash(o) == origin;
         });
}

}  // namespace

std::string resourceTypeOf(const std::string& uri) {
  std::vector<std::string> segments;
  if (!splitTarget(uri, segments))
    return "";
  struct Type {
    std::vector<std::string> pattern;  // "*": any one segment
    const char* type;
  };
  static const Type kTypes[] = {
      {{"redfish", "v1"}, "ServiceRoot"},
      {{"redfish", "v1", "Managers"}, "ManagerCollection"},
      {{"redfish", "v1", "Managers", "*"}, "Manager"},
      {{"redfish", "v1", "Managers", "*", "NetworkProtocol"}, "ManagerNetworkProtocol"},
      {{"redfish", "v1", "EventService"}, "EventService"},
      {{"redfish", "v1", "AccountService"}, "AccountService"},
      {{"redfish", "v1", "AccountService", "Accounts", "*"}, "ManagerAccount"},
      {{"redfish", "v1", "SessionService"}, "SessionService"},
  };
  for (const Type& t : kTypes) {
    if (t.pattern.size() != segments.size())
      continue;
    bool same = true;
    for (size_t i = 0; i < segments.size() && same; ++i)
      same = t.pattern[i] == "*" || t.pattern[i] == segments[i];
    if (same)
      return t.type;
  }
  return "";
}

nlohmann::json filteredEvent(const SubscriptionFilter& filter, const nlohmann::json& event) {
  if (filter.empty())
    return event;
  nlohmann::json kept = nlohmann::json::array();
  if (event.contains("Events") && event["Events"].is_array()) {
    for (const nlohmann::json& record : event["Events"]) {
      if (recordPasses(filter, record))
        kept.push_back(record);
    }
  }
  if (kept.empty())
    return nullptr;
  nlohmann::json copy = event;
  copy["Events"] = kept;
  return copy;
}

const std::vector<MessageDefinition>& resourceEventDefinitions() {
  static const std::vector<MessageDefinition> definitions = {
      {"ResourceChanged", kResourceChangedMessage, kResourceChangedSeverity, 0,
       kResourceChangedResolution, kResourceChangedDescription}};
  return definitions;
}

std::vector<std::string> changedResources(const ServiceConfig& config,
                                          const SettingValues& lastSent, const SettingValues& now) {
  std::vector<std::string> uris;
  if (anyChanged(managerSettingNames(), lastSent, now))
    uris.push_back(managerUri(config));
  if (anyChanged(networkProtocolSettingNames(), lastSent, now))
    uris.push_back(networkProtocolUri(config));
  return uris;
}

nlohmann::json changeEvent(const ServiceConfig& config, const SettingValues& lastSent,
                           const SettingValues& now, long long eventId,
                           const std::string& timestamp) {
  std::vector<std::string> uris = changedResources(config, lastSent, now);
  if (uris.empty())
    return nullptr;
  nlohmann::json records = nlohmann::json::array();
  for (size_t i = 0; i < uris.size(); ++i) {
    records.push_back({
        {"EventType", "Other"},
        {"EventId", std::to_string(eventId) + "." + std::to_string(i + 1)},
        {"MemberId", std::to_string(i)},
        {"EventTimestamp", timestamp},
        {"MessageId", kResourceChangedMessageId},
        {"Message", kResourceChangedMessage},
        {"MessageArgs", nlohmann::json::array()},
        {"Severity", kResourceChangedSeverity},
        {"MessageSeverity", kResourceChangedSeverity},
        {"Resolution", kResourceChangedResolution},
        {"OriginOfCondition", {{"@odata.id", uris[i]}}},
    });
  }
  return {{"@odata.type", "#Event.v1_13_0.Event"},
          {"Id", std::to_string(eventId)},
          {"Name", "Remote presence settings changed"},
          {"Events", records}};
}

SettingValues sentValues(const SettingValues& lastSent, const SettingValues& now) {
  SettingValues sent = lastSent;
  for (const auto& value : now)
    sent[value.first] = value.second;
  return sent;
}

std::string sseRecord(long long id, const std::string& data) {
  std::string record = "id: " + std::to_string(id) + "\n";
  size_t start = 0;
  while (true) {
    size_t end = data.find('\n', start);
    std::string line = data.substr(start, end == std::string::npos ? end : end - start);
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    record += "data: " + line + "\n";
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  return record + "\n";
}

std::string sseComment(const std::string& text) {
  std::string line;
  for (char c : text)
    line += (c == '\n' || c == '\r') ? ' ' : c;
  return ": " + line + "\n\n";
}

std::string sseHeartbeat() {
  return sseComment("heartbeat");
}

const std::vector<std::string>& EventFilter::properties() {
  static const std::vector<std::string> names = {"EventType", "MessageId", "OriginResource",
                                                 "RegistryPrefix", "ResourceType"};
  return names;
}

namespace {

// "ResourceEvent.ResourceChanged" and "ResourceEvent.1.ResourceChanged"
// name "ResourceEvent.1.4.ResourceChanged" too: the prefix and the key
// must be the same, any version given must lead the record's.
bool sameMessage(const std::string& wanted, const std::string& sent) {
  const std::vector<std::string> w = dotted(wanted);
  const std::vector<std::string> s = dotted(sent);
  if (w.size() < 2 || w.size() > s.size() || w.front() != s.front() || w.back() != s.back())
    return false;
  for (size_t i = 1; i + 1 < w.size(); ++i) {
    if (w[i] != s[i])
      return false;
  }
  return true;
}

}  // namespace

// Recursive descent over the filter's words: or over and over terms.
class FilterParser {
 public:
  explicit FilterParser(const std::string& text) : m_text(text) {}

  bool parse(EventFilter::Node& root) {
    return tokenize() && orList(root) && m_at == m_tokens.size();
  }

 private:
  struct Token {
    enum class Kind { Word, Text, Open, Close } kind;
    std::string text;
  };

  bool tokenize() {
    for (size_t i = 0; i < m_text.size();) {
      const char c = m_text[i];
      if (c == ' ' || c == '\t') {
        ++i;
      } else if (c == '(' || c == ')') {
        m_tokens.push_back({c == '(' ? Token::Kind::Open : Token::Kind::Close, ""});
        ++i;
      } else if (c == '\'') {
        // '' inside a literal is one quote.
        std::string literal;
        for (++i;; ++i) {
          if (i >= m_text.size())
            return false;
          if (m_text[i] == '\'') {
            if (i + 1 < m_text.size() && m_text[i + 1] == '\'') {
              literal += '\'';
              ++i;
              continue;
            }
            ++i;
            break;
          }
          literal += m_text[i];
        }
        m_tokens.push_back({Token::Kind::Text, literal});
      } else if (std::isalpha(static_cast<unsigned char>(c))) {
        std::string word;
        while (i < m_text.size() &&
               (std::isalnum(static_cast<unsigned char>(m_text[i])) || m_text[i] == '_'))
          word += m_text[i++];
        m_tokens.push_back({Token::Kind::Word, word});
      } else {
        return false;
      }
    }
    return true;
  }

  bool word(const char* text) const {
    return m_at < m_tokens.size() && m_tokens[m_at].kind == Token::Kind::Word &&
           m_tokens[m_at].text == text;
  }

  bool list(EventFilter::Node& node, EventFilter::Node::Op op, const char* joiner,
            bool (FilterParser::*operand)(EventFilter::Node&)) {
    EventFilter::Node first;
    if (!(this->*operand)(first))
      return false;
    if (!word(joiner)) {
      node = std::move(first);
      return true;
    }
    node.op = op;
    node.operands.push_back(std::move(first));
    while (word(joiner)) {
      ++m_at;
      EventFilter::Node next;
      if (!(this->*operand)(next))
        return false;
      node.operands.push_back(std::move(next));
    }
    return true;
  }

  bool orList(EventFilter::Node& node) {
    return list(node, EventFilter::Node::Op::Or, "or", &FilterParser::andList);
  }

  bool andList(EventFilter::Node& node) {
    return list(node, EventFilter::Node::Op::And, "and", &FilterParser::term);
  }

  bool term(EventFilter::Node& node) {
    if (m_at < m_tokens.size() && m_tokens[m_at].kind == Token::Kind::Open) {
      ++m_at;
      if (!orList(node) || m_at >= m_tokens.size() || m_tokens[m_at].kind != Token::Kind::Close)
        return false;
      ++m_at;
      return true;
    }
    if (m_at + 3 > m_tokens.size())
      return false;
    const Token& property = m_tokens[m_at];
    const Token& value = m_tokens[m_at + 2];
    const std::vector<std::string>& known = EventFilter::properties();
    if (property.kind != Token::Kind::Word ||
        std::find(known.begin(), known.end(), property.text) == known.end())
      return false;
    ++m_at;
    if (!word("eq") || value.kind != Token::Kind::Text)
      return false;
    m_at += 2;
    node.op = EventFilter::Node::Op::Eq;
    node.property = property.text;
    node.value = value.text;
    return true;
  }

  const std::string& m_text;
  std::vector<Token> m_tokens;
  size_t m_at = 0;
};

bool parseEventFilter(const std::string& text, const ServiceConfig& config, EventFilter& filter) {
  FilterParser parser(text);
  EventFilter parsed;
  if (!parser.parse(parsed.m_root))
    return false;
  parsed.m_managerUri = managerUri(config);
  parsed.m_networkProtocolUri = networkProtocolUri(config);
  filter = std::move(parsed);
  return true;
}

std::string EventFilter::propertyOf(const std::string& property,
                                    const nlohmann::json& record) const {
  const std::string messageId = record.value("MessageId", "");
  std::string origin;
  if (record.contains("OriginOfCondition") && record["OriginOfCondition"].is_object())
    origin = withoutTrailingSlash(record["OriginOfCondition"].value("@odata.id", ""));
  if (property == "EventType")
    return record.value("EventType", "");
  if (property == "RegistryPrefix")
    return messageId.substr(0, messageId.find('.'));
  if (property == "OriginResource")
    return origin;
  if (property == "ResourceType") {
    if (origin == m_managerUri)
      return "Manager";
    if (origin == m_networkProtocolUri)
      return "ManagerNetworkProtocol";
    return "";
  }
  return messageId;
}

bool EventFilter::holds(const Node& node, const nlohmann::json& record) const {
  switch (node.op) {
    case Node::Op::And:
      for (const Node& operand : node.operands) {
        if (!holds(operand, record))
          return false;
      }
      return true;
    case Node::Op::Or:
      for (const Node& operand : node.operands) {
        if (holds(operand, record))
          return true;
      }
      return false;
    case Node::Op::Eq:
      break;
  }
  const std::string sent = propertyOf(node.property, record);
  if (node.property == "MessageId")
    return sameMessage(node.value, sent);
  if (node.property == "OriginResource")
    return withoutTrailingSlash(node.value) == sent;
  return node.value == sent;
}

bool EventFilter::matches(const nlohmann::json& record) const {
  return holds(m_root, record);
}

std::string filteredRecord(const EventFilter& filter, const std::string& record) {
  if (record.compare(0, 4, "id: ") != 0)
    return record;
  const size_t idEnd = record.find('\n');
  const long long id = std::strtoll(record.c_str() + 4, nullptr, 10);
  std::string data;
  const std::string field = "data: ";
  for (size_t at = record.find(field, idEnd); at != std::string::npos;
       at = record.find(field, at)) {
    const size_t end = record.find('\n', at);
    if (!data.empty())
      data += '\n';
    data += record.substr(at + field.size(), end - at - field.size());
    at = end;
  }
  nlohmann::json event = nlohmann::json::parse(data, nullptr, false);
  if (!event.is_object() || !event.contains("Events") || !event["Events"].is_array())
    return "";
  nlohmann::json kept = nlohmann::json::array();
  for (const nlohmann::json& entry : event["Events"]) {
    if (filter.matches(entry))
      kept.push_back(entry);
  }
  if (kept.empty())
    return "";
  event["Events"] = kept;
  return sseRecord(id, jsonText(event));
}

long long parseLastEventId(const std::string* headerValue) {
  if (!headerValue || headerValue->empty())
    return -1;
  char* end = nullptr;
  errno = 0;
  long long id = std::strtoll(headerValue->c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || id < 0)
    return -1;
  return id;
}

EventHistory::EventHistory(size_t capacity) : m_capacity(capacity) {}

void EventHistory::add(long long id, const std::string& record) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_records.emplace_back(id, record);
  while (m_records.size() > m_capacity) {
    m_dropped = m_records.front().first;
    m_records.pop_front();
  }
}

bool EventHistory::since(long long lastId, std::vector<std::string>& records) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  records.clear();
  for (const auto& record : m_records) {
    if (record.first > lastId)
      records.push_back(record.second);
  }
  return lastId >= m_dropped;
}

ChangeAnnouncer::ChangeAnnouncer(ServiceConfig config, SettingValues initial, size_t historySize,
                                 std::function<long long()> nextId)
    : m_config(std::move(config)),
      m_sent(std::move(initial)),
      m_nextId(std::move(nextId)),
      m_history(historySize) {}

std::string ChangeAnnouncer::announce(const SettingValues& now, const std::string& timestamp) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (changedResources(m_config, m_sent, now).empty())
    return "";
  m_lastId = m_nextId ? m_nextId() : m_lastId + 1;
  nlohmann::json event = changeEvent(m_config, m_sent, now, m_lastId, timestamp);
  m_sent = sentValues(m_sent, now);
  std::string record = sseRecord(m_lastId, jsonText(event));
  m_history.add(m_lastId, record);
  return record;
}

bool ChangeAnnouncer::since(long long lastId, std::vector<std::string>& records) const {
  return m_history.since(lastId, records);
}

long long ChangeAnnouncer::lastId() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lastId;
}

}  // namespace redfish
