/*
 * Guarded command execution.
 *
 * Shell commands run only when every byte is on a white-list; user input
 * is tested against the list a rule name selects; programs can be started
 * without a shell. Plain C functions, exported under their own names, for
 * the plug-in and for other components of the controller.
 */
#ifndef RP_SYSTEMSECURE_SYSTEMSECURE_H
#define RP_SYSTEMSECURE_SYSTEMSECURE_H

#include <stdint.h>

#include "common/rp_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A white-list: bytes sorted ascending by unsigned value, no terminator. */
typedef struct char_list {
  const unsigned char* chars;
  uint32_t count;
} char_list;

RP_EXPORT int system_secure(const char* command);
RP_EXPORT int system_secure_ex(const char* command, const char_list* list);
RP_EXPORT int system_check_user_input(const char* input, const char* rule);
RP_EXPORT void system_exec_set_command_arg(const char** argv, const char* first_arg, ...);
/* With background set the program is started through an intermediate child
 * that the call reaps at once: it leads a process group of its own and is
 * no child of the caller (no zombie is left; waitpid(-1) never sees it). */
RP_EXPORT int system_exec_command(const char** argv, const char* output_path, int background);

#ifdef __cplusplus
}
#endif

#endif /* RP_SYSTEMSECURE_SYSTEMSECURE_H */
