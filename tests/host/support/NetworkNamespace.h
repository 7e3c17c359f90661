/*
 * A piece of a test run in a network namespace of its own (a forked
 * child), so addresses it adds and ports it binds (80, 443) touch nothing
 * outside the test. Needs root.
 */
#ifndef RP_TESTS_HOST_NETWORKNAMESPACE_H
#define RP_TESTS_HOST_NETWORKNAMESPACE_H

#include <functional>
#include <string>

// The namespace's loopback interface up and 192.0.2.1/24 (TEST-NET-1) on
// a dummy interface (on loopback where the kernel has no dummy ones).
extern const char kTestNetSetup[];
// Only loopback, up.
extern const char kLoopbackSetup[];

// Runs the shell commands `setup` and then `body` in the child; returns
// what `body` returned (or the text of what it threw). "skip: REASON" when
// there is no namespace to be had (not root, the setup failed).
std::string inNetworkNamespace(const char* setup, const std::function<std::string()>& body);

#endif  // RP_TESTS_HOST_NETWORKNAMESPACE_H
