/*
 * The two character white-lists of the guarded command module as 256-entry
 * tables, written from their description (printable ASCII less six signs,
 * plus three control characters; the input list less seven more), not
 * from the module's own arrays, so the fuzz target compares two
 * independent statements of the same lists.
 */
#ifndef RP_FUZZ_CHARTABLE_H
#define RP_FUZZ_CHARTABLE_H

#include <array>

namespace rp_fuzz {

using CharTable = std::array<bool, 256>;

// The bytes a shell command may hold, and "password_rule" input.
const CharTable& commandTable();
// The bytes user input may hold under any other rule.
const CharTable& inputTable();

}  // namespace rp_fuzz

#endif  // RP_FUZZ_CHARTABLE_H
