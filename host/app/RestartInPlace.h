/*
 * serve restarting itself in place (Redfish's Manager.Reset): the program
 * runs again with the same arguments and takes over the hold on the state
 * folder and the listening sockets from the run before, so no other serve
 * takes the folder in between and clients see the same ports.
 */
#ifndef RP_HOST_APP_RESTARTINPLACE_H
#define RP_HOST_APP_RESTARTINPLACE_H

#include <vector>

#include "host/app/ResultChannel.h"
#include "host/base/UniqueFd.h"

// What a serve that restarts in place hands the program that follows.
struct HandedOver {
  int lock = -1;
  std::vector<int> listeners;
};

// What the run before handed over, taken out of the environment at once so
// no child inherits it; only descriptors this process holds, none of the
// standard three.
HandedOver takeHandedOver();

void closeHandedOver(HandedOver& handed);

// What serve needs to restart in place: the arguments, its hold on the
// state folder, and what the run before handed over.
struct Restartable {
  char** argv;
  UniqueFd& serveLock;
  HandedOver& handed;
};

// Runs this program again with the same arguments, handing over the lock
// and the listening sockets, and with the results on descriptor 1 again.
// Returns only when that cannot be done.
int restartInPlace(char** argv, UniqueFd& serveLock, const std::vector<int>& listeners,
                   ResultChannel& channel);

#endif  // RP_HOST_APP_RESTARTINPLACE_H
