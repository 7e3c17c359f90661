// The stand-in store's database, opened at the first call from TOV_STORE (a
// file) or in memory. A file store gives each thread a connection of its
// own, so that a read never waits behind another thread's waiting write:
// the write-ahead log lets every reader see the last committed write while
// a writer holds the lock. An in-memory store is one connection shared under
// a lock. A connection is reopened when the process id has changed, so that
// a copy made by fork never uses its parent's. A file store runs with a full
// sync at every commit; one in a folder this process cannot write opens
// read-only.
#ifndef RP_PLATFORM_TOV_STORE_H
#define RP_PLATFORM_TOV_STORE_H

#include <sqlite3.h>

#include <memory>
#include <mutex>
#include <string>

namespace tovstore {

struct Connection;

// A prepared statement in use. One taken from its connection's cache goes
// back reset (bindings cleared) when released, so that it holds no read
// snapshot between uses; any other is finalized.
class Statement {
 public:
  Statement() = default;
  explicit Statement(sqlite3_stmt* statement, bool cached = false)
      : m_statement(statement), m_cached(cached) {}
  Statement(Statement&& other) noexcept : m_statement(other.m_statement), m_cached(other.m_cached) {
    other.m_statement = nullptr;
  }
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { reset(); }

  sqlite3_stmt* get() const { return m_statement; }
  explicit operator bool() const { return m_statement != nullptr; }
  void reset();

 private:
  sqlite3_stmt* m_statement = nullptr;
  bool m_cached = false;
};

// This thread's connection (an in-memory store's under its lock); db() is
// null when the store cannot be opened.
class Session {
 public:
  Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  sqlite3* db() const { return m_db; }
  // The database file, empty for an in-memory store.
  const std::string& path() const;
  // From the connection's cache: `sql` is prepared once per connection.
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
  Connection* m_connection;
  sqlite3* m_db;
};

// Closes the connections: each thread's next Session opens afresh.
void reopen();

// The busy time-out of the next open, in ms; negative: the store's own.
void setBusyTimeout(int ms);

// Lock of the per-process state (test controls, registrations, functions,
// subscribers). Never taken while a Session is held, nor the other way.
std::mutex& stateMutex();

}  // namespace tovstore

#endif  // RP_PLATFORM_TOV_STORE_H
