/*
 * The statuses rp-host exits with, the same for every command: scripts
 * tell a refused write from a rejected value by them.
 */
#ifndef RP_HOST_CLI_EXITSTATUS_H
#define RP_HOST_CLI_EXITSTATUS_H

namespace hostexit {
const int kDone = 0;
const int kStartFailed = 1;
const int kUsage = 2;
const int kRefused = 3;
const int kRejected = 4;
const int kReadFailed = 5;
}  // namespace hostexit

#endif  // RP_HOST_CLI_EXITSTATUS_H
