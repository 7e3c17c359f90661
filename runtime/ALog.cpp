#include "runtime/ALog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/tlog/tlog.h"

// Defined here too, so a caller may bind a level to a reference.
const int ALog::INFO;
const int ALog::WARNING;
const int ALog::ERROR;
const int ALog::TRACE;
const bool ALog::m_bTrace;
const int ALog::LINE_SIZE;

namespace {

// Whether TZ was set at the last tzset() of formatTimestamp.
std::atomic<bool> g_zoneWasSet{false};

// Codes of the controller's log for the two levels that reach it.
constexpr int kTlogWarning = 3;
constexpr int kTlogError = 4;

// The line never takes the buffer's last byte, so it always ends in NUL.
constexpr size_t kLineRoom = ALog::LINE_SIZE - 1;

// The system's zone when TZ is unset, as the C library reads it.
constexpr char kZoneFile[] = "/etc/localtime";

char kEmptyName[] = "";

// Identity of the zone file: a new link target, a file renamed into place
// or one written over all change one of these.
struct ZoneFileId {
  bool present = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified = {0, 0};
  timespec changed = {0, 0};
};

ZoneFileId zoneFileId() {
  ZoneFileId id;
  struct stat info;
  if (stat(kZoneFile, &info) != 0)
    return id;
  id.present = true;
  id.device = info.st_dev;
  id.inode = info.st_ino;
  id.size = info.st_size;
  id.modified = info.st_mtim;
  id.changed = info.st_ctim;
  return id;
}

bool sameZoneFile(const ZoneFileId& a, const ZoneFileId& b) {
  return a.present == b.present && a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec &&
         a.changed.tv_sec == b.changed.tv_sec && a.changed.tv_nsec == b.changed.tv_nsec;
}

// The environment as the sink last read TZ from it: the array, a copy of its
// entry pointers and where TZ stood. setenv, putenv and unsetenv each change
// a pointer of the array or the array itself, so while all are as they were
// TZ is where it was, and getenv's walk over every entry's text is saved.
// An environment of more entries than kept is walked on every line.
struct ZoneLookup {
  static const size_t ENTRIES = 256;

  char** array = nullptr;  // null: nothing kept, walk the environment
  size_t count = 0;        // entries before the terminating null
  size_t zoneIndex = 0;
  bool zoneFound = false;
  char* entries[ENTRIES] = {};
};

// What the sink keeps besides its declared fields, in the block of its line
// buffer, right after the line. Touched only under the sink's monitor (or
// by the constructor and destructor).
struct SinkState {
  static const size_t STAMP_SIZE = 48;
  static const size_t ZONE_SIZE = 128;

