/*
 * What `rp-host audit` prints: the entries of the audit trail, oldest
 * first, one line each ("2026-...Z 127.0.0.1 admin (page) kvmPort 5900 ->
 * 5901: changed", "2026-...Z 127.0.0.1 bob (Redfish) sign-in refused while
 * locked bob: refused (x12)"), or with --json one object a line with the
 * keys of `GET /api/audit`. `changesOnly`: the setting changes alone.
 */
#ifndef RP_HOST_CLI_AUDITREPORT_H
#define RP_HOST_CLI_AUDITREPORT_H

#include <string>
#include <vector>

#include "host/core/AuditTrail.h"

std::string formatAudit(const std::vector<AuditEntry>& entries, bool json, bool changesOnly);

#endif  // RP_HOST_CLI_AUDITREPORT_H
