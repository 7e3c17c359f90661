/*
 * Where rp-host finds its plug-in, defaults, settings page and tool folder:
 * beside its own folder as the install laid them out (paths fixed at
 * configure time), else as the build tree lays them out (../lib, ../share,
 * ../libexec), so the same program runs installed and from the build.
 */
#ifndef RP_HOST_APP_HOSTLAYOUT_H
#define RP_HOST_APP_HOSTLAYOUT_H

#include <string>

struct HostLayout {
  std::string pluginPath;
  std::string defaultsPath;
  std::string webFolder;
  std::string toolFolder;
};

// For a program in `programFolder`. Each piece is the first of the install
// and the build location that exists; when neither does, the install one,
// so an error names where an installed program looked.
HostLayout hostLayoutFor(const std::string& programFolder);

#endif  // RP_HOST_APP_HOSTLAYOUT_H
