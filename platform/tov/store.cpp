#include "platform/tov/store.h"

#include <pthread.h>
#include <sodium.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "platform/tov/secret.h"

namespace tovstore {
namespace {

const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS config("
    " name TEXT PRIMARY KEY NOT NULL, kind INTEGER NOT NULL, value BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS events("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, time_ms INTEGER NOT NULL, type INTEGER NOT NULL,"
    " name TEXT NOT NULL, value INTEGER NOT NULL);";

// Another connection may hold the write lock for a while: a write waits this
// long for it, then fails as "store busy" rather than hold its caller.
const int kBusyTimeoutMs = 3000;
std::atomic<int> g_busyTimeoutMs{kBusyTimeoutMs};
const int kRetryMs = 10;

// The key of sealed values, one per process (threads share it), loaded at
// its first use after each reopen.
struct Key {
  std::mutex mutex;
  unsigned generation = 0;
  bool have = false;
  unsigned char bytes[kKeyBytes] = {};
};
Key g_key;

// Bumped by reopen: a connection opened under an older one closes at its
// thread's next call.
std::atomic<unsigned> g_generation{1};

}  // namespace

struct Connection {
  sqlite3* db = nullptr;
  pid_t pid = 0;
  unsigned generation = 0;
  std::string path;
  bool readOnly = false;
  // Why the store cannot be opened, or, when read-only, why not writable.
  std::string openError;
  // Prepared statements by the text they were made from (the callers pass
  // literals, so the pointer finds them; the text is compared to be sure).
  std::unordered_map<const char*, sqlite3_stmt*> statements;
  // Connections copied from a parent process: never used nor closed here,
  // kept reachable so that they are not reported as leaks.
  std::vector<sqlite3*> inherited;

  ~Connection() { close(); }

  void close() {
    if (db != nullptr) {
      // A copy made by fork must not touch its parent's connection.
      if (pid == getpid()) {
        for (const auto& entry : statements) {
          sqlite3_finalize(entry.second);
        }
        sqlite3_close_v2(db);
      } else {
        inherited.push_back(db);
      }
    }
    statements.clear();
    db = nullptr;
    path.clear();
    readOnly = false;
  }

  // True when this connection may serve the calling process now; closes a
  // stale one.
  bool current(unsigned now) {
    if (db != nullptr && (pid != getpid() || generation != now)) {
      close();
    }
    return db != nullptr;
  }

  // The cached statement of `sql`, prepared at its first use; null when it
  // cannot be had from the cache (in use, or another text at the pointer).
  sqlite3_stmt* cached(const char* sql) {
    auto found = statements.find(sql);
    if (found != statements.end()) {
      sqlite3_stmt* statement = found->second;
      return std::strcmp(sqlite3_sql(statement), sql) == 0 && !sqlite3_stmt_busy(statement)
                 ? statement
                 : nullptr;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
        SQLITE_OK) {
      sqlite3_finalize(statement);
      return nullptr;
    }
    statements.emplace(sql, statement);
    return statement;
  }

  bool open(const std::string& name, unsigned now) {
    generation = now;
    readOnly = false;
    openError.clear();
    // Kept when the open fails, so a failed write can name the file.
    path = (name == ":memory:") ? std::string() : name;
    int rc = SQLITE_OK;
    sqlite3* handle = openWritable(name, rc);
    // Only a store this process may not write falls back: a lock held by
    // another process, or a file that is no database, is an error.
    const int primary = rc & 0xff;
    if (handle == nullptr && name != ":memory:" &&
        (primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR ||
         primary == SQLITE_FULL || primary == SQLITE_PERM || primary == SQLITE_AUTH)) {
      handle = openReadOnly(name);
    }
    if (handle == nullptr) {
      std::fprintf(stderr, "tov: cannot open the store %s: %s\n", name.c_str(), openError.c_str());
      return false;
    }
    db = handle;
    pid = getpid();
    return true;
  }

