/*
 * The eight as the store ships them: the defaults file the store is seeded
 * from (store keys, key=value lines) read back as setting names and the
 * value texts a set request takes, for a reset to defaults through the
 * plug-in.
 */
#ifndef RP_HOST_APP_DEFAULTSETTINGS_H
#define RP_HOST_APP_DEFAULTSETTINGS_H

#include <string>

#include "host/core/SetOutcome.h"

// The eight in the order a get lists them. False, with `error` naming the
// file and what is wrong, when it cannot be read or lacks one of the eight.
bool readDefaultSettings(const std::string& path, SetPairs& pairs, std::string& error);

// The same from the file's text; `where` names it in errors.
bool parseDefaultSettings(const std::string& text, const std::string& where, SetPairs& pairs,
                          std::string& error);

#endif  // RP_HOST_APP_DEFAULTSETTINGS_H
