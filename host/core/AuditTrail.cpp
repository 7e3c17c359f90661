#include "host/core/AuditTrail.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include "host/base/UniqueFd.h"
#include "host/base/WriteAll.h"
#include "host/state/StateDir.h"

namespace {

const size_t kMaxFieldBytes = 256;

std::string cut(const std::string& text) {
  return text.size() <= kMaxFieldBytes ? text : text.substr(0, kMaxFieldBytes);
}

std::string systemError(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

bool readAll(int fd, std::string& text) {
  text.clear();
  char buffer[8192];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return false;
    if (n == 0)
      return true;
    text.append(buffer, static_cast<size_t>(n));
  }
}

// Complete lines only: a last line without its end was cut short.
std::vector<std::string> completeLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      break;
    if (end > start)
      lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

const char kAuditRequested[] = "requested";
const char kAuditNotRecorded[] = "not recorded";
const char kAuditRefused[] = "refused";

const char* wayInName(WayIn wayIn) {
  switch (wayIn) {
    case WayIn::Page:
      return "page";
    case WayIn::CommandLine:
      return "command line";
    case WayIn::Redfish:
      return "Redfish";
  }
  return "command line";
}

bool parseWayIn(const std::string& text, WayIn& wayIn) {
  for (WayIn candidate : {WayIn::Page, WayIn::CommandLine, WayIn::Redfish}) {
    if (text == wayInName(candidate)) {
      wayIn = candidate;
      return true;
    }
  }
  return false;
}

bool AuditEntry::operator==(const AuditEntry& other) const {
  return timeMs == other.timeMs && user == other.user && wayIn == other.wayIn &&
         client == other.client && event == other.event && name == other.name &&
         oldValue == other.oldValue && newValue == other.newValue && detail == other.detail &&
         outcome == other.outcome && count == other.count && requestId == other.requestId;
}

std::string auditLine(const AuditEntry& entry) {
  nlohmann::json line = {
      {"time", entry.timeMs},
      {"user", cut(entry.user)},
      {"wayIn", wayInName(entry.wayIn)},
      {"outcome", cut(entry.outcome)},
  };
  if (!entry.client.empty())
    line["client"] = cut(entry.client);
  if (!entry.requestId.empty())
    line["request"] = cut(entry.requestId);
  if (entry.isChange()) {
    line["name"] = cut(entry.name);
    line["old"] = cut(entry.oldValue);
    line["new"] = cut(entry.newValue);
  } else {
    line["event"] = cut(entry.event);
    line["detail"] = cut(entry.detail);
    line["count"] = entry.count;
  }
  // Texts from outside need not be UTF-8; a bad byte must not lose the entry.
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// The text at `key`: false when it is there but no text, or missing and
// not `optional`.
bool takeText(const nlohmann::json& json, const char* key, bool optional, std::string& text) {
  if (!json.contains(key))
    return optional;
  if (!json[key].is_string())
    return false;
  text = json[key].get<std::string>();
  return true;
}

}  // namespace

bool parseAuditLine(const std::string& line, AuditEntry& entry) {
  nlohmann::json json = nlohmann::json::parse(line, nullptr, false);
  if (json.is_discarded() || !json.is_object())
    return false;
  if (!json.contains("time") || !json["time"].is_number_integer())
    return false;
  AuditEntry parsed;
  std::string wayIn;
  if (!takeText(json, "wayIn", false, wayIn) || !parseWayIn(wayIn, parsed.wayIn) ||
      !takeText(json, "user", false, parsed.user) ||
      !takeText(json, "outcome", false, parsed.outcome) ||
      !takeText(json, "client", true, parsed.client) ||
      !takeText(json, "request", true, parsed.requestId) ||
      !takeText(json, "event", true, parsed.event))
    return false;
  // A setting change names its setting and values; a security event may
  // leave them out.
  const bool change = parsed.isChange();
  if (!takeText(json, "name", !change, parsed.name) ||
      !takeText(json, "old", !change, parsed.oldValue) ||
      !takeText(json, "new", !change, parsed.newValue) ||
      !takeText(json, "detail", true, parsed.detail))
    return false;
  if (json.contains("count")) {
    if (!json["count"].is_number_integer() || json["count"].get<long long>() < 1)
      return false;
    parsed.count = json["count"].get<long long>();
  }
  parsed.timeMs = json["time"].get<long long>();
  entry = parsed;
  return true;
}

namespace {

// What a cut keeps of `lines` (oldest first, each with its end): at most
// `target` bytes of the newest, after the oldest security events (and
// lines that are no entry) went while they took more than half of it.
std::string keptLines(const std::vector<std::string>& lines, size_t target) {
  std::vector<bool> change(lines.size(), false);
  size_t otherBytes = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    AuditEntry entry;
    change[i] = parseAuditLine(lines[i].substr(0, lines[i].size() - 1), entry) && entry.isChange();
    if (!change[i])
      otherBytes += lines[i].size();
  }
  std::vector<const std::string*> left;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!change[i] && otherBytes > target / 2) {
      otherBytes -= lines[i].size();
      continue;
    }
    left.push_back(&lines[i]);
  }
  size_t kept = 0;
  size_t first = left.size();
  while (first > 0 && kept + left[first - 1]->size() <= target) {
    kept += left[first - 1]->size();
    --first;
  }
  std::string text;
  for (size_t i = first; i < left.size(); ++i)
    text += *left[i];
  return text;
}

}  // namespace

