/*
 * Hands out rising numbers and writes the end of each block to a file before the first number of
 * that block goes out. load sets the last id and the reserved end to the kept number, so the first
 * next() after it reserves a new block. load has to run before next(), or counting starts at 1
 * again.
 */
#include "host/state/EventIds.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include "host/state/StateDir.h"

// A block below 1 becomes 1, which means one write per id; with 0 the reserved end would lie below
// the id just given.
KeptEventIds::KeptEventIds(std::string path, long long block)
    : m_path(std::move(path)), m_block(block > 0 ? block : 1) {}

bool KeptEventIds::load(std::string& error) {
  if (m_path.empty())
    return true;
  std::string folder, name;
  StateDir::split(m_path, folder, name);
  const std::unique_ptr<StateDir> dir = StateDir::open(folder, error);
  if (!dir)
    return false;
  const std::optional<std::string> text = dir->readWhole(name, error, 64);
  if (!text)
    return error.empty();  // a first run
  char* end = nullptr;
  errno = 0;
  const long long kept = std::strtoll(text->c_str(), &end, 10);
  // errno catches a number too large for long long, and `end` at the start catches text without
  // digits.
  if (errno != 0 || end == text->c_str() || (*end != '\n' && *end != '\0') || kept < 0) {
    error = m_path + " holds no event id";
    return false;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_last = kept;
  m_reserved = kept;
  return true;
}

long long KeptEventIds::next() {
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_last;
  if (m_last > m_reserved) {
    std::string error;
    // With 2000 kept and a block of 1000, the first id is 2001 and 3000 is written; a restart then
    // goes on at 3001. When the write fails the reserved end stays, so each later call tries
    // again.
    if (keep(m_last + m_block - 1, error)) {
      m_reserved = m_last + m_block - 1;
    } else if (!m_warned) {
      m_warned = true;
      std::fprintf(stderr, "rp-host: event ids: %s; a restart may give them again\n",
                   error.c_str());
    }
  }
  return m_last;
}

bool KeptEventIds::keep(long long end, std::string& error) {
  if (m_path.empty())
    return true;
  std::string folder, name;
  StateDir::split(m_path, folder, name);
  const std::unique_ptr<StateDir> dir = StateDir::open(folder, error);
  return dir && dir->replaceAtomically(name, std::to_string(end) + "\n", 0600, error);
}
