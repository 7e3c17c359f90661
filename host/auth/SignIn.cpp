/*
 * Decides whether a name and password sign in. check() asks the limiter first, then reads the
 * users file, may take a remembered credential, and otherwise lets passwordCheck() hash the
 * password and report the outcome to the limiter. Memory of earlier checks is split in two:
 * m_credentials holds the credential and m_rememberedHashes the hash it was checked against, so
 * both are dropped together. m_mutex covers m_rememberedHashes and m_refusals, and is not held
 * while events are sent or the limiter or m_credentials is called.
 */
#include "host/auth/SignIn.h"

#include <cstdio>

#include "host/auth/SessionStore.h"

namespace {

// A refusal while locked is told once a minute per pair at most.
const auto kRefusalLineEvery = std::chrono::minutes(1);
// Bounds m_refusals, whose keys contain names chosen by whoever sends the request.
const size_t kMaxRefusalRecords = 4096;
const size_t kRememberedCredentials = 1024;

// The page's lines name no way in, as they always did; others say theirs.
std::string wayInNote(const std::string& wayIn) {
  return wayIn == "page" ? "" : " (" + wayIn + ")";
}

}  // namespace

SignIn::SignIn(const SignInConfig& config)
    : m_config(config),
      m_limiter(config.maxFailures, config.lockTime),
      m_gate(config.checksAtOnce, config.checksWaiting),
      m_credentials(config.rememberFor, kRememberedCredentials) {}

void SignIn::emit(AuthEvent::Kind kind, const std::string& name, const std::string& client,
                  const std::string& wayIn, long long count, const std::string& detail) {
  // The sink is optional, and calling an empty std::function would throw.
  if (m_config.events)
    m_config.events(AuthEvent{kind, name, client, wayIn, count, detail});
}

SignInResult SignIn::check(const std::string& name, const std::string& password,
                           const std::string& client, const std::string& wayIn, Mode mode) {
  SignInResult result;
  // Before anything else, remembered credentials included.
  if (refusedWhileLocked(name, client, wayIn, result.retryAfter)) {
    result.status = SignInResult::Status::Locked;
    return result;
  }
  std::vector<UserEntry> users;
  std::string error;
  // An unreadable file returns the result as it was built, with the default status Failed, and
  // counts no failure.
  if (!readUsers(m_config.usersPath, users, error)) {
    std::fprintf(stderr, "rp-host: %s\n", error.c_str());
    return result;
  }
  // Nobody could match, so the limiter is not told; the 0 keeps the lock text out of the line.
  if (users.empty()) {
    std::fprintf(stderr, "rp-host: %s (no user exists yet)\n",
                 failedSignInLine(client, name, 0).c_str());
    result.status = SignInResult::Status::NoUsers;
    return result;
  }
  if (mode == Mode::Remember) {
    const UserEntry* user = findUser(users, name);
    // A disabled account goes on to passwordCheck() even when its credential is remembered, so its
    // refusal is decided and logged there.
    if (user != nullptr && user->enabled && remembered(name, password, *user)) {
      result.status = SignInResult::Status::Done;
      result.user = *user;
      return result;
    }
  }
  return passwordCheck(users, name, password, client, wayIn, mode);
}

// True tells check() to stop, with the seconds left in retryAfter. A lock that ran out is
// announced at the pair's next attempt at the earliest, not at the moment it ended, because
// nothing watches the clock in between.
bool SignIn::refusedWhileLocked(const std::string& name, const std::string& client,
                                const std::string& wayIn, long long& retryAfter) {
  bool lockEnded = false;
  retryAfter = m_limiter.lockedFor(client, name, m_config.clock(), &lockEnded);
  if (lockEnded)
    emit(AuthEvent::Kind::Unlocked, name, client, wayIn);
  if (retryAfter <= 0)
    return false;
  tellRefused(name, client, wayIn);
  return true;
}

// Writes one line and one event for a run of refusals. With refusals at 0, 10, 20 and 65 s, the
// first is told with count 1, the next two raise unsent to 2, and the one at 65 s is told with
// count 3 and starts again from 0.
void SignIn::tellRefused(const std::string& name, const std::string& client,
                         const std::string& wayIn) {
  const Clock::time_point now = m_config.clock();
  long long count = 0;
  std::string shownName = name;
  std::string shownClient = client;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto key = std::make_pair(client, name);
    // A new pair meeting a full table first clears out records whose last line is a minute old or
    // more. If that frees nothing, it is counted under the pair of empty strings, which may itself
    // add one record beyond the limit.
    if (m_refusals.size() >= kMaxRefusalRecords && m_refusals.count(key) == 0) {
      for (auto it = m_refusals.begin(); it != m_refusals.end();)
        it = now - it->second.lastLine >= kRefusalLineEvery ? m_refusals.erase(it) : std::next(it);
      if (m_refusals.size() >= kMaxRefusalRecords) {
        key = std::make_pair(std::string(), std::string());
        shownName = "(any other name)";
        shownClient = "(any other client)";
      }
    }
    const auto found = m_refusals.find(key);
    if (found == m_refusals.end()) {
      m_refusals[key] = Refusals{now, 0};
      count = 1;
    } else if (now - found->second.lastLine >= kRefusalLineEvery) {
      // The current refusal is not in unsent, hence the 1.
      count = found->second.unsent + 1;
      found->second = Refusals{now, 0};
    } else {
      ++found->second.unsent;
      return;
    }
  }
  std::fprintf(stderr, "rp-host: %s%s\n", refusedSignInLine(shownClient, shownName, count).c_str(),
               wayInNote(wayIn).c_str());
  emit(AuthEvent::Kind::RefusedWhileLocked, shownName, shownClient, wayIn, count);
}

