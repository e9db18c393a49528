/*
 * Builds credits account managers for tests, pointed at a given gateway address and account
 * directory. By default a manager gets a keyring whose three calls throw and no browser opener, so
 * a test passes its own only when it needs one.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ZarnKit/Account/ZarnCreditsAccountManager.h"
#include "ZarnKit/System/ZarnKeychainStore.h"
#include "tests/support/TestSupport.h"

namespace zarn::test {

// Marked noreturn so that the keyring lambda with an optional result can end in this call without
// a return statement.
[[noreturn]] inline void failAsUnavailable() {
  throw ZarnKeychainError(ZarnKeychainError::Kind::serviceUnavailable, "no session bus");
}

// What a machine without a Secret Service gives: every keyring call fails as unavailable.
inline ZarnCreditsKeyring absentKeyring() {
  return {[](const std::string&) -> std::optional<std::string> { failAsUnavailable(); },
          [](const std::string&, const std::string&) { failAsUnavailable(); },
          [](const std::string&) { failAsUnavailable(); }};
}

inline std::shared_ptr<ZarnCreditsAccountManager> managerFor(const std::string& gateway,
                                                             const std::filesystem::path& accountDirectory,
                                                             ZarnCreditsKeyring keyring = absentKeyring(),
                                                             ZarnBrowserOpener opener = {}) {
  ZarnCreditsAccountManagerOptions options;
  options.accountDirectory = accountDirectory;
  options.gatewayURLOverride = gateway;
  options.keyring = std::move(keyring);
  options.openBrowser = std::move(opener);
  return std::make_shared<ZarnCreditsAccountManager>(std::move(options));
}

}  // namespace zarn::test
