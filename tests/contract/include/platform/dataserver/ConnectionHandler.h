// The plug-in includes the host's headers by these names; each one is the
// host contract, whole.
#ifndef RP_TESTS_CONTRACT_CONNECTIONHANDLER_H
#define RP_TESTS_CONTRACT_CONNECTIONHANDLER_H

#include "HostContract.h"

#endif  // RP_TESTS_CONTRACT_CONNECTIONHANDLER_H
