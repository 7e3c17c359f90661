/*
 * Keeps one request value as text; toString's reference lasts as long as the token.
 */
#include "platform/dataserver/RequestToken.h"

RequestToken::RequestToken(const std::string& text) : m_text(text) {}

const std::string& RequestToken::toString() const {
  return m_text;
}
