/*
 * Copies the constructor's texts into the record, a null name or key as empty text; value starts
 * empty and changed false.
 */
#include "platform/dataserver/PropertyInfo.h"

PropertyInfo::PropertyInfo(const char* name_, const char* key_, int type_, int access_,
                           const std::string& defaultText_, const std::string& helpText_)
    : name(name_ != nullptr ? name_ : ""),
      key(key_ != nullptr ? key_ : ""),
      type(type_),
      access(access_),
      defaultText(defaultText_),
      helpText(helpText_),
      changed(false) {}
