/*
 * The audit entries of one set request, the same for every way in: one
 * per name of the request, with the value read before, the value asked
 * for and the outcome of the shared classification.
 */
#ifndef RP_HOST_CORE_AUDITRECORDS_H
#define RP_HOST_CORE_AUDITRECORDS_H

#include <string>
#include <vector>

#include "host/core/AuditTrail.h"
#include "host/core/SetOutcome.h"

std::vector<AuditEntry> auditEntriesFor(const std::string& user, WayIn wayIn,
                                        const std::vector<NameOutcome>& outcomes,
                                        const RequestResult& before);

// Appends them to the trail in `folder`; says on standard error when it
// cannot (the change itself stands).
void recordChange(const std::string& folder, const std::vector<AuditEntry>& entries);

// Milliseconds since the epoch, now.
long long wallClockMs();

#endif  // RP_HOST_CORE_AUDITRECORDS_H
