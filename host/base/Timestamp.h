/*
 * The time stamps the host shows, all in UTC: with milliseconds for the
 * command line, the page and the audit trail ("2026-12-22T17:05:01.123Z"),
 * to the second for Redfish Events ("2026-12-22T17:05:01Z").
 */
#ifndef RP_HOST_BASE_TIMESTAMP_H
#define RP_HOST_BASE_TIMESTAMP_H

#include <string>

std::string utcTimestamp(long long timeMs);
std::string utcSecondsNow();

#endif  // RP_HOST_BASE_TIMESTAMP_H
