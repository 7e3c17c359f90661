/*
 * Root of the runtime's exception classes: a message built from a
 * printf-style format (at most 4095 characters). Thrown by value, caught by
 * reference.
 */
#ifndef RP_RUNTIME_EXCEPTION_H
#define RP_RUNTIME_EXCEPTION_H

#include "common/rp_export.h"

class RP_EXPORT Exception {
 public:
  static const int MESSAGE_SIZE = 4096;

  Exception();
  explicit Exception(const char* format, ...) __attribute__((format(printf, 2, 3)));
  Exception(const Exception& other);
  Exception& operator=(const Exception& other);
  virtual ~Exception();

  const char* getMessage() const;

 protected:
  // Takes ownership of an already built message (null gives the empty one).
  // Not exported: only the library's own derived classes use it.
  __attribute__((visibility("hidden"))) void adoptMessage(char* message);

 private:
  char* m_message;
};

#endif  // RP_RUNTIME_EXCEPTION_H
