/*
 * Makes the fixed path of the KVM control tool (/sbin/zelt_control) reach
 * the stand-in tool for this process and its children only: a private
 * mount namespace (inside a user namespace when not root) in which a
 * read-only overlay lays the stand-in's folder over the system folder that
 * /sbin names. Nothing outside the process changes. rp-host calls it first
 * thing in main: a process with threads can enter neither namespace. In a
 * user namespace every capability is dropped once the overlay is laid (or
 * the attempt failed), so file permissions hold as for any program of the
 * user; as root the process keeps what root has.
 */
#ifndef RP_HOST_APP_TOOLNAMESPACE_H
#define RP_HOST_APP_TOOLNAMESPACE_H

#include <string>

struct ToolNamespaceResult {
  bool ok = false;
  bool userNamespace = false;  // entered as an unprivileged user
  std::string reason;          // why not, when !ok
  // The capabilities a user namespace gave could not be dropped: going on
  // would let the program past file permissions the user is bound by.
  bool fatal = false;
};

// Lays `toolFolder` over the folder that `fixedFolder` resolves to
// ("/sbin" -> "/usr/sbin" on merged systems).
ToolNamespaceResult enterToolNamespace(const std::string& toolFolder,
                                       const std::string& fixedFolder = "/sbin");

// The option text of an overlay with `upper` above `lower`, both read-only;
// empty when a path holds a character the option syntax cannot carry.
std::string overlayLowerOption(const std::string& upper, const std::string& lower);

#endif  // RP_HOST_APP_TOOLNAMESPACE_H
