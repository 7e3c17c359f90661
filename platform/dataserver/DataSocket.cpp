/*
 * Buffers name-value pairs in write order until takePairs empties the buffer; a null name or value
 * becomes empty text.
 */
#include "platform/dataserver/DataSocket.h"

DataSocket::DataSocket() = default;

int DataSocket::writeNameValue(const char* name, const char* value) {
  m_pairs.emplace_back(name != nullptr ? name : "", value != nullptr ? value : "");
  return 0;
}

std::vector<NameValue> DataSocket::takePairs() {
  std::vector<NameValue> pairs;
  pairs.swap(m_pairs);
  return pairs;
}
