// The stand-in store's database: one SQLite connection per process, opened
// at the first call from TOV_STORE (a file) or in memory, reopened when the
// process id has changed so that a copy made by fork never uses its
// parent's connection. Callers hold a Session while they use it. A file
// store runs with a write-ahead log and a full sync at every commit; one in
// a folder this process cannot write opens read-only.
#ifndef RP_PLATFORM_TOV_STORE_H
#define RP_PLATFORM_TOV_STORE_H

#include <sqlite3.h>

#include <memory>
#include <mutex>
#include <string>

namespace tovstore {

struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// The connection under the store's lock; db() is null when the store cannot
// be opened.
class Session {
 public:
  Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  sqlite3* db() const { return m_db; }
  // The database file, empty for an in-memory store.
  const std::string& path() const;
  Statement prepare(const char* sql) const;
  // The key of encrypted values (crypto_aead_xchacha20poly1305_ietf_KEYBYTES
  // bytes), loaded or created at its first use; null when it cannot be had.
  const unsigned char* key();
  // Sealed values in the store; -1 when they cannot be counted.
  long sealedValues() const;
  // Why the last write on this session failed, for the store's error line.
  std::string writeFailure() const;

 private:
  std::unique_lock<std::mutex> m_lock;
  sqlite3* m_db;
};

// Closes the connection; the next Session opens afresh.
void reopen();

// The busy time-out of the next open, in ms; negative: the store's own.
void setBusyTimeout(int ms);

// Lock of the per-process state (test controls, registrations, functions,
// subscribers). Never taken while a Session is held, nor the other way.
std::mutex& stateMutex();

}  // namespace tovstore

#endif  // RP_PLATFORM_TOV_STORE_H