AuditTrail::AuditTrail(const std::string& folder, size_t maxBytes)
    : m_folder(folder),
      m_path(folder + "/" + statefile::kAuditLog),
      m_lockPath(folder + "/" + statefile::kAuditLock),
      m_maxBytes(maxBytes) {}

bool AuditTrail::append(const std::vector<AuditEntry>& entries, std::string& error, bool synced) {
  if (entries.empty())
    return true;
  std::vector<std::string> fresh;
  size_t freshBytes = 0;
  for (const AuditEntry& entry : entries) {
    fresh.push_back(auditLine(entry) + "\n");
    freshBytes += fresh.back().size();
  }

  // The lock shared by every process that writes or reads the trail. The
  // trail itself is replaced when it is cut, so the lock is a file of its own.
  const std::unique_ptr<StateDir> dir = StateDir::open(m_folder, error);
  if (!dir)
    return false;
  const UniqueFd lock = dir->lock(statefile::kAuditLock, LOCK_EX, error);
  if (!lock.valid())
    return false;
  UniqueFd file = dir->openWrite(statefile::kAuditLog, O_APPEND, 0600, error);
  struct stat info;
  if (!file.valid())
    return false;
  if (fstat(file.get(), &info) != 0) {
    error = systemError(m_path);
    return false;
  }
  const size_t size = static_cast<size_t>(info.st_size);

  if (size + freshBytes + 1 <= m_maxBytes) {
    // A line cut short by a crash must not swallow the next one.
    std::string text;
    char last = '\n';
    if (size > 0 && pread(file.get(), &last, 1, info.st_size - 1) != 1) {
      error = systemError(m_path);
      return false;
    }
    if (last != '\n')
      text += '\n';
    for (const std::string& line : fresh)
      text += line;
    const bool written = writeAll(file.get(), text);
    if (!written || (synced && fdatasync(file.get()) != 0)) {
      error = systemError((written ? "sync " : "write ") + m_path);
      // Nothing of a failed append stays: neither a torn line nor lines
      // that may not be on disk.
      if (ftruncate(file.get(), info.st_size) != 0)
        error += "; " + systemError("cutting it back");
      return false;
    }
    return true;
  }

  // Too long: keep the newest lines that fit in three quarters of the bound.
  std::string old;
  if (lseek(file.get(), 0, SEEK_SET) != 0 || !readAll(file.get(), old)) {
    error = systemError("read " + m_path);
    return false;
  }
  std::vector<std::string> lines = completeLines(old);
  for (std::string& line : lines)
    line += '\n';
  lines.insert(lines.end(), fresh.begin(), fresh.end());
  const std::string text = keptLines(lines, m_maxBytes - m_maxBytes / 4);

  // Readers see the old file or the new one, never a half-written one.
  return dir->replaceAtomically(statefile::kAuditLog, text, 0600, error, statefile::kAuditTemp);
}

bool AuditTrail::read(std::vector<AuditEntry>& entries, std::string& error,
                      size_t* unreadable) const {
  entries.clear();
  if (unreadable != nullptr)
    *unreadable = 0;
  const std::unique_ptr<StateDir> dir = StateDir::open(m_folder, error);
  if (!dir)
    return false;
  std::string lockError;
  const UniqueFd lock = dir->lock(statefile::kAuditLock, LOCK_SH, lockError);
  UniqueFd file = dir->openRead(statefile::kAuditLog, error);
  if (!file.valid())
    return error.empty();  // a missing trail holds none
  if (!lock.valid()) {
    error = lockError;
    return false;
  }
  std::string text;
  if (!readAll(file.get(), text)) {
    error = systemError("read " + m_path);
    return false;
  }
  size_t bad = 0;
  for (const std::string& line : completeLines(text)) {
    AuditEntry entry;
    if (parseAuditLine(line, entry))
      entries.push_back(entry);
    else
      ++bad;
  }
  // A last line without its end: a writer killed while writing it.
  if (!text.empty() && text.back() != '\n')
    ++bad;
  if (unreadable != nullptr)
    *unreadable = bad;
  return true;
}

std::vector<AuditEntry> settledEntries(const std::vector<AuditEntry>& entries) {
  std::set<std::pair<std::string, std::string>> settled;  // request id, name
  for (const AuditEntry& entry : entries) {
    if (entry.isChange() && !entry.requestId.empty() && entry.outcome != kAuditRequested)
      settled.insert({entry.requestId, entry.name});
  }
  std::vector<AuditEntry> shown;
  for (const AuditEntry& entry : entries) {
    // A refused request is told by the security event written beside it.
    if (entry.isChange() && !entry.requestId.empty() && entry.outcome == kAuditRefused)
      continue;
    if (!entry.isChange() || entry.outcome != kAuditRequested) {
      shown.push_back(entry);
      continue;
    }
    if (settled.count({entry.requestId, entry.name}) != 0)
      continue;
    shown.push_back(entry);
    shown.back().outcome = kAuditNotRecorded;
  }
  return shown;
}
