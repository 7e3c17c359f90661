/*
 * Parses a filter expression over event properties into a tree of nodes and tests event records
 * against it. The text is first cut into tokens, which a recursive descent then reads through one
 * shared cursor; a filter is handed out only when the whole text was understood. The finished tree
 * serves three uses: testing one record, thinning out the Events of a server-sent event, and
 * rewriting the expression as the plain lists of a subscription, which works for some shapes only.
 */
#include "host/redfish/EventFilter.h"

#include <cctype>

#include "host/redfish/ETag.h"
#include "host/redfish/Events.h"
#include "host/redfish/MessageIds.h"

namespace redfish {

// The names the parser accepts. A new one also needs a branch in propertyOf, which otherwise
// answers with the MessageId, and a list in asLists if it is to be expressible there.
const std::vector<std::string>& EventFilter::properties() {
  static const std::vector<std::string> names = {"EventType", "MessageId", "OriginResource",
                                                 "RegistryPrefix", "ResourceType"};
  return names;
}

// Recursive descent over the filter's words: or over and over terms.
class FilterParser {
 public:
  explicit FilterParser(const std::string& text) : m_text(text) {}

  // The last test refuses leftovers: "EventType eq 'Alert' )" parses as a term but leaves the
  // closing parenthesis unread. Tokens and cursor are not reset, so a parser serves one call.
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
          // A quote followed by another stands for itself, so 'O''K' yields O'K; a single one ends
          // the literal. Running out of text first makes the filter invalid.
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

  // Reads operands separated by `joiner`. A lone operand is passed up as it is, so an Or or And
  // node has at least two operands, and "A or B and C" becomes Or(A, And(B, C)). `node` must come
  // in fresh, since operands are appended to it; after a failure it may be half filled.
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
    // A comparison is three tokens, checked here before the value two places ahead is referenced.
    if (m_at + 3 > m_tokens.size())
      return false;
    const Token& property = m_tokens[m_at];
    const Token& value = m_tokens[m_at + 2];
    const std::vector<std::string>& known = EventFilter::properties();
    if (property.kind != Token::Kind::Word ||
        std::find(known.begin(), known.end(), property.text) == known.end())
      return false;
    // word() looks at the cursor, so it moves onto the operator first and then past operator and
    // literal.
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

// Works on a separate object, so `filter` is untouched on failure. The two URIs are stored because
// propertyOf derives a ResourceType from them.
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

// A missing property reads as empty text. The prefix of "ResourceEvent.1.0.ResourceChanged" is
// "ResourceEvent", and an id without a dot is its own prefix. An origin other than the two known
// URIs has an empty ResourceType.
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
    return messageIdMatches(node.value, sent);
  if (node.property == "OriginResource")
    return withoutTrailingSlash(node.value) == sent;
  return node.value == sent;
}

bool EventFilter::matches(const nlohmann::json& record) const {
  return holds(m_root, record);
}

// Text that does not start with an id passes unchanged; an empty result means there is nothing to
// send. The original id is kept, so filtering does not renumber the stream.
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
    // Several data lines make up one value, joined by newlines as in server-sent events.
    if (!data.empty())
      data += '\n';
    data += record.substr(at + field.size(), end - at - field.size());
    at = end;
  }
  // With exceptions off, bad JSON gives a discarded value, which the is_object test below catches.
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

// The lists mean "any value within a list, and every non-empty list", so only an And of
// single-property Ors fits. "(MessageId eq 'X' or MessageId eq 'Y') and ResourceType eq 'Manager'"
// gives two message ids and one type. On false `found` is unchanged.
bool EventFilter::asLists(SubscriptionFilter& found) const {
  SubscriptionFilter lists;
  // Wraps a lone node as a list of one, so the loops need no special case; `one` below does the
  // same for a term.
  const std::vector<Node> single = {m_root};
  const std::vector<Node>& terms = m_root.op == Node::Op::And ? m_root.operands : single;
  for (const Node& term : terms) {
    const std::vector<Node> one = {term};
    const std::vector<Node>& values = term.op == Node::Op::Or ? term.operands : one;
    std::vector<std::string>* list = nullptr;
    for (const Node& value : values) {
      if (value.op != Node::Op::Eq)
        return false;
      // EventType has no list, so a filter using it cannot be converted. A property in two And
      // terms is refused as well, because a shared list would turn "both" into "either".
      std::vector<std::string>* target =
          value.property == "RegistryPrefix"   ? &lists.registryPrefixes
          : value.property == "MessageId"      ? &lists.messageIds
          : value.property == "ResourceType"   ? &lists.resourceTypes
          : value.property == "OriginResource" ? &lists.originResources
                                               : nullptr;
      // One property per term, and a property in one term only.
      if (target == nullptr || (list != nullptr && target != list) ||
          (list == nullptr && !target->empty()))
        return false;
      list = target;
      list->push_back(value.value);
    }
  }
  found = lists;
  return true;
}

}  // namespace redfish