  // Write-ahead log, so readers never wait behind a writer, and a full sync
  // at every commit, so an acknowledged write survives a crash. Null, with
  // openError set, when the store cannot be written here.
  sqlite3* openWritable(const std::string& name, int& rc) {
    sqlite3* handle = nullptr;
    rc = sqlite3_open_v2(name.c_str(), &handle,
                         SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_busy_timeout(handle, g_busyTimeoutMs.load());
      if (sqlite3_db_readonly(handle, "main") == 1) {
        rc = SQLITE_READONLY;
      }
    }
    if (rc == SQLITE_OK && name != ":memory:") {
      rc = setJournal(handle);
    }
    if (rc == SQLITE_OK && !hasSchema(handle)) {
      rc = sqlite3_exec(handle, kSchema, nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
      if (handle != nullptr && sqlite3_errcode(handle) != SQLITE_OK) {
        rc = sqlite3_extended_errcode(handle);
        openError = reasonOf(handle);
      } else {
        openError = sqlite3_errstr(rc);
      }
      sqlite3_close_v2(handle);
      return nullptr;
    }
    return handle;
  }

  // Making the tables takes the write lock, which another connection may
  // hold: a thread opening its connection then reads without waiting.
  static bool hasSchema(sqlite3* handle) {
    sqlite3_stmt* raw = nullptr;
    sqlite3_prepare_v2(handle,
                       "SELECT count(*) FROM sqlite_master"
                       " WHERE type = 'table' AND name IN ('config', 'events')",
                       -1, &raw, nullptr);
    Statement statement(raw);
    return raw != nullptr && sqlite3_step(raw) == SQLITE_ROW && sqlite3_column_int(raw, 0) == 2;
  }

  static int setJournal(sqlite3* handle) {
    // Switching the mode takes the file's exclusive lock without the busy
    // handler, so processes opening a new store at once retry here.
    int rc = SQLITE_BUSY;
    for (int waited = 0; waited <= g_busyTimeoutMs.load(); waited += kRetryMs) {
      rc = walMode(handle);
      if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) {
        break;
      }
      usleep(kRetryMs * 1000);
    }
    if (rc != SQLITE_OK) {
      return rc;
    }
    return sqlite3_exec(handle, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  }

  static int walMode(sqlite3* handle) {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(handle, "PRAGMA journal_mode=WAL", -1, &raw, nullptr);
    Statement statement(raw);
    if (rc != SQLITE_OK) {
      return rc;
    }
    rc = sqlite3_step(raw);
    if (rc != SQLITE_ROW) {
      return rc == SQLITE_DONE ? SQLITE_ERROR : rc;
    }
    const unsigned char* mode = sqlite3_column_text(raw, 0);
    if (mode == nullptr || std::string(reinterpret_cast<const char*>(mode)) != "wal") {
      return SQLITE_CANTOPEN;  // the log file cannot be made beside the store
    }
    return SQLITE_OK;
  }

  // A store in a folder this process cannot write: its values can still be
  // read; every write fails and says why. When the log's index cannot be
  // made either, the file is read as it stands.
  sqlite3* openReadOnly(const std::string& name) {
    const std::string why = openError;
    for (const char* mode : {"?mode=ro", "?mode=ro&immutable=1"}) {
      const std::string uri = "file:" + uriPath(name) + mode;
      sqlite3* handle = nullptr;
      int rc =
          sqlite3_open_v2(uri.c_str(), &handle,
                          SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
      if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(handle, g_busyTimeoutMs.load());
        rc = sqlite3_exec(handle, "SELECT count(*) FROM config; SELECT count(*) FROM events;",
                          nullptr, nullptr, nullptr);
      }
      if (rc == SQLITE_OK) {
        std::fprintf(stderr,
                     "tov: the store %s is read-only here (%s): values are read, writes fail\n",
                     name.c_str(), why.c_str());
        readOnly = true;
        openError = why;
        return handle;
      }
      sqlite3_close_v2(handle);
    }
    openError = why;
    return nullptr;
  }

  // SQLite's message, with the system's own where SQLite's hides it
  // ("disk I/O error" for a full disk), and what a lock held too long means.
  static std::string reasonOf(sqlite3* handle) {
    std::string text = sqlite3_errmsg(handle);
    const int primary = sqlite3_errcode(handle) & 0xff;
    if (primary == SQLITE_BUSY) {
      return text + " (store busy: another connection held it for " +
             std::to_string(g_busyTimeoutMs.load()) + " ms)";
    }
    const int system = sqlite3_system_errno(handle);
    if (system != 0 && (primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN ||
                        primary == SQLITE_FULL || primary == SQLITE_READONLY)) {
      text += std::string(" (") + std::strerror(system) + ")";
    }
    return text;
  }

  // The path in a file: URI, with the characters the URI syntax gives a
  // meaning escaped.
  static std::string uriPath(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
      if (c == '%' || c == '?' || c == '#' || c < 0x20 || c >= 0x7f) {
        char escaped[4];
        std::snprintf(escaped, sizeof escaped, "%%%02X", c);
        out += escaped;
      } else {
        out += static_cast<char>(c);
      }
    }
    return out;
  }
};

namespace {

// An in-memory store lives as long as its connection: one per process,
// shared by the threads under g_storeMutex.
std::mutex g_storeMutex;
std::mutex g_stateMutex;
Connection g_memory;
// Whether this thread's calls go to g_memory, decided at each open.
thread_local bool t_inMemory = false;
thread_local unsigned t_decided = 0;
thread_local pid_t t_pid = 0;
thread_local Connection t_connection;

// A fork while another thread holds a lock would leave the child's copy
// locked for good; hold them across the fork.
void lockForFork() {
  g_stateMutex.lock();
  g_storeMutex.lock();
  g_key.mutex.lock();
}
void unlockAfterFork() {
  g_key.mutex.unlock();
  g_storeMutex.unlock();
  g_stateMutex.unlock();
}

std::once_flag g_setup;
void setupOnce() {
  pthread_atfork(lockForFork, unlockAfterFork, unlockAfterFork);
  if (sodium_init() < 0) {
    std::fprintf(stderr, "tov: libsodium cannot be initialised\n");
  }
}

std::string storeName() {
  const char* file = std::getenv("TOV_STORE");
  return (file != nullptr && *file != '\0') ? file : ":memory:";
}

}  // namespace

std::mutex& stateMutex() {
  std::call_once(g_setup, setupOnce);
  return g_stateMutex;
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    reset();
    m_statement = other.m_statement;
    m_cached = other.m_cached;
    other.m_statement = nullptr;
  }
  return *this;
}

void Statement::reset() {
  if (m_statement == nullptr) {
    return;
  }
  if (m_cached) {
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
  } else {
    sqlite3_finalize(m_statement);
  }
  m_statement = nullptr;
}

Session::Session() : m_connection(&t_connection), m_db(nullptr) {
  std::call_once(g_setup, setupOnce);
  const unsigned now = g_generation.load();
  // Where this thread's calls go is read again after each reopen and fork.
  if (t_decided != now || t_pid != getpid()) {
    t_inMemory = storeName() == ":memory:";
    t_decided = now;
    t_pid = getpid();
  }
  if (t_inMemory) {
    m_lock = std::unique_lock<std::mutex>(g_storeMutex);
    m_connection = &g_memory;
  }
  if (!m_connection->current(now)) {
    m_connection->open(t_inMemory ? std::string(":memory:") : storeName(), now);
  }
  m_db = m_connection->db;
}

const std::string& Session::path() const {
  return m_connection->path;
}

Statement Session::prepare(const char* sql) const {
  if (m_db == nullptr) {
    return Statement();
  }
  if (sqlite3_stmt* cached = m_connection->cached(sql)) {
    return Statement(cached, true);
  }
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return Statement();
  }
  return Statement(statement);
}

