#include "fuzz/CharTable.h"

#include <cstdlib>
#include <initializer_list>

namespace rp_fuzz {
namespace {

CharTable makeCommandTable() {
  CharTable table{};
  for (int byte = 32; byte <= 126; ++byte) {
    table[byte] = true;
  }
  // % < ? ^ ` ~ are the printable signs a command may not hold.
  for (int byte : {37, 60, 63, 94, 96, 126}) {
    table[byte] = false;
  }
  for (int byte : {9, 10, 13}) {
    table[byte] = true;
  }
  return table;
}

CharTable makeInputTable() {
  CharTable table = makeCommandTable();
  // Tab, line feed, return, ; [ ] | are for commands only.
  for (int byte : {9, 10, 13, 59, 91, 93, 124}) {
    table[byte] = false;
  }
  return table;
}

int countAllowed(const CharTable& table) {
  int count = 0;
  for (bool allowed : table) {
    count += allowed ? 1 : 0;
  }
  return count;
}

// The oracle itself must hold the documented number of bytes.
const CharTable& checked(const CharTable& table, int expected) {
  if (countAllowed(table) != expected) {
    std::abort();
  }
  return table;
}

}  // namespace

const CharTable& commandTable() {
  static const CharTable table = checked(makeCommandTable(), 92);
  return table;
}

const CharTable& inputTable() {
  static const CharTable table = checked(makeInputTable(), 85);
  return table;
}

}  // namespace rp_fuzz
