/*
 * Test hooks of the workstation stand-in of the controller's logging
 * library. Tests of the log sink, the store client and the plug-in use them
 * to see which lines reached log_tlog and with which code; product code
 * never includes this header.
 *
 * While a capture is running, every call of log_tlog is recorded (code and
 * formatted text), from any thread, whatever TLOG_OUTPUT says. Recording
 * does not change where the line goes otherwise.
 */
#ifndef RP_PLATFORM_TLOG_TLOG_CONTROL_H
#define RP_PLATFORM_TLOG_TLOG_CONTROL_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Starts recording; drops whatever an earlier capture recorded. */
void tlog_capture_begin(void);
/* Stops recording and drops the records. */
void tlog_capture_end(void);
/* Number of records so far. */
size_t tlog_capture_count(void);
/*
 * Copies record `index`: its code into *code (when not null) and its text,
 * NUL-terminated and cut to `size`, into `buffer` (when not null). Returns
 * the full length of the text, or -1 when there is no such record.
 */
int tlog_capture_get(size_t index, int* code, char* buffer, size_t size);

#ifdef __cplusplus
}

#include <string>
#include <vector>

struct TlogRecord {
  int code;
  std::string line;
  bool operator==(const TlogRecord& other) const {
    return code == other.code && line == other.line;
  }
};

/* Every record of the running capture, in the order log_tlog received them. */
inline std::vector<TlogRecord> tlog_capture_lines() {
  std::vector<TlogRecord> records;
  const size_t count = tlog_capture_count();
  for (size_t i = 0; i < count; ++i) {
    int code = 0;
    const int length = tlog_capture_get(i, &code, nullptr, 0);
    if (length < 0)
      break;
    std::string line(static_cast<size_t>(length) + 1, '\0');
    tlog_capture_get(i, &code, &line[0], line.size());
    line.resize(static_cast<size_t>(length));
    records.push_back(TlogRecord{code, line});
  }
  return records;
}

/* Runs a capture for the lifetime of the object. */
class TlogCapture {
 public:
  TlogCapture() { tlog_capture_begin(); }
  TlogCapture(const TlogCapture&) = delete;
  TlogCapture& operator=(const TlogCapture&) = delete;
  ~TlogCapture() { tlog_capture_end(); }
  std::vector<TlogRecord> lines() const { return tlog_capture_lines(); }
};
#endif

#endif /* RP_PLATFORM_TLOG_TLOG_CONTROL_H */
