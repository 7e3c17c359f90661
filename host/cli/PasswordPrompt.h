/*
 * The password of `rp-host useradd`: asked twice on a terminal with echo
 * off, or the first line of standard input when that is not a terminal
 * (for scripts).
 */
#ifndef RP_HOST_CLI_PASSWORDPROMPT_H
#define RP_HOST_CLI_PASSWORDPROMPT_H

#include <string>

// False, with the reason, when no password could be read.
bool readNewPassword(std::string& password, std::string& error);

// The first line of `fd` without its line end. False at end of input
// before any byte.
bool readPasswordLine(int fd, std::string& line);

#endif  // RP_HOST_CLI_PASSWORDPROMPT_H
