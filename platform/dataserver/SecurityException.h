/*
 * Thrown by an agent that refuses a request for want of rights. A class of
 * its own, not part of the runtime's exception tree; the host catches it by
 * reference and reports its message.
 */
#ifndef RP_PLATFORM_DATASERVER_SECURITYEXCEPTION_H
#define RP_PLATFORM_DATASERVER_SECURITYEXCEPTION_H

#include <string>

#include "platform/dataserver/DataServerExport.h"

class DS_EXPORT SecurityException {
 public:
  explicit SecurityException(const char* format, ...) __attribute__((format(printf, 2, 3)));
  const char* getMessage() const;

 private:
  std::string m_message;
};

#endif  // RP_PLATFORM_DATASERVER_SECURITYEXCEPTION_H
