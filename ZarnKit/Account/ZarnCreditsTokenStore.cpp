/*
 * Keeps account tokens in the system keyring, with process memory as the fallback and the account
 * files as an older source to move tokens out of. load() asks the keyring, then memory if the
 * keyring has failed, then the files, and moves a token found in a file into a working keyring. A
 * keychain error on a keyring read, save() or clear() marks the keyring unavailable, and later
 * calls then skip it. One mutex covers the flag, the memory map and the file rewrites.
 */
#include "ZarnKit/Account/ZarnCreditsTokenStore.h"

#include <cstdlib>

#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Paths.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/System/ZarnKeychainStore.h"

namespace zarn {
namespace fs = std::filesystem;
namespace {

// 1,048,576 bytes, the size limit given to the read.
constexpr std::size_t kMaxAccountFileBytes = 1 << 20;
constexpr const char* kFileName = "account.json";

std::optional<std::string> nonBlankTrimmed(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string trimmed = trimWhitespaceAndNewlines(*value);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// Replaces the file's entire content, so the map must hold every entry that is to remain. Failures
// throw, and removeFromFiles() catches them.
void writeAccountFile(const fs::path& file, const std::map<std::string, std::string>& map) {
  // Created private before any byte lands; a failed write leaves the old file.
  createDirectories(file.parent_path(), 0700);
  Json json(map);
  writeFileAtomically(file, writeJSON(json), 0600);
}

}  // namespace

// An explicit directory wins over the environment, and the legacy directory counts only together
// with it.
ZarnCreditsAccountFiles ZarnCreditsAccountFiles::locate(const std::optional<fs::path>& accountDirectory,
                                                        const std::optional<fs::path>& legacyAccountDirectory) {
  if (accountDirectory) {
    ZarnCreditsAccountFiles files{*accountDirectory / kFileName, std::nullopt};
    if (legacyAccountDirectory) files.legacy = *legacyAccountDirectory / kFileName;
    return files;
  }
  // Only the first variable that exists counts, even when it is blank.
  const char* value = std::getenv("HALVORN_ACCOUNT_DIR");
  // With HALVORN_ACCOUNT_DIR set to blanks, this variable is not consulted and the data home below
  // is used.
  if (!value) value = std::getenv("RANKWELL_ACCOUNT_DIR");
  if (value && !trimWhitespaceAndNewlines(value).empty()) return {fs::path(value) / kFileName, std::nullopt};
  fs::path data = paths::dataHome();
  return {data / "Halvorn" / kFileName, data / "com.rankwell.rankwell" / kFileName};
}

ZarnCreditsKeyring ZarnCreditsKeyring::system() {
  // The argument order differs: save takes the token first, while load and deleteItem begin with
  // the service.
  return {[](const std::string& account) { return ZarnKeychainStore::load(service, account); },
          [](const std::string& account, const std::string& token) { ZarnKeychainStore::save(token, service, account); },
          [](const std::string& account) { ZarnKeychainStore::deleteItem(service, account); }};
}

ZarnCreditsTokenStore::ZarnCreditsTokenStore(ZarnCreditsAccountFiles files, ZarnCreditsKeyring keyring)
    : files_(std::move(files)), keyring_(std::move(keyring)) {}

// Gives nothing for a file that is missing, malformed or unreadable, so callers simply skip it.
std::optional<std::map<std::string, std::string>> ZarnCreditsTokenStore::readAccountFile(const fs::path& file) {
  try {
    auto text = readFileIfExists(file, kMaxAccountFileBytes, FileLinks::follow);
    if (!text) return std::nullopt;
    Json json = parseJSON(*text);
    if (!json.is_object()) return std::nullopt;
    std::map<std::string, std::string> map;
    for (const auto& [key, value] : json.items()) {
      // One value that is no string rejects the whole file. Dropping just that entry would lose it
      // for good when removeFromFiles() writes the map back.
      if (!value.is_string()) return std::nullopt;
      map[key] = value.get<std::string>();
    }
    return map;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Stays false until an operation has actually failed; asking does not probe the keyring.
bool ZarnCreditsTokenStore::keyringUnavailable() const {
  std::lock_guard lock(mutex_);
  return unavailable_;
}

std::optional<std::string> ZarnCreditsTokenStore::load(const std::string& key) {
  std::lock_guard lock(mutex_);
  bool keyringUsable = !unavailable_;
  if (keyringUsable) {
    try {
      if (auto token = nonBlankTrimmed(keyring_.load(key))) return token;
    } catch (const ZarnKeychainError&) {
      unavailable_ = true;
      keyringUsable = false;
    }
  }
  // Memory comes before the files, so a token saved after the keyring failed wins over an older
  // one still on disk.
  if (!keyringUsable)
    if (auto it = memory_.find(key); it != memory_.end()) return it->second;

  std::vector<fs::path> candidates{files_.primary};
  if (files_.legacy) candidates.push_back(*files_.legacy);
  for (const auto& file : candidates) {
    auto map = readAccountFile(file);
    if (!map) continue;
    auto it = map->find(key);
    if (it == map->end()) continue;
    auto token = nonBlankTrimmed(it->second);
    // A blank entry in the primary file does not stop the search; the legacy file is still tried.
    if (!token) continue;
    if (keyringUsable) {
      try {
        // Saved before it is removed, so a failing keyring never leaves the token in neither
        // place. The token is returned either way.
        keyring_.save(key, *token);
        removeFromFiles(key);
      } catch (const ZarnKeychainError&) {
        // The file stays as it was: another app may still rely on it.
      }
    }
    return token;
  }
  return std::nullopt;
}

void ZarnCreditsTokenStore::save(const std::string& key, const std::string& token) {
  std::string trimmed = trimWhitespaceAndNewlines(token);
  // A blank token is ignored and leaves the stored one in place; removal goes through clear().
  if (trimmed.empty()) return;
  std::lock_guard lock(mutex_);
  if (!unavailable_) {
    try {
      keyring_.save(key, trimmed);
      // The copies in memory and files are dropped only after the keyring has accepted the token.
      memory_.erase(key);
      removeFromFiles(key);
      return;
    } catch (const ZarnKeychainError&) {
      unavailable_ = true;
    }
  }
  // Held for this process only; the files are not written.
  memory_[key] = trimmed;
}

void ZarnCreditsTokenStore::clear(const std::string& key) {
  std::lock_guard lock(mutex_);
  memory_.erase(key);
  if (!unavailable_) {
    try {
      keyring_.remove(key);
    } catch (const ZarnKeychainError&) {
      unavailable_ = true;
    }
  }
  // Needed even after the keyring entry is gone, because load() would otherwise find the token in
  // a file and bring it back.
  removeFromFiles(key);
}

// Takes no lock itself; load(), save() and clear() call it with mutex_ held.
void ZarnCreditsTokenStore::removeFromFiles(const std::string& key) {
  std::vector<fs::path> files{files_.primary};
  if (files_.legacy) files.push_back(*files_.legacy);
  for (const auto& file : files) {
    auto map = readAccountFile(file);
    // A file without the key is not rewritten. Entries under other keys are written back
    // unchanged.
    if (!map || map->erase(key) == 0) continue;
    try {
      writeAccountFile(file, *map);
    } catch (const std::exception&) {
      // The old file stays; the next clear tries again.
    }
  }
}

}  // namespace zarn
