#include "tests/support/Files.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace rp_test {

bool path_exists(const std::string& path) {
  struct stat info;
  // lstat does not follow links, so a dangling link still counts as present.
  return ::lstat(path.c_str(), &info) == 0;
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::ostringstream content;
  // An empty file sets the fail state on content, not on in, and still returns an empty string.
  content << in.rdbuf();
  return content.str();
}

std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    lines.push_back(line);
  }
  return lines;
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // Flushing here brings out a failed open or a full disk, which the destructor would swallow.
  if (!out.flush()) {
    throw std::runtime_error("cannot write " + path);
  }
}

void write_private_file(const std::string& path, const std::string& content) {
  write_file(path, content);
  if (::chmod(path.c_str(), 0600) != 0) {
    throw std::runtime_error("cannot chmod 0600 " + path);
  }
}

void write_script(const std::string& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  if (::chmod(path.c_str(), 0755) != 0) {
    throw std::runtime_error("cannot make " + path + " executable");
  }
}

}  // namespace rp_test
