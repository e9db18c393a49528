/*
 * Keeps each secret either in the system keyring or in a map in memory, with the map consulted
 * first. A keyring error that means no service answered sets a flag that is never cleared, and
 * from then on calls skip the keyring. Other errors are logged and affect only that call. The
 * mutex guards the map and the flag, and is released before each keyring call, because that call
 * can block.
 */
#include "ZarnTorrentCore/Plugins/PluginSecretStore.h"

#include "ZarnKit/Logging/ZarnAppLogger.h"
#include "ZarnKit/System/ZarnKeychainStore.h"

namespace zarn {

PluginSecretStore::PluginSecretStore(bool useKeychain, std::string service, std::shared_ptr<ZarnAppLogger> logger)
    : useKeychain_(useKeychain), service_(std::move(service)), logger_(std::move(logger)) {}

void PluginSecretStore::warn(const std::string& message) {
  if (logger_) logger_->warn(message, "plugin");
}

void PluginSecretStore::noteKeyringUnavailable(const std::string& detail) {
  {
    // The check and the set share one lock, so threads that fail together still log one warning.
    // The mutex is not recursive: callers must not hold it here.
    std::lock_guard guard(lock_);
    if (keyringUnavailable_) return;
    keyringUnavailable_ = true;
  }
  warn("No system keyring answered (" + detail + "); plugin secrets are kept in memory until the program quits");
}

std::optional<std::string> PluginSecretStore::load(const std::string& account) {
  {
    // An empty string held in memory counts as missing and also hides whatever the keyring has.
    std::lock_guard guard(lock_);
    // A value the keyring refused, or the only store without one, is here.
    if (auto it = memory_.find(account); it != memory_.end())
      return it->second.empty() ? std::nullopt : std::optional(it->second);
    if (!useKeychain_ || keyringUnavailable_) return std::nullopt;
  }
  try {
    auto value = ZarnKeychainStore::load(service_, account);
    if (value && value->empty()) return std::nullopt;
    return value;
  } catch (const ZarnKeychainError& e) {
    if (e.kind() == ZarnKeychainError::Kind::serviceUnavailable) {
      noteKeyringUnavailable(e.detail());
    } else {
      warn("Could not read the secret '" + account + "' from the system keyring: " + e.detail());
    }
    return std::nullopt;
  }
}

std::map<std::string, std::string> PluginSecretStore::loadMany(const std::vector<std::string>& accounts) {
  std::map<std::string, std::string> values;
  for (const auto& account : accounts) {
    // A repeated account that already gave a value is not read again.
    if (values.contains(account)) continue;
    if (auto value = load(account)) values.emplace(account, std::move(*value));
  }
  return values;
}

bool PluginSecretStore::store(const std::string& account, const std::string& value) {
  {
    std::lock_guard guard(lock_);
    if (!useKeychain_ || keyringUnavailable_) {
      memory_[account] = value;
      return false;
    }
  }
  try {
    ZarnKeychainStore::save(value, service_, account);
    std::lock_guard guard(lock_);
    // Memory wins in load, so an older copy left here would hide the value just saved.
    memory_.erase(account);
    return true;
  } catch (const ZarnKeychainError& e) {
    if (e.kind() == ZarnKeychainError::Kind::serviceUnavailable) {
      noteKeyringUnavailable(e.detail());
    } else {
      warn("The system keyring refused the secret '" + account + "' (" + e.detail() +
           "); it is kept in memory until the program quits");
    }
  }
  // Both kinds of keyring failure end here, so the value stays readable during this run.
  std::lock_guard guard(lock_);
  memory_[account] = value;
  return false;
}

bool PluginSecretStore::remove(const std::string& account) {
  bool unavailable = false;
  {
    std::lock_guard guard(lock_);
    memory_.erase(account);
    unavailable = !useKeychain_ || keyringUnavailable_;
  }
  if (unavailable) return true;
  try {
    ZarnKeychainStore::deleteItem(service_, account);
    return true;
  } catch (const ZarnKeychainError& e) {
    if (e.kind() == ZarnKeychainError::Kind::serviceUnavailable) {
      noteKeyringUnavailable(e.detail());
      return true;
    }
    warn("Could not delete the secret '" + account + "' from the system keyring: " + e.detail());
    return false;
  }
}

}  // namespace zarn
