/*
 * Where rp-host keeps its state: the store file and, in the same folder,
 * the low-power USB marker and the control tool's journal and state. The
 * default folder follows the XDG rule for state files.
 */
#ifndef RP_HOST_STATE_STATEFOLDER_H
#define RP_HOST_STATE_STATEFOLDER_H

#include <string>

struct StateLayout {
  std::string folder;
  std::string store;
  std::string marker;       // low-power USB marker
  std::string toolJournal;  // calls of the control tool
  std::string toolState;    // virtual-media state of the control tool
  std::string toolStatus;   // the status each call of the control tool ended with
};

// $XDG_STATE_HOME/remote-presence when that is an absolute path, else
// $HOME/.local/state/remote-presence. Empty when neither gives a folder.
// A relative XDG_STATE_HOME is ignored, as the XDG rule says; `warning`
// then says so, naming it (else it is left empty).
std::string defaultStateFolder(const char* xdgStateHome, const char* home, std::string& warning);

// Whether `path` names a folder (through links).
bool isFolder(const std::string& path);

// `text` as one word for a POSIX shell: as it is when it holds only
// characters no shell treats specially, else in single quotes.
std::string shellWord(const std::string& text);

// The layout around `storePath`: everything else sits in its folder.
StateLayout stateLayoutFor(const std::string& storePath);

// Creates `path` and its missing parents (mode 0700). On failure returns
// false and says why in `error`.
bool makeFolders(const std::string& path, std::string& error);

#endif  // RP_HOST_STATE_STATEFOLDER_H
