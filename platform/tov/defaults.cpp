// Default values from a text file, loaded only for keys without a value,
// so that loading the defaults again at a restart keeps every stored
// setting. The format is described in README.md beside this file.
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/tov/faults.h"
#include "platform/tov/store.h"
#include "platform/tov/tov_api.h"

namespace tovstore {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string trim(const std::string& text) {
  const char* blanks = " \t\r\n";
  size_t begin = text.find_first_not_of(blanks);
  if (begin == std::string::npos) {
    return std::string();
  }
  size_t end = text.find_last_not_of(blanks);
  return text.substr(begin, end - begin + 1);
}

// Splits "key=value"; false for a line that is neither that nor blank nor a
// comment. An ignored line leaves `key` empty.
bool parseLine(const std::string& line, std::string& key, std::string& value) {
  key.clear();
  value.clear();
  std::string text = trim(line);
  if (text.empty() || text[0] == '#') {
    return true;
  }
  size_t equals = text.find('=');
  if (equals == std::string::npos) {
    return false;
  }
  key = trim(text.substr(0, equals));
  value = trim(text.substr(equals + 1));
  if (key.empty() || key.find_first_of(" \t") != std::string::npos) {
    key.clear();
    return false;
  }
  return true;
}

}  // namespace
}  // namespace tovstore

using namespace tovstore;

extern "C" int tov_init_config_from_file(const char* path, int flag) {
  recordCall(TOV_FN_INIT_CONFIG_FROM_FILE, path, 0, flag);
  int failed = 0;
  if (injectFault(TOV_FN_INIT_CONFIG_FROM_FILE, failed)) {
    return failed;
  }
  if (path == nullptr) {
    return 0;
  }
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "re"));
  if (!file) {
    std::fprintf(stderr, "tov: cannot read the defaults file %s\n", path);
    return 0;
  }
  // Read first: a restart finds every key already set, and must then
  // neither wait for another process's write lock nor fail on a store it
  // may only read.
  std::vector<std::pair<std::string, std::string>> entries;
  std::string line;
  std::string key;
  std::string value;
  int number = 0;
  int c = 0;
  while (c != EOF) {
    line.clear();
    while ((c = std::fgetc(file.get())) != EOF && c != '\n') {
      line.push_back(static_cast<char>(c));
    }
    if (c == EOF && line.empty()) {
      break;
    }
    ++number;
    // Only the line number: a line may hold a secret.
    if (!parseLine(line, key, value)) {
      std::fprintf(stderr, "tov: %s:%d: not a key=value line, skipped\n", path, number);
      continue;
    }
    if (!key.empty()) {
      entries.emplace_back(key, value);
    }
  }
  if (std::ferror(file.get())) {
    std::fprintf(stderr, "tov: cannot read the defaults file %s\n", path);
    return 0;
  }

  Session session;
  auto fail = [&]() {
    std::fprintf(stderr, "tov: cannot load the defaults file %s into the store %s: %s\n", path,
                 session.path().empty() ? "(in memory)" : session.path().c_str(),
                 session.writeFailure().c_str());
    return 0;
  };
  if (session.db() == nullptr) {
    return fail();
  }
  std::vector<const std::pair<std::string, std::string>*> missing;
  {
    Statement known = session.prepare("SELECT 1 FROM config WHERE name = ?1");
    if (!known) {
      return fail();
    }
    for (const auto& entry : entries) {
      sqlite3_reset(known.get());
      if (sqlite3_bind_text(known.get(), 1, entry.first.c_str(), -1, SQLITE_TRANSIENT) !=
          SQLITE_OK) {
        return fail();
      }
      const int rc = sqlite3_step(known.get());
      if (rc == SQLITE_DONE) {
        missing.push_back(&entry);
      } else if (rc != SQLITE_ROW) {
        return fail();
      }
    }
  }
  if (missing.empty()) {
    return 1;
  }
  if (sqlite3_exec(session.db(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return fail();
  }
  Statement insert =
      session.prepare("INSERT OR IGNORE INTO config(name, kind, value) VALUES(?1, 0, ?2)");
  bool ok = static_cast<bool>(insert);
  for (size_t i = 0; ok && i < missing.size(); ++i) {
    const auto& entry = *missing[i];
    sqlite3_reset(insert.get());
    ok = sqlite3_bind_text(insert.get(), 1, entry.first.c_str(), -1, SQLITE_TRANSIENT) ==
             SQLITE_OK &&
         sqlite3_bind_blob(insert.get(), 2, entry.second.data(),
                           static_cast<int>(entry.second.size()), SQLITE_TRANSIENT) == SQLITE_OK &&
         sqlite3_step(insert.get()) == SQLITE_DONE;
  }
  insert.reset();
  if (ok && sqlite3_exec(session.db(), "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) {
    return 1;
  }
  fail();
  sqlite3_exec(session.db(), "ROLLBACK", nullptr, nullptr, nullptr);
  return 0;
}