  size_t nameLength = 0;
  // The last stamp, kept while the second and TZ stay the same: converting
  // takes a process-wide lock in libc on every call. Empty at construction,
  // so a new sink always converts afresh.
  bool stampCached = false;
  time_t stampSecond = 0;
  size_t stampLength = 0;
  char stamp[STAMP_SIZE] = {};
  bool zoneSet = false;
  char zone[ZONE_SIZE] = {};
  // The zone file as last seen, and the second it was last looked at.
  ZoneFileId zoneFile;
  time_t zoneCheckedSecond = 0;
  ZoneLookup lookup;
};

static_assert(ALog::LINE_SIZE % alignof(SinkState) == 0, "state follows the line, aligned");

char* allocateLineBlock() {
  char* block = static_cast<char*>(::operator new(ALog::LINE_SIZE + sizeof(SinkState)));
  new (block + ALog::LINE_SIZE) SinkState();
  return block;
}

SinkState& stateOf(char* line) {
  return *std::launder(reinterpret_cast<SinkState*>(line + ALog::LINE_SIZE));
}

void releaseLineBlock(char* line) {
  stateOf(line).~SinkState();
  ::operator delete(line);
}

char* copyName(const char* name) {
  const size_t length = std::strlen(name);
  char* copy = new char[length + 1];
  std::memcpy(copy, name, length + 1);
  return copy;
}

// The text of TZ in the environment now, null when unset: what getenv("TZ")
// gives, without a walk over every entry's text while nothing changed.
const char* zoneInForce(ZoneLookup& seen) {
  char** const env = environ;
  // The kept array is this one or has only grown in place since (setenv
  // moves it to a bigger block), so the compare stays inside it.
  if (env != nullptr && env == seen.array &&
      std::memcmp(env, seen.entries, (seen.count + 1) * sizeof(char*)) == 0)
    return seen.zoneFound ? env[seen.zoneIndex] + 3 : nullptr;
  seen.array = nullptr;
  const char* zone = std::getenv("TZ");
  if (env == nullptr)
    return zone;
  size_t count = 0;
  while (env[count] != nullptr)
    ++count;
  if (count >= ZoneLookup::ENTRIES)
    return zone;
  seen.zoneFound = false;
  for (size_t i = 0; zone != nullptr && i < count; ++i) {
    if (env[i] + 3 == zone) {
      seen.zoneFound = true;
      seen.zoneIndex = i;
      break;
    }
  }
  // TZ's text outside the array's entries: nothing worth keeping.
  if (zone != nullptr && !seen.zoneFound)
    return zone;
  std::memcpy(seen.entries, env, (count + 1) * sizeof(char*));
  seen.array = env;
  seen.count = count;
  return zone;
}

// With TZ unset the C library keeps the zone it loaded until tzset() is
// called, and tzset() then allocates: look at the zone file at most once a
// second, and call it only when the file really changed.
void followZoneFile(SinkState& state, time_t now) {
  if (now == state.zoneCheckedSecond)
    return;
  state.zoneCheckedSecond = now;
  const ZoneFileId seen = zoneFileId();
  if (sameZoneFile(seen, state.zoneFile))
    return;
  state.zoneFile = seen;
  tzset();
}

// Copies the time stamp of now in `zone` (the TZ text, null when unset) to
// the start of line; returns its length.
size_t putTimestamp(SinkState& state, char* line, const char* zone) {
  const time_t now = std::time(nullptr);
  const bool sameZone =
      zone == nullptr ? !state.zoneSet : state.zoneSet && std::strcmp(zone, state.zone) == 0;
  if (!state.stampCached || now != state.stampSecond || !sameZone) {
    if (zone == nullptr && !g_zoneWasSet.load(std::memory_order_relaxed))
      followZoneFile(state, now);
    const int stamp = ALog::formatTimestamp(state.stamp, SinkState::STAMP_SIZE, now);
    state.stampLength = stamp > 0 ? static_cast<size_t>(stamp) : 0;
    state.stampSecond = now;
    state.zoneSet = zone != nullptr;
    state.stampCached = true;
    if (zone != nullptr) {
      const size_t zoneLength = std::strlen(zone);
      // A zone text too long to keep is converted afresh on every line.
      if (zoneLength < SinkState::ZONE_SIZE)
        std::memcpy(state.zone, zone, zoneLength + 1);
      else
        state.stampCached = false;
    }
  }
  std::memcpy(line, state.stamp, state.stampLength);
  return state.stampLength;
}

// True when every message made from `format` ends in a line end: its last
// character is a literal "\n" (a conversion never ends in one).
bool formatEndsLine(const char* format) {
  const size_t length = std::strlen(format);
  return length > 0 && format[length - 1] == '\n';
}

}  // namespace

ALog::ALog(const char* name) : ALog(name, nullptr) {}

ALog::ALog(const char* name, FILE* file)
    : m_file(file),
      m_bShowTimestamp(true),
      m_bEchoToConsole(false),
      m_name(name != nullptr ? copyName(name) : kEmptyName),
      m_line(allocateLineBlock()),
      m_bOwnName(name != nullptr),
      m_bOwnFile(false) {
  // Lines never reach the last byte, so this NUL stays for good.
  std::memset(m_line, 0, LINE_SIZE);
  SinkState& state = stateOf(m_line);
  state.nameLength = std::strlen(m_name);
  // Start from the zone in force now, whatever the C library loaded before;
  // later lines reload it only when the zone file changes.
  state.zoneFile = zoneFileId();
  state.zoneCheckedSecond = std::time(nullptr);
  tzset();
}

ALog::~ALog() {
  if (m_bOwnName)
    delete[] m_name;
  releaseLineBlock(m_line);
  if (m_bOwnFile && m_file != nullptr)
    std::fclose(m_file);
}

