/*
 * Carries a failure of the plug-in system as a kind plus one payload, so a catcher can branch on
 * the kind or show the text. Errors are made through the named factories, which move their text
 * into the object. The timeout case holds a number of seconds; the others hold a text.
 */
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace zarn {

// The plug-in system's one error: each case carries one value and describes itself
// with a fixed English text (there is no Turkish twin).
class PluginSDKError : public std::exception {
 public:
  enum class Kind {
    invalidManifest,
    reservedPluginID,
    unsafeArchive,
    installFailed,
    executionNotTrusted,
    scriptModifiedSinceTrust,
    runtimeUnavailable,
    executionFailed,
    executionTimedOut,
    invalidOutput,
    notFound,
  };

  static PluginSDKError invalidManifest(std::string message) { return {Kind::invalidManifest, std::move(message)}; }
  static PluginSDKError reservedPluginID(std::string id) { return {Kind::reservedPluginID, std::move(id)}; }
  static PluginSDKError unsafeArchive(std::string message) { return {Kind::unsafeArchive, std::move(message)}; }
  static PluginSDKError installFailed(std::string message) { return {Kind::installFailed, std::move(message)}; }
  static PluginSDKError executionNotTrusted(std::string name) { return {Kind::executionNotTrusted, std::move(name)}; }
  static PluginSDKError scriptModifiedSinceTrust(std::string name) {
    return {Kind::scriptModifiedSinceTrust, std::move(name)};
  }
  static PluginSDKError runtimeUnavailable(std::string name) { return {Kind::runtimeUnavailable, std::move(name)}; }
  static PluginSDKError executionFailed(std::string message) { return {Kind::executionFailed, std::move(message)}; }
  // seconds() has a meaning for this kind alone; the other factories leave it at the default of 0.
  static PluginSDKError executionTimedOut(std::int64_t seconds);
  static PluginSDKError invalidOutput(std::string message) { return {Kind::invalidOutput, std::move(message)}; }
  static PluginSDKError notFound(std::string id) { return {Kind::notFound, std::move(id)}; }

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  // The case's text value (empty for executionTimedOut).
  [[nodiscard]] const std::string& value() const noexcept { return value_; }
  [[nodiscard]] std::int64_t seconds() const noexcept { return seconds_; }

  [[nodiscard]] const std::string& errorDescription() const noexcept { return description_; }
  // The pointer leads into description_, so it is valid only while this error object lives and is
  // not assigned to.
  [[nodiscard]] const char* what() const noexcept override { return description_.c_str(); }

  // Compares the kind and the payload; description_ takes no part.
  friend bool operator==(const PluginSDKError& a, const PluginSDKError& b) noexcept {
    return a.kind_ == b.kind_ && a.value_ == b.value_ && a.seconds_ == b.seconds_;
  }

 private:
  // Private, so code outside cannot pair a kind with the wrong payload: a new case needs a factory
  // of its own above.
  PluginSDKError(Kind kind, std::string value, std::int64_t seconds = 0);

  Kind kind_;
  std::string value_;
  std::int64_t seconds_ = 0;
  std::string description_;
};

}  // namespace zarn
