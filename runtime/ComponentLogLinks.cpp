#include "runtime/ComponentLogLinks.h"

#include <atomic>
#include <map>
#include <mutex>

#include "runtime/AComponentLog.h"

namespace componentloglinks {
namespace {

struct Table {
  std::mutex mutex;
  std::map<const void*, AComponentLog*> parents;
  // Lets a log that never was a parent skip the lock when it is destroyed.
  std::atomic<size_t> size{0};
};

// Never destroyed: a log with static storage may be destroyed after any
// other static object.
Table& table() {
  static Table* instance = new Table;
  return *instance;
}

}  // namespace

void hang(const void* owner, AComponentLog& child, AComponentLog& parent) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.parents.find(owner);
  if (it != t.parents.end()) {
    it->second->removeChildLog(child);
    it->second = &parent;
  } else {
    t.parents.emplace(owner, &parent);
    t.size = t.parents.size();
  }
  parent.addChildLog(child);
}

void release(const void* owner, AComponentLog& child) {
  Table& t = table();
  if (t.size == 0)
    return;
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.parents.find(owner);
  if (it == t.parents.end())
    return;
  it->second->removeChildLog(child);
  t.parents.erase(it);
  t.size = t.parents.size();
}

void forgetParent(const AComponentLog* parent) {
  Table& t = table();
  if (t.size == 0)
    return;
  std::lock_guard<std::mutex> lock(t.mutex);
  for (auto it = t.parents.begin(); it != t.parents.end();) {
    if (it->second == parent)
      it = t.parents.erase(it);
    else
      ++it;
  }
  t.size = t.parents.size();
}

}  // namespace componentloglinks
