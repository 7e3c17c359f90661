/*
 * One value of a set request, and the token map: each requested property
 * name with its values in the order the client sent them.
 */
#ifndef RP_PLATFORM_DATASERVER_REQUESTTOKEN_H
#define RP_PLATFORM_DATASERVER_REQUESTTOKEN_H

#include <map>
#include <string>
#include <vector>

#include "platform/dataserver/DataServerExport.h"

class DS_EXPORT RequestToken {
 public:
  explicit RequestToken(const std::string& text);
  const std::string& toString() const;

 private:
  std::string m_text;
};

typedef std::map<std::string, std::vector<RequestToken>> TokenMap;

#endif  // RP_PLATFORM_DATASERVER_REQUESTTOKEN_H
