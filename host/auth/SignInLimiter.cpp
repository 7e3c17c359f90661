/*
 * Counts failed sign-ins per client and name, and turns enough of them into a timed lock. A caller
 * asks lockedFor() before it checks a password and reports the outcome with failed() or
 * succeeded(). The public methods take m_mutex, while expired(), secondsLeft(), forgetExpired()
 * and off() need their caller to hold it. No timer runs: an expired record is dropped or restarted
 * when a later call meets it.
 */
#include "host/auth/SignInLimiter.h"

#include <cstdio>

namespace {

// Longer names or addresses are no user's: cutting them bounds a record.
const size_t kMaxKeyPart = 64;

// Stores and lookups both cut their keys here, so a long name finds its own record again. Names
// alike in their first 64 bytes share one count.
std::string keyPart(const std::string& text) {
  return text.size() > kMaxKeyPart ? text.substr(0, kMaxKeyPart) : text;
}

// Escapes text from outside for a log line: a newline becomes \x0a and cannot start a line of its
// own, and a quote cannot end the quoted name. The limit counts input bytes, and an escaped one
// takes four characters, so 64 bytes may give 256 and the dots.
std::string printable(const std::string& text, size_t limit) {
  std::string out;
  for (size_t i = 0; i < text.size() && i < limit; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"') {
      out += static_cast<char>(c);
    } else {
      // A backslash, an x, two hex digits and the terminating zero.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    }
  }
  if (text.size() > limit)
    out += "...";
  return out;
}

}  // namespace

// Until setRules() is called, a plain count expires after the lock time too.
SignInLimiter::SignInLimiter(int maxFailures, Clock::duration lockTime, size_t maxRecords)
    : m_rules{maxFailures, lockTime, lockTime}, m_maxRecords(maxRecords) {}

void SignInLimiter::setRules(const Rules& rules) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_rules = rules;
}

SignInLimiter::Rules SignInLimiter::rules() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_rules;
}

// A locked record ends at lockedUntil whatever resetAfter says. A record that is still counting
// ends resetAfter after its last failure, or not by time at all when resetAfter is 0.
bool SignInLimiter::expired(const Record& record, Clock::time_point now) const {
  if (record.lockedUntil != Clock::time_point())
    return now >= record.lockedUntil;
  return m_rules.resetAfter > Clock::duration(0) && now >= record.lastFailure + m_rules.resetAfter;
}

// Judged by the rules of this moment. Raising maxFailures from 5 to 10 frees a pair locked with 5
// failures, while lowering it locks nobody until the next failure sets lockedUntil. A changed
// lockTime does not move a lock already set.
long long SignInLimiter::secondsLeft(const Record& record, Clock::time_point now) const {
  if (off() || record.failures < m_rules.maxFailures || now >= record.lockedUntil)
    return 0;
  // Rounded up: a wait of exactly the lock time is that many seconds.
  return std::chrono::ceil<std::chrono::seconds>(record.lockedUntil - now).count();
}

long long SignInLimiter::lockedFor(const std::string& client, const std::string& name,
                                   Clock::time_point now, bool* lockEnded) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto found = m_records.find(Key(keyPart(client), keyPart(name)));
  if (found != m_records.end()) {
    if (expired(found->second, now)) {
      if (lockEnded != nullptr)
        *lockEnded = found->second.lockedUntil != Clock::time_point();
      m_records.erase(found);
      return 0;
    }
    return secondsLeft(found->second, now);
  }
  // A pair without a record of its own is judged by the shared one, even if the table has room
  // again. The end of a shared lock is not reported through lockEnded.
  if (expired(m_shared, now))
    m_shared = Record();
  return secondsLeft(m_shared, now);
}

bool SignInLimiter::lockedForSomeClient(const std::string& name, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const std::string part = keyPart(name);
  // Keys sort by client first, so finding a name takes a walk over the whole table. The shared
  // record is not asked, since it does not know its names.
  for (const auto& entry : m_records) {
    if (entry.first.second == part && !expired(entry.second, now) &&
        secondsLeft(entry.second, now) > 0)
      return true;
  }
  return false;
}

// Returns something other than None just for the failure that starts a lock, so the caller
// announces it once. With maxFailures 5, failures 1 to 4 return None and the fifth returns Pair; a
// sixth, whose check was already running, is counted but returns None.
SignInLimiter::Lock SignInLimiter::failed(const std::string& client, const std::string& name,
                                          Clock::time_point now) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (off())
    return Lock::None;
  const Key key(keyPart(client), keyPart(name));
  auto found = m_records.find(key);
  // Expired records make room before the shared one is used. found is end() here, which erasing
  // from a std::map leaves valid.
  if (found == m_records.end() && m_records.size() >= m_maxRecords) {
    forgetExpired(now);
  }
  Record* record = nullptr;
  if (found != m_records.end()) {
    record = &found->second;
  } else if (m_records.size() < m_maxRecords) {
    record = &m_records[key];
  } else {
    record = &m_shared;
  }
  // An expired series (its lock ran out, or its last failure is old) starts
  // again from nothing.
  if (record->failures > 0 && expired(*record, now))
    *record = Record();
  // Read after the reset above, so a lock that ran out does not hide the start of a new one.
  const bool wasLocked = record->lockedUntil != Clock::time_point();
  ++record->failures;
  record->lastFailure = now;
  if (record->failures >= m_rules.maxFailures)
    record->lockedUntil = now + m_rules.lockTime;
  if (wasLocked || record->failures < m_rules.maxFailures)
    return Lock::None;
  return record == &m_shared ? Lock::Shared : Lock::Pair;
}

void SignInLimiter::succeeded(const std::string& client, const std::string& name) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The shared record is left alone: one client's success must not give
  // every other pair in it fresh tries.
  m_records.erase(Key(keyPart(client), keyPart(name)));
}

bool SignInLimiter::unlockName(const std::string& name, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const std::string part = keyPart(name);
  bool wasLocked = false;
  for (auto it = m_records.begin(); it != m_records.end();) {
    if (it->first.second != part) {
      ++it;
      continue;
    }
    // Has to be asked before the record is erased. Failures short of a lock are erased too but do
    // not make the result true.
    wasLocked = wasLocked || secondsLeft(it->second, now) > 0;
    it = m_records.erase(it);
  }
  return wasLocked;
}

size_t SignInLimiter::size() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_records.size();
}

void SignInLimiter::forgetExpired(Clock::time_point now) {
  for (auto it = m_records.begin(); it != m_records.end();)
    it = expired(it->second, now) ? m_records.erase(it) : std::next(it);
}

std::string failedSignInLine(const std::string& client, const std::string& name,
                             long long lockedSeconds, SignInLimiter::Lock lock) {
  std::string line =
      "failed sign-in for \"" + printable(name, 64) + "\" from " + printable(client, 64);
  if (lockedSeconds > 0) {
    line += "; locked for " + std::to_string(lockedSeconds) + " s " +
            (lock == SignInLimiter::Lock::Shared
                 ? "for every name and client not remembered on its own (too many failing)"
                 : "for this client");
  }
  return line;
}

std::string refusedSignInLine(const std::string& client, const std::string& name, long long count) {
  return "sign-in refused while locked for \"" + printable(name, 64) + "\" from " +
         printable(client, 64) + " (" + std::to_string(count) +
         (count == 1 ? " attempt" : " attempts") + " since the last line)";
}
