/*
 * The account rules an administrator may change through Redfish, kept
 * across restarts in "account-settings" in the state folder (one
 * "name=value" line each, opened through StateDir). What the file does not
 * hold keeps its built-in value, so a missing or older file still starts.
 */
#ifndef RP_HOST_AUTH_ACCOUNTSETTINGS_H
#define RP_HOST_AUTH_ACCOUNTSETTINGS_H

#include <optional>
#include <string>

struct AccountSettings {
  // SessionService's SessionTimeout: the idle time of every session.
  std::optional<long long> sessionTimeoutSeconds;
  // AccountService's lockout and password length rules.
  std::optional<long long> lockoutThreshold;
  std::optional<long long> lockoutDurationSeconds;
  std::optional<long long> lockoutResetAfterSeconds;
  std::optional<long long> minPasswordLength;
  std::optional<long long> maxPasswordLength;
};

// The schema gives the lockout figures no upper bound; ours is what an int
// holds.
constexpr long long kMaxLockoutFigure = 2147483647;

// The schema's bounds of SessionTimeout.
constexpr long long kMinSessionTimeoutSeconds = 30;
constexpr long long kMaxSessionTimeoutSeconds = 86400;

// The settings in `folder`; false, with the reason, when the file cannot
// be read or a line is not one of ours.
bool readAccountSettings(const std::string& folder, AccountSettings& settings, std::string& error);
// Replaces the file whole.
bool writeAccountSettings(const std::string& folder, const AccountSettings& settings,
                          std::string& error);

#endif  // RP_HOST_AUTH_ACCOUNTSETTINGS_H
