// tovctl: one value of the stand-in store from the command line, for the
// control tool stand-in, which keeps the virtual-media service state in the
// store as the controller's service manager does.
//
//   tovctl get NAME          prints the stored text and a line end
//   tovctl set NAME VALUE    stores VALUE as text
//
// The store is the file named by TOV_STORE (an in-memory store would be
// gone at exit, so it is refused). Exit status: 0 done, 1 no such value or
// the store failed, 2 usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/tov/tov.h"

namespace {

int usage() {
  std::fputs("usage: tovctl get NAME | tovctl set NAME VALUE\n", stderr);
  return 2;
}

int getValue(const char* name) {
  std::vector<char> buffer(256);
  for (int attempt = 0; attempt < 2; ++attempt) {
    int size = static_cast<int>(buffer.size());
    const int result = tov_config_get(name, buffer.data(), &size);
    if (result == TOV_ERROR_MAXCNT_SIZE && size > static_cast<int>(buffer.size())) {
      buffer.resize(static_cast<size_t>(size));
      continue;
    }
    if (result != 0) {
      std::fprintf(stderr, "tovctl: no value for %s\n", name);
      return 1;
    }
    std::printf("%s\n", buffer.data());
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  std::fprintf(stderr, "tovctl: the value of %s keeps growing\n", name);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3)
    return usage();
  const char* store = std::getenv("TOV_STORE");
  if (store == nullptr || store[0] == '\0') {
    std::fputs("tovctl: TOV_STORE names no store file\n", stderr);
    return 1;
  }
  const std::string command = argv[1];
  const char* name = argv[2];
  if (name[0] == '\0')
    return usage();
  if (command == "get" && argc == 3)
    return getValue(name);
  if (command == "set" && argc == 4) {
    if (tov_config_set_str(name, argv[3], true) == 0) {
      std::fprintf(stderr, "tovctl: cannot store %s in %s\n", name, store);
      return 1;
    }
    return 0;
  }
  return usage();
}
