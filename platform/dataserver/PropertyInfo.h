/*
 * A property record as a data agent keeps it: the web name, where the value
 * lives in the store and as which type, and the value of the request at
 * hand. The host passes `access`, `defaultText` and `helpText` through and
 * reads none of them.
 */
#ifndef RP_PLATFORM_DATASERVER_PROPERTYINFO_H
#define RP_PLATFORM_DATASERVER_PROPERTYINFO_H

#include <string>

#include "platform/dataserver/DataServerExport.h"

class DS_EXPORT PropertyInfo {
 public:
  static const int TYPE_TEXT = 1;
  static const int TYPE_INTEGER = 2;
  static const int TYPE_BOOLEAN = 3;

  PropertyInfo(const char* name, const char* key, int type, int access,
               const std::string& defaultText, const std::string& helpText);

  std::string name;
  std::string key;
  int type;
  int access;
  std::string defaultText;
  std::string helpText;
  std::string value;
  bool changed;
};

#endif  // RP_PLATFORM_DATASERVER_PROPERTYINFO_H
