/*
 * Guarded command execution.
 *
 * Shell commands run only when every byte is on a white-list; user input
 * is tested against the list a rule name selects; programs can be started
 * without a shell. Plain C functions, exported under their own names, for
 * the plug-in and for other components of the controller. No function
 * checks a text argument for null: pass texts.
 *
 * The two built-in white-lists, as bytes:
 *
 *   command list (system_secure, and the rule "password_rule"): tab, line
 *     feed, carriage return and every printable ASCII character (32 to 126)
 *     except % < ? ^ ` and ~.
 *   input list (every other rule): the printable ASCII characters except
 *     % ; < ? [ ] ^ ` | and ~; no control character at all.
 *
 * Neither list holds DEL (127) or any byte from 128 up, so no UTF-8 letter
 * passes. A refused text is logged once, naming the rightmost refused byte:
 * "ERR: ASCII VALUES FOR CHAR is N".
 */
#ifndef RP_SYSTEMSECURE_SYSTEMSECURE_H
#define RP_SYSTEMSECURE_SYSTEMSECURE_H

#include <stdint.h>

#include "common/rp_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A white-list: bytes sorted ascending by unsigned value, no terminator.
 * Membership is decided by binary search, so a list out of order gives
 * wrong answers; a duplicate byte does no harm. */
typedef struct char_list {
  const unsigned char* chars;
  uint32_t count;
} char_list;

/* Runs command through the standard shell (system()) when every byte of it
 * is on the command list.
 *
 * The list stops only the characters named above: ; | & $ ( ) > ' " and the
 * line end all pass, so one command can chain or substitute others. Never
 * build command from outside input; check such input with
 * system_check_user_input first, or start the program with
 * system_exec_command, which uses no shell.
 *
 * Result: -1 when a byte was refused (logged, nothing run) or when no shell
 * could be started; otherwise the shell's raw wait status as system()
 * returns it: 0 when the shell exited with 0, the exit code times 256 for
 * another exit (WEXITSTATUS gives it back; 127 when the shell could not
 * run the command), a signalled status when the shell was killed. */
RP_EXPORT int system_secure(const char* command);

/* system_secure with the caller's white-list (not null), sorted as
 * char_list says; a list of count 0 lets only the empty command through.
 * Same results as system_secure. */
RP_EXPORT int system_secure_ex(const char* command, const char_list* list);

/* Tells whether input holds only bytes of the list rule selects: the
 * command list for exactly "password_rule" (case-sensitive, nothing
 * before or after), the input list for any other rule. Runs nothing.
 *
 * Result: 1 when allowed (an empty input too), 0 when a byte is refused
 * (logged); never another value. */
RP_EXPORT int system_check_user_input(const char* input, const char* rule);

/* Fills argv with first_arg and the arguments after it, up to the first
 * null pointer, then stores a null pointer after the last one: a vector
 * ready for system_exec_command. A null first_arg gives an empty vector.
 *
 * The argument list must end with a null pointer of pointer type, written
 * (const char*)NULL: a bare 0 is an int in a variable argument list. There
 * is no bound: argv needs room for every argument and the closing null. */
RP_EXPORT void system_exec_set_command_arg(const char** argv, const char* first_arg, ...);

/* Runs argv[0], looked up along PATH as a shell would, with argv (ended by
 * a null pointer) as its arguments, without a shell.
 *
 * output_path, when not null, names a file created (mode 0666 less the
 * umask) or emptied that takes the program's standard output and standard
 * error through one open file, so both keep the order they were written
 * in; also when the caller's standard output or error is closed. When the
 * file cannot be opened the program still starts, on the caller's streams.
 *
 * background 0: waits for the program (a handled signal does not end the
 * wait) and returns
 *   -1       no program (argv or argv[0] null) or no child process;
 *   0 to 255 the program's exit status, 255 also when it could not be
 *            started (not found, not executable);
 *   -2       the wait failed (e.g. SIGCHLD ignored); prints
 *            "waitpid failed for pid N" on standard output;
 *   -4       the program was killed by a signal; prints
 *            "execvp PROGRAM child process pid N terminated by signal S".
 * The two messages have no line end and go to stdout, not the system log.
 *
 * background non-zero: returns 0 once the program's process exists (-1
 * when no process could be made; a program that then fails to start is
 * not seen). The program is started through an intermediate child that
 * the call reaps at once: it leads a process group of its own and is no
 * child of the caller (no zombie is left; waitpid(-1) never sees it). */
RP_EXPORT int system_exec_command(const char** argv, const char* output_path, int background);

#ifdef __cplusplus
}
#endif

#endif /* RP_SYSTEMSECURE_SYSTEMSECURE_H */
