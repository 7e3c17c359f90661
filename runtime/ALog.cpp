#include "runtime/ALog.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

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

char kEmptyName[] = "";

char* copyName(const char* name) {
  const size_t length = std::strlen(name);
  char* copy = new char[length + 1];
  std::memcpy(copy, name, length + 1);
  return copy;
}

}  // namespace

ALog::ALog(const char* name) : ALog(name, nullptr) {}

ALog::ALog(const char* name, FILE* file)
    : m_file(file),
      m_bShowTimestamp(true),
      m_bEchoToConsole(false),
      m_name(name != nullptr ? copyName(name) : kEmptyName),
      m_line(new char[LINE_SIZE]),
      m_bOwnName(name != nullptr),
      m_bOwnFile(false),
      m_nameLength(std::strlen(m_name)),
      m_bStampCached(false),
      m_stampSecond(0),
      m_stampLength(0),
      m_stamp(),
      m_bZoneSet(false),
      m_zone() {
  // Lines never reach the last byte, so this NUL stays for good.
  std::memset(m_line, 0, LINE_SIZE);
}

ALog::~ALog() {
  if (m_bOwnName)
    delete[] m_name;
  delete[] m_line;
  if (m_bOwnFile && m_file != nullptr)
    std::fclose(m_file);
}

int ALog::setOutputFile(const char* path) {
  if (path == nullptr)
    return -1;
  FILE* opened = std::fopen(path, "w+e");

  FILE* previous = nullptr;
  bool ownedPrevious = false;
  {
    // Lines are written into m_file under the monitor; swap it there too,
    // so no line goes into a stream that is being closed.
    MonitorLock hold = m_monitor.acquireLock();
    previous = m_file;
    ownedPrevious = m_bOwnFile;
    m_file = opened;
    m_bOwnFile = opened != nullptr;
  }
  // A file this sink opened earlier would otherwise stay open for good.
  if (ownedPrevious && previous != nullptr)
    std::fclose(previous);
  return opened != nullptr ? 0 : -1;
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

size_t ALog::putTimestamp(const char* zone) {
  const time_t now = std::time(nullptr);
  const bool sameZone =
      zone == nullptr ? !m_bZoneSet : m_bZoneSet && std::strcmp(zone, m_zone) == 0;
  if (!m_bStampCached || now != m_stampSecond || !sameZone) {
    const int stamp = formatTimestamp(m_stamp, STAMP_SIZE, now);
    m_stampLength = stamp > 0 ? static_cast<size_t>(stamp) : 0;
    m_stampSecond = now;
    m_bZoneSet = zone != nullptr;
    m_bStampCached = true;
    if (zone != nullptr) {
      const size_t zoneLength = std::strlen(zone);
      // A zone text too long to keep is converted afresh on every line.
      if (zoneLength < ZONE_SIZE)
        std::memcpy(m_zone, zone, zoneLength + 1);
      else
        m_bStampCached = false;
    }
  }
  std::memcpy(m_line, m_stamp, m_stampLength);
  return m_stampLength;
}

void ALog::vprint(int level, const char* format, va_list args) {
  if (format == nullptr)
    return;
  // The zone in force at the call; looked up before the monitor is taken, as
  // it needs none, so other threads wait less.
  const char* zone = std::getenv("TZ");
  MonitorLock hold = m_monitor.acquireLock();

  // One formatting pass: the stamp comes from the cache, the name by length;
  // nothing past the line's NUL is ever read, so the buffer needs no clearing.
  size_t length = m_bShowTimestamp ? putTimestamp(zone) : 0;
  // The name is cut like the message, so it never runs past the buffer.
  const size_t last = kLineRoom - 1;
  const size_t name = m_nameLength < last - length ? m_nameLength : last - length;
  std::memcpy(m_line + length, m_name, name);
  length += name;
  if (length < last)
    m_line[length++] = ' ';
  if (length < last)
    m_line[length++] = '-';
  m_line[length] = '\0';
  if (std::vsnprintf(m_line + length, kLineRoom - length, format, args) < 0)
    return;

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