int ALog::setOutputFile(const char* path) {
  if (path == nullptr)
    return -1;
  // Lines are written into m_file under the monitor; replace it there too,
  // so no line goes into a stream that is being closed.
  MonitorLock hold = m_monitor.acquireLock();
  // The earlier file is flushed and closed first: opened again under the
  // same path, the new stream empties the file, and a later flush of the
  // old one would write its buffered lines over the new ones.
  if (m_bOwnFile && m_file != nullptr)
    std::fclose(m_file);
  m_file = std::fopen(path, "w+e");
  m_bOwnFile = m_file != nullptr;
  return m_file != nullptr ? 0 : -1;
}

void ALog::setShowTimestamp(bool show) {
  m_bShowTimestamp = show;
}

bool ALog::getShowTimestamp() {
  return m_bShowTimestamp;
}

void ALog::setEchoToConsole(bool echo) {
  m_bEchoToConsole = echo;
}

bool ALog::getEchoToConsole() {
  return m_bEchoToConsole;
}

int ALog::formatTimestamp(char* out, size_t size, time_t when) {
  // localtime_r alone keeps the zone it saw first; a TZ set or unset since
  // must count. Without TZ, tzset() allocates on every call, so it runs then
  // only once, when TZ has just gone.
  const bool zoneSet = std::getenv("TZ") != nullptr;
  if (zoneSet || g_zoneWasSet.load(std::memory_order_relaxed)) {
    tzset();
    g_zoneWasSet.store(zoneSet, std::memory_order_relaxed);
  }
  tm local;
  if (localtime_r(&when, &local) == nullptr)
    return -1;
  const int length = std::snprintf(out, size, "%i/%i/%i %i:%i:%i ", local.tm_mon + 1, local.tm_mday,
                                   local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
  if (length < 0 || static_cast<size_t>(length) >= size)
    return -1;
  return length;
}

void ALog::vprint(int level, const char* format, va_list args) {
  if (format == nullptr)
    return;
  MonitorLock hold = m_monitor.acquireLock();
  SinkState& state = stateOf(m_line);

  // One formatting pass: the stamp comes from the cache, the name by length;
  // nothing past the line's NUL is ever read, so the buffer needs no clearing.
  size_t length = m_bShowTimestamp ? putTimestamp(state, m_line, zoneInForce(state.lookup)) : 0;
  // The name is cut like the message, so it never runs past the buffer.
  const size_t last = kLineRoom - 1;
  const size_t name = state.nameLength < last - length ? state.nameLength : last - length;
  std::memcpy(m_line + length, m_name, name);
  length += name;
  if (length < last)
    m_line[length++] = ' ';
  if (length < last)
    m_line[length++] = '-';
  m_line[length] = '\0';
  const int message = std::vsnprintf(m_line + length, kLineRoom - length, format, args);
  if (message < 0)
    return;
  // A cut message keeps its line end, so the next line is not glued to it.
  if (length < last && static_cast<size_t>(message) >= kLineRoom - length && formatEndsLine(format))
    m_line[last - 1] = '\n';

  if (level == WARNING) {
    log_tlog(kTlogWarning, "%s", m_line);
  } else if (level == ERROR) {
    log_tlog(kTlogError, "%s", m_line);
  }
  if (m_file != nullptr)
    std::fputs(m_line, m_file);
  if (m_bEchoToConsole) {
    std::fprintf(stdout, "%s", m_line);
    std::fflush(stdout);
  }
}

void ALog::vprint(const char* format, va_list args) {
  if (format == nullptr)
    return;
  vprint(INFO, format, args);
}

void ALog::print(int level, const char* format, ...) {
  if (format == nullptr)
    return;
  va_list args;
  va_start(args, format);
  vprint(level, format, args);
  va_end(args);
  MonitorLock hold = m_monitor.acquireLock();
  std::fflush(m_file);
}

void ALog::print(const char* format, ...) {
  if (format == nullptr)
    return;
  va_list args;
  va_start(args, format);
  vprint(INFO, format, args);
  va_end(args);
  MonitorLock hold = m_monitor.acquireLock();
  std::fflush(m_file);
}

void ALog::flush() {
  {
    MonitorLock hold = m_monitor.acquireLock();
    std::fflush(m_file);
  }
  if (m_bEchoToConsole)
    std::fflush(stdout);
}
