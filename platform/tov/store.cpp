#include "platform/tov/store.h"

#include <pthread.h>
#include <sodium.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Another process may hold the write lock for a while; wait rather than fail.
const int kBusyTimeoutMs = 10000;
std::atomic<int> g_busyTimeoutMs{kBusyTimeoutMs};
const int kRetryMs = 10;

struct Connection {
  sqlite3* db = nullptr;
  pid_t pid = 0;
  std::string path;
  bool readOnly = false;
  // Why the store cannot be opened, or, when read-only, why not writable.
  std::string openError;
  bool haveKey = false;
  unsigned char key[kKeyBytes] = {};
  // Connections copied from a parent process: never used nor closed here,
  // kept reachable so that they are not reported as leaks.
  std::vector<sqlite3*> inherited;

  ~Connection() {
    // A copy made by fork must not close its parent's connection.
    if (db != nullptr && pid == getpid()) {
      sqlite3_close_v2(db);
    }
    sodium_memzero(key, sizeof key);
  }

  void close() {
    if (db != nullptr) {
      if (pid == getpid()) {
        sqlite3_close_v2(db);
      } else {
        inherited.push_back(db);
      }
    }
    db = nullptr;
    path.clear();
    readOnly = false;
    haveKey = false;
    sodium_memzero(key, sizeof key);
  }

  bool open() {
    const char* file = std::getenv("TOV_STORE");
    std::string name = (file != nullptr && *file != '\0') ? file : ":memory:";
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
    if (rc == SQLITE_OK) {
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
  // ("disk I/O error" for a full disk).
  static std::string reasonOf(sqlite3* handle) {
    std::string text = sqlite3_errmsg(handle);
    const int primary = sqlite3_errcode(handle) & 0xff;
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

std::mutex g_storeMutex;
std::mutex g_stateMutex;
Connection g_connection;

// A fork while another thread holds a lock would leave the child's copy
// locked for good; hold both across the fork.
void lockForFork() {
  g_stateMutex.lock();
  g_storeMutex.lock();
}
void unlockAfterFork() {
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

}  // namespace

std::mutex& stateMutex() {
  std::call_once(g_setup, setupOnce);
  return g_stateMutex;
}

Session::Session() : m_lock((std::call_once(g_setup, setupOnce), g_storeMutex)), m_db(nullptr) {
  if (g_connection.db != nullptr && g_connection.pid != getpid()) {
    g_connection.close();
  }
  if (g_connection.db == nullptr) {
    g_connection.open();
  }
  m_db = g_connection.db;
}

const std::string& Session::path() const {
  return g_connection.path;
}

Statement Session::prepare(const char* sql) const {
  sqlite3_stmt* statement = nullptr;
  if (m_db == nullptr || sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK) {
    return Statement();
  }
  return Statement(statement);
}

const unsigned char* Session::key() {
  if (m_db == nullptr) {
    return nullptr;
  }
  if (!g_connection.haveKey) {
    g_connection.haveKey =
        loadKey(keyFilePath(g_connection.path), sealedValues(), g_connection.key);
  }
  return g_connection.haveKey ? g_connection.key : nullptr;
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
    return "the store cannot be opened: " + g_connection.openError;
  }
  std::string text = Connection::reasonOf(m_db);
  if (g_connection.readOnly) {
    text += " (the store is read-only here: " + g_connection.openError + ")";
  }
  return text;
}

void setBusyTimeout(int ms) {
  g_busyTimeoutMs = ms < 0 ? kBusyTimeoutMs : ms;
}

void reopen() {
  std::call_once(g_setup, setupOnce);
  std::lock_guard<std::mutex> lock(g_storeMutex);
  g_connection.close();
}

}  // namespace tovstore
