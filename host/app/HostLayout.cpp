/*
 * Builds the paths of the program's four companions from the program's own folder, each one chosen
 * on its own by piece() and firstPresent(), so a mixed tree may give some from the install and
 * some from the build.
 */
#include "host/app/HostLayout.h"

#include <unistd.h>

#ifndef RP_HOST_TO_LIB
#error "RP_HOST_TO_LIB (the library folder relative to the program's) comes from the build"
#endif
#ifndef RP_HOST_TO_DATA
#error "RP_HOST_TO_DATA (the data folder relative to the program's) comes from the build"
#endif
#ifndef RP_HOST_TO_LIBEXEC
#error "RP_HOST_TO_LIBEXEC (the libexec folder relative to the program's) comes from the build"
#endif

namespace {

std::string firstPresent(const std::string& installed, const std::string& built) {
  // Only existence is asked, not whether the file can be read.
  if (access(installed.c_str(), F_OK) == 0)
    return installed;
  if (access(built.c_str(), F_OK) == 0)
    return built;
  return installed;
}

std::string piece(const std::string& folder, const char* installedDir, const char* builtDir,
                  const char* tail) {
  // For a program in /x/bin, the build candidate for the plug-in is
  // /x/bin/../lib/libremote_presence.so; `tail` begins with its own slash.
  return firstPresent(folder + "/" + installedDir + tail, folder + "/" + builtDir + tail);
}

}  // namespace

HostLayout hostLayoutFor(const std::string& programFolder) {
  HostLayout layout;
  layout.pluginPath = piece(programFolder, RP_HOST_TO_LIB, "../lib", "/libremote_presence.so");
  layout.defaultsPath =
      piece(programFolder, RP_HOST_TO_DATA, "../share", "/rp-host/rp-host.defaults");
  layout.webFolder = piece(programFolder, RP_HOST_TO_DATA, "../share", "/rp-host/web");
  layout.toolFolder = piece(programFolder, RP_HOST_TO_LIBEXEC, "../libexec", "/rp-host");
  return layout;
}
