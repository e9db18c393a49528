#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zarn {

class ZarnAppLogger;

// Secret plug-in fields by account, in the system keyring or, without one, in
// memory for the life of the process. Blocking (the keyring is a D-Bus service);
// safe from any thread. Values are never logged.
class PluginSecretStore {
 public:
  PluginSecretStore(bool useKeychain, std::string service, std::shared_ptr<ZarnAppLogger> logger);

  // None when missing or empty.
  std::optional<std::string> load(const std::string& account);
  // The non-empty ones of `accounts`.
  std::map<std::string, std::string> loadMany(const std::vector<std::string>& accounts);
  // A value the keyring refuses stays in memory for the run (logged at "warn").
  // True when the system keyring holds it.
  bool store(const std::string& account, const std::string& value);
  // True when nothing of the account is left.
  bool remove(const std::string& account);

 private:
  // Once no keyring answers, secrets live in memory and one warning says so.
  void noteKeyringUnavailable(const std::string& detail);
  void warn(const std::string& message);

  const bool useKeychain_;
  const std::string service_;
  std::shared_ptr<ZarnAppLogger> logger_;
  std::mutex lock_;
  std::map<std::string, std::string> memory_;
  bool keyringUnavailable_ = false;
};

}  // namespace zarn