const unsigned char* Session::key() {
  if (m_db == nullptr) {
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(g_key.mutex);
  if (!g_key.have || g_key.generation != m_connection->generation) {
    g_key.generation = m_connection->generation;
    g_key.have = loadKey(keyFilePath(m_connection->path), sealedValues(), g_key.bytes);
  }
  return g_key.have ? g_key.bytes : nullptr;
}

long Session::sealedValues() const {
  Statement count = prepare("SELECT count(*) FROM config WHERE kind = 1");
  if (!count || sqlite3_step(count.get()) != SQLITE_ROW) {
    return -1;
  }
  return static_cast<long>(sqlite3_column_int64(count.get(), 0));
}

std::string Session::writeFailure() const {
  if (m_db == nullptr) {
    return "the store cannot be opened: " + m_connection->openError;
  }
  std::string text = Connection::reasonOf(m_db);
  if (m_connection->readOnly) {
    text += " (the store is read-only here: " + m_connection->openError + ")";
  }
  return text;
}

void setBusyTimeout(int ms) {
  g_busyTimeoutMs = ms < 0 ? kBusyTimeoutMs : ms;
}

void reopen() {
  std::call_once(g_setup, setupOnce);
  std::lock_guard<std::mutex> lock(g_storeMutex);
  g_generation.fetch_add(1);
  g_memory.close();
  std::lock_guard<std::mutex> keyLock(g_key.mutex);
  g_key.have = false;
  sodium_memzero(g_key.bytes, sizeof g_key.bytes);
}

}  // namespace tovstore
