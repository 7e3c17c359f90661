/*
 * Whether the contention test binary runs in its own mount namespace with a
 * private /var (set by its main before any thread exists), and why not.
 */
#ifndef RP_TESTS_FAULTS_PRIVATEVAR_H
#define RP_TESTS_FAULTS_PRIVATEVAR_H

#include <string>

namespace faults_test {

extern bool g_privateVar;
extern std::string g_privateVarReason;

}  // namespace faults_test

#endif  // RP_TESTS_FAULTS_PRIVATEVAR_H
