/*
 * The password of `rp-host useradd` and `passwd`: asked twice on a terminal with echo
 * off, or the first line of standard input when that is not a terminal
 * (for scripts).
 */
#ifndef RP_HOST_CLI_PASSWORDPROMPT_H
#define RP_HOST_CLI_PASSWORDPROMPT_H

#include <string>

// The password for `userName` ("Password for NAME: "). False, with the
// reason, when no password could be read.
bool readNewPassword(const std::string& userName, std::string& password, std::string& error);

enum class PasswordLine {
  Read,     // `line` holds it
  NoInput,  // end of input before any byte
  TooLong,  // more than kPasswordInputLimit bytes before the line end
};

// The first line of `fd` without its line end, at most
// kPasswordInputLimit bytes; a longer one is refused, not cut.
PasswordLine readPasswordLine(int fd, std::string& line);

#endif  // RP_HOST_CLI_PASSWORDPROMPT_H