SignInResult SignIn::passwordCheck(const std::vector<UserEntry>& users, const std::string& name,
                                   const std::string& password, const std::string& client,
                                   const std::string& wayIn, Mode mode) {
  SignInResult result;
  const UserEntry* user = nullptr;
  {
    // The permit lives for this block alone, so its place is held through the hash but not while
    // the outcome is logged and recorded.
    PasswordCheckGate::Permit permit(m_gate, client, m_config.clock());
    if (!permit.granted()) {
      // No password was looked at, so this counts as no failure.
      result.status = SignInResult::Status::Busy;
      result.retryAfter = 1;
      return result;
    }
    // Another request may have remembered it while this one waited: a
    // burst with one new credential costs one hash.
    const UserEntry* known = mode == Mode::Remember ? findUser(users, name) : nullptr;
    if (known != nullptr && remembered(name, password, *known))
      user = known;
    else
      user = checkPassword(users, name, password);
  }
  // Read again because waiting and hashing take time: a lock set below runs from the end of the
  // check.
  const Clock::time_point now = m_config.clock();
  if (user == nullptr) {
    // lock differs from None just for the failure that starts a lock. With 5 failures and 300 s,
    // the first four lines carry no lock text, and the fifth says 300 s and sends Locked.
    const SignInLimiter::Lock lock = m_limiter.failed(client, name, now);
    const long long lockTime =
        lock != SignInLimiter::Lock::None
            ? std::chrono::duration_cast<std::chrono::seconds>(m_limiter.rules().lockTime).count()
            : 0;
    std::fprintf(stderr, "rp-host: %s%s\n", failedSignInLine(client, name, lockTime, lock).c_str(),
                 wayInNote(wayIn).c_str());
    if (lock != SignInLimiter::Lock::None)
      emit(AuthEvent::Kind::Locked, name, client, wayIn, 1,
           "for " + std::to_string(lockTime) + " s");
    result.status = SignInResult::Status::Wrong;
    return result;
  }
  // Both calls come before the test for a disabled account, so its right password clears the
  // pair's failures too.
  m_limiter.succeeded(client, name);
  m_gate.signedIn(client, now);
  // The right password of a disabled account: refused as a wrong one, so
  // the answer tells nobody which accounts exist, but no failure counted.
  if (!user->enabled) {
    std::fprintf(stderr, "rp-host: %s (the account is disabled)%s\n",
                 failedSignInLine(client, name, 0).c_str(), wayInNote(wayIn).c_str());
    forgetUser(name);
    result.status = SignInResult::Status::Wrong;
    return result;
  }
  if (mode == Mode::Remember) {
    {
      // The hash is stored before the credential. The other way round, another thread could find
      // the credential in remembered() without its hash and forget the user.
      std::lock_guard<std::mutex> lock(m_mutex);
      m_rememberedHashes[user->name] = user->hash;
    }
    m_credentials.remember(name, password, user->role, now);
  }
  result.status = SignInResult::Status::Done;
  result.user = *user;
  return result;
}

// True when the cache knows this name and password and the users file still has the role and hash
// they were checked with. An unknown credential returns early without forgetting anything, so a
// wrong password does not drop the remembered right one. forgetUser() is called after the lock's
// block because it takes m_mutex itself.
bool SignIn::remembered(const std::string& name, const std::string& password,
                        const UserEntry& entry) {
  const std::optional<UserRole> known = m_credentials.find(name, password, m_config.clock());
  if (!known)
    return false;
  bool same = *known == entry.role;
  if (same) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto hash = m_rememberedHashes.find(name);
    same = hash != m_rememberedHashes.end() && sameToken(hash->second, entry.hash);
  }
  // Changed outside the service (rp-host passwd, userdel): check anew.
  if (!same)
    forgetUser(name);
  return same;
}

void SignIn::forgetUser(const std::string& name) {
  m_credentials.forgetUser(name);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_rememberedHashes.erase(name);
}

// False when no hash is kept for the name. A kept hash stays until forgetUser() or a later check
// replaces it; m_credentials is not asked.
bool SignIn::checkedAgainst(const std::string& name, const std::string& hash) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto found = m_rememberedHashes.find(name);
  return found != m_rememberedHashes.end() && sameToken(found->second, hash);
}

bool SignIn::lockedForSomeClient(const std::string& name) {
  return m_limiter.lockedForSomeClient(name, m_config.clock());
}

void SignIn::unlock(const std::string& name) {
  // Failures short of a lock are cleared without an event. The client is empty because the unlock
  // covers them all.
  if (m_limiter.unlockName(name, m_config.clock()))
    emit(AuthEvent::Kind::Unlocked, name, "", "Redfish");
}
