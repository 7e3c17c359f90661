/*
 * The controller's logging library, as the log sink calls it.
 *
 * Code 3 marks a warning line, code 4 an error line. The stand-in built
 * here writes to the system log; see tlog_control.h for its test hooks.
 */
#ifndef RP_PLATFORM_TLOG_TLOG_H
#define RP_PLATFORM_TLOG_TLOG_H

#ifdef __cplusplus
extern "C" {
#endif

int log_tlog(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));

#ifdef __cplusplus
}
#endif

#endif /* RP_PLATFORM_TLOG_TLOG_H */
