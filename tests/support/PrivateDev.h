/*
 * A /dev of the test's own, for a process already in a private mount
 * namespace: a tmpfs over /dev with null, zero and urandom bound back in,
 * so /dev/log can be a socket the test binds.
 */
#ifndef RP_TESTS_SUPPORT_PRIVATEDEV_H
#define RP_TESTS_SUPPORT_PRIVATEDEV_H

#include <string>

namespace rp_test {

// Empty when /dev is the test's own, else what failed and why.
std::string mount_private_dev();

}  // namespace rp_test

#endif  // RP_TESTS_SUPPORT_PRIVATEDEV_H
