/*
 * Thrown by AInteger::parseInt for a text without a leading number. The
 * failed text is outside input: it is kept as plain text, never used as a
 * format.
 */
#ifndef RP_RUNTIME_NUMBERFORMATEXCEPTION_H
#define RP_RUNTIME_NUMBERFORMATEXCEPTION_H

#include "common/rp_export.h"
#include "runtime/Exception.h"

class RP_EXPORT NumberFormatException : public Exception {
 public:
  NumberFormatException();
  explicit NumberFormatException(const char* text, ...);
  ~NumberFormatException() override;
};

#endif  // RP_RUNTIME_NUMBERFORMATEXCEPTION_H
