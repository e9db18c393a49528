#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace zarn {

// Where the shared account files live: an explicit folder (with an optional second one),
// else $HALVORN_ACCOUNT_DIR or, when that is not set at all, $RANKWELL_ACCOUNT_DIR, else
// "Halvorn" and "com.rankwell.rankwell" under the data folder.
struct ZarnCreditsAccountFiles {
  std::filesystem::path primary;
  std::optional<std::filesystem::path> legacy;

  static ZarnCreditsAccountFiles locate(const std::optional<std::filesystem::path>& accountDirectory,
                                        const std::optional<std::filesystem::path>& legacyAccountDirectory);
};

// The keyring the token goes to, one item per account-file key. The system one is the
// Secret Service; tests hand in others. Failures are thrown as ZarnKeychainError.
struct ZarnCreditsKeyring {
  static constexpr const char* service = "com.halvorn.credits";
  std::function<std::optional<std::string>(const std::string& account)> load;
  std::function<void(const std::string& account, const std::string& token)> save;
  std::function<void(const std::string& account)> remove;

  static ZarnCreditsKeyring system();
};

// The gateway token, kept out of plain files: the keyring holds it; a token another app
// left in an account file moves into the keyring and leaves the file (its other keys
// stay). Without a keyring the token lives in this object until the program quits.
// Thread-safe; blocking (files and the keyring): call it off any strand.
class ZarnCreditsTokenStore {
 public:
  ZarnCreditsTokenStore(ZarnCreditsAccountFiles files, ZarnCreditsKeyring keyring);

  [[nodiscard]] std::optional<std::string> load(const std::string& key);
  // A blank token changes nothing.
  void save(const std::string& key, const std::string& token);
  void clear(const std::string& key);
  // True once the keyring could not be used; the token then lives in memory only.
  [[nodiscard]] bool keyringUnavailable() const;
  [[nodiscard]] const ZarnCreditsAccountFiles& files() const { return files_; }

  // The account file's string map; empty when missing, unreadable or not all strings.
  static std::optional<std::map<std::string, std::string>> readAccountFile(const std::filesystem::path& file);

 private:
  void removeFromFiles(const std::string& key);

  ZarnCreditsAccountFiles files_;
  ZarnCreditsKeyring keyring_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> memory_;
  bool unavailable_ = false;
};

}  // namespace zarn
