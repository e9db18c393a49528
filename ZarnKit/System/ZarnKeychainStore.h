#pragma once

#include <exception>
#include <optional>
#include <string>

namespace zarn {

class ZarnKeychainError : public std::exception {
 public:
  enum class Kind {
    // No secret service answered (no session bus, or nothing owns the name).
    serviceUnavailable,
    // The service answered but refused or failed the request.
    operationFailed,
  };
  ZarnKeychainError(Kind kind, std::string detail);

  [[nodiscard]] Kind kind() const { return kind_; }
  // What the service or the bus said, never the secret.
  [[nodiscard]] const std::string& detail() const { return detail_; }
  [[nodiscard]] std::string message() const;  // in the current language
  [[nodiscard]] const char* what() const noexcept override { return what_.c_str(); }

 private:
  Kind kind_;
  std::string detail_;
  std::string what_;
};

// Short secrets kept as text in the system keyring (the desktop's secret
// service), one item per (service, account) pair. Synchronous: call it off any
// strand. Every failure of the keyring is thrown; nothing is ever written to a
// plain file instead.
class ZarnKeychainStore {
 public:
  // Replaces any item of the pair, so saving twice leaves one item.
  static void save(const std::string& secret, const std::string& service, const std::string& account);
  // Absent when there is no item or its bytes are not UTF-8.
  static std::optional<std::string> load(const std::string& service, const std::string& account);
  // Looks at attributes only and never prompts; a locked item exists.
  static bool exists(const std::string& service, const std::string& account);
  // Removing an item that does not exist is not an error.
  static void deleteItem(const std::string& service, const std::string& account);
};

}  // namespace zarn
