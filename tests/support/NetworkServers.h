#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace zarn::test {

// Independent servers started on 127.0.0.1 for network tests; each owns its
// process and scratch folder. `available()` is false when the program is missing.

// nginx serving `root` (byte ranges, ETags).
class NginxServer {
 public:
  // `serverDirectives` are added inside the server block (extra locations),
  // `httpDirectives` in the http block before it (log formats).
  explicit NginxServer(std::filesystem::path root, const std::string& serverDirectives = {},
                       const std::string& httpDirectives = {});
  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  TempDir dir_;
  std::uint16_t port_;
  std::unique_ptr<ServerProcess> process_;
};

// The lines of an nginx access log for every request served before now, marker
// requests left out. nginx logs a request as it finishes, which may come after the
// client has the whole answer: a marker request sent now is logged after every earlier
// one, so the log is read once the marker is in it.
std::vector<std::string> accessLogThroughMarker(const std::filesystem::path& log, const std::string& baseURL,
                                                int markerNumber);

// python3's http.server: answers every GET with the whole file (ignores Range).
class PlainHTTPServer {
 public:
  explicit PlainHTTPServer(std::filesystem::path root);
  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::uint16_t port_;
  std::unique_ptr<ServerProcess> process_;
};

// microsocks, optionally with a user name and password.
class SocksServer {
 public:
  explicit SocksServer(std::optional<std::string> username = std::nullopt,
                       std::optional<std::string> password = std::nullopt);
  [[nodiscard]] std::uint16_t port() const { return port_; }

 private:
  std::uint16_t port_;
  std::unique_ptr<ServerProcess> process_;
};

// tinyproxy (HTTP proxy and CONNECT), optionally with Basic auth.
class TinyproxyServer {
 public:
  explicit TinyproxyServer(std::optional<std::string> username = std::nullopt,
                           std::optional<std::string> password = std::nullopt);
  [[nodiscard]] std::uint16_t port() const { return port_; }

 private:
  TempDir dir_;
  std::uint16_t port_;
  std::unique_ptr<ServerProcess> process_;
};

// opentracker on 127.0.0.1, HTTP and UDP on one port, serving the whitelisted hashes.
class OpenTrackerServer {
 public:
  explicit OpenTrackerServer(const std::vector<std::string>& whitelistedInfoHashHex);
  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::string httpAnnounceURL() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/announce";
  }
  [[nodiscard]] std::string udpAnnounceURL() const { return "udp://127.0.0.1:" + std::to_string(port_) + "/announce"; }

 private:
  TempDir dir_;
  std::uint16_t port_;
  std::unique_ptr<ServerProcess> process_;
};

}  // namespace zarn::test
