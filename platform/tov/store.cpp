#include "platform/tov/store.h"

#include <pthread.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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

struct Connection {
  sqlite3* db = nullptr;
  pid_t pid = 0;
  std::string path;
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
    haveKey = false;
    sodium_memzero(key, sizeof key);
  }

  bool open() {
    const char* file = std::getenv("TOV_STORE");
    std::string name = (file != nullptr && *file != '\0') ? file : ":memory:";
    sqlite3* handle = nullptr;
    int rc =
        sqlite3_open_v2(name.c_str(), &handle,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_busy_timeout(handle, kBusyTimeoutMs);
      rc = sqlite3_exec(handle, kSchema, nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
      std::fprintf(stderr, "tov: cannot open the store %s: %s\n", name.c_str(),
                   handle != nullptr ? sqlite3_errmsg(handle) : sqlite3_errstr(rc));
      sqlite3_close_v2(handle);
      return false;
    }
    db = handle;
    pid = getpid();
    path = (name == ":memory:") ? std::string() : name;
    return true;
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
    g_connection.haveKey = loadKey(keyFilePath(g_connection.path), g_connection.key);
  }
  return g_connection.haveKey ? g_connection.key : nullptr;
}

void reopen() {
  std::call_once(g_setup, setupOnce);
  std::lock_guard<std::mutex> lock(g_storeMutex);
  g_connection.close();
}

}  // namespace tovstore
