/*
 * The client end of a connection. Agents hand it name-value pairs; this
 * stand-in keeps them in order until the request driver collects them.
 */
#ifndef RP_PLATFORM_DATASERVER_DATASOCKET_H
#define RP_PLATFORM_DATASERVER_DATASOCKET_H

#include <string>
#include <utility>
#include <vector>

#include "platform/dataserver/DataServerExport.h"

typedef std::pair<std::string, std::string> NameValue;

class DS_EXPORT DataSocket {
 public:
  DataSocket();
  DataSocket(const DataSocket&) = delete;
  DataSocket& operator=(const DataSocket&) = delete;

  // Sends one pair to the web client; returns 0 (callers ignore it).
  int writeNameValue(const char* name, const char* value);
  // Hands over the pairs written since the last call.
  std::vector<NameValue> takePairs();

 private:
  std::vector<NameValue> m_pairs;
};

#endif  // RP_PLATFORM_DATASERVER_DATASOCKET_H
