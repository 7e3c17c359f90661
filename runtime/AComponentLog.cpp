/*
 * Routes printf-style messages to a shared sink and drops them silently while none is set. The
 * variadic methods only pack their arguments for a vprint overload, which checks the sink and the
 * enabled flag. Sinks travel the other way: setBaseLog pushes one down the tree, and addChildLog
 * gives a late child the current one. Neither the sink nor the children are owned.
 */
#include "runtime/AComponentLog.h"

#include <algorithm>

#include "runtime/ALog.h"
#include "runtime/ComponentLogLinks.h"

// Defined here too, so a caller may bind a level to a reference.
const int AComponentLog::INFO;
const int AComponentLog::WARNING;
const int AComponentLog::ERROR;
const int AComponentLog::TRACE;

AComponentLog::AComponentLog() : m_baseLog(nullptr), m_bEnabled(true) {}

AComponentLog::AComponentLog(const char* name)
    : m_baseLog(nullptr), m_bEnabled(true), m_name(name != nullptr ? name : "") {}

AComponentLog::AComponentLog(const char* name, ALog& log)
    : m_baseLog(&log), m_bEnabled(true), m_name(name != nullptr ? name : "") {}

AComponentLog::~AComponentLog() {
  // A store client hung under this log must not reach it afterwards.
  componentloglinks::forgetParent(this);
}

// Replaces whatever sink a child had and recurses into its children, so the tree must be free of
// cycles.
void AComponentLog::setBaseLog(ALog& log) {
  m_baseLog = &log;
  // Indexed, with the size read each step: the list is walked as it stands.
  for (size_t i = 0; i < m_children.size(); ++i)
    m_children[i]->setBaseLog(log);
}

void AComponentLog::addChildLog(AComponentLog& child) {
  m_children.push_back(&child);
  if (m_baseLog != nullptr)
    child.setBaseLog(*m_baseLog);
}

void AComponentLog::removeChildLog(AComponentLog& child) {
  // Drops one entry only, so a child added twice stays listed once; an unknown child changes
  // nothing. The removed child keeps its sink.
  auto it = std::find(m_children.begin(), m_children.end(), &child);
  if (it != m_children.end())
    m_children.erase(it);
}

ALog* AComponentLog::getParentLog() {
  return m_baseLog;
}

void AComponentLog::print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprint(format, args);
  va_end(args);
}

void AComponentLog::vprint(const char* format, va_list args) {
  if (m_baseLog != nullptr && m_bEnabled)
    m_baseLog->vprint(format, args);
}

void AComponentLog::print(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprint(level, format, args);
  va_end(args);
}

void AComponentLog::vprint(int level, const char* format, va_list args) {
  if (m_baseLog != nullptr && m_bEnabled)
    m_baseLog->vprint(level, format, args);
}

void AComponentLog::flush() {
  if (m_baseLog != nullptr && m_bEnabled)
    m_baseLog->flush();
}

void AComponentLog::logInfo(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprint(INFO, format, args);
  va_end(args);
}

void AComponentLog::logWarning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprint(WARNING, format, args);
  va_end(args);
}

// ERROR goes through as the bare 3 that ALog compares with its own ERROR, so the constants of both
// classes must stay equal.
void AComponentLog::logError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprint(ERROR, format, args);
  va_end(args);
}

void AComponentLog::logTrace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprint(TRACE, format, args);
  va_end(args);
}
