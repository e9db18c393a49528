#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "ZarnKit/Foundation/JSONFwd.h"
#include "ZarnKit/Runtime/Task.h"

namespace zarn {

class HTTPSession;

// A failure the companion browser's API reports, or that the bridge finds before it
// asks: an HTTP-like code and an English message.
class ZarnAgentBrowserError : public std::runtime_error {
 public:
  static constexpr const char* domain = "ZarnAgentBrowserBridge";
  ZarnAgentBrowserError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  [[nodiscard]] int code() const { return code_; }

 private:
  int code_;
};

// Client of the companion browser's loopback API (127.0.0.1:port): a health probe, a
// generic authenticated call, a one-page lookup for an agent and opening a link for
// the user. The bearer token is read from `<base>/token` for every request and goes
// only to a listener of this user (checked in /proc/net/tcp before each request). The
// fields never change: any thread may use a bridge at once.
class ZarnAgentBrowserBridge {
 public:
  static constexpr std::int64_t defaultPort = 47891;
  static constexpr std::size_t minimumTokenLength = 16;
  static constexpr std::size_t maxReplyBytes = 16 * 1024 * 1024;

  // No base folder: ~/.zarnagentbrowser.
  ZarnAgentBrowserBridge(std::int64_t port, std::optional<std::filesystem::path> baseDirectory,
                         std::shared_ptr<HTTPSession> session = nullptr);
  // Port 47891, ~/.zarnagentbrowser; created on first use.
  static std::shared_ptr<ZarnAgentBrowserBridge> shared();

  [[nodiscard]] std::int64_t port() const { return port_; }
  [[nodiscard]] const std::filesystem::path& baseDirectoryURL() const { return baseDirectory_; }
  [[nodiscard]] std::filesystem::path tokenFileURL() const { return baseDirectory_ / "token"; }

  // The trimmed token, or none when the file is missing, unreadable, not UTF-8 or
  // shorter than 16 characters.
  [[nodiscard]] std::optional<std::string> readToken() const;

  struct Health {
    bool running = false;
    std::optional<std::string> version;
    friend bool operator==(const Health&, const Health&) = default;
  };
  // Never fails.
  Task<Health> checkHealth() const;

  // An authenticated request; a JSON object body is sent unless the method is "GET".
  // Returns the reply's object (empty when it is none). Throws ZarnAgentBrowserError,
  // or HTTPError from the transport.
  Task<Json> call(std::string path, std::string method, std::optional<Json> body, double timeoutSeconds) const;

  // Opens the page for `agentId`, reads its compact text, and starts exactly one
  // release (not awaited) once the open has succeeded.
  Task<std::string> ephemeralWebLookup(std::string url, std::string agentId) const;

  // True when the companion took the link. Never fails.
  Task<bool> openExternalLink(std::string url, std::string agentId, bool bringToFront) const;

  // Whether every listener that could take a connection to 127.0.0.1:port belongs to
  // `uid`: none (no listener), true (all ours) or false (another user's among them).
  // Reads the kernel's socket tables (`procNet`: /proc/net by default).
  static std::optional<bool> listenerBelongsTo(std::int64_t port, unsigned uid,
                                               const std::filesystem::path& procNet = "/proc/net");

 private:
  std::string baseURL() const;

  std::int64_t port_;
  std::filesystem::path baseDirectory_;
  std::shared_ptr<HTTPSession> session_;
};

}  // namespace zarn
