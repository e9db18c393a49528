#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZarnKit/Foundation/JSONFwd.h"
#include "ZarnKit/Runtime/Task.h"
#include "ZarnTorrentCore/Plugins/PluginSDKError.h"
#include "tests/support/NetworkServers.h"
#include "tests/support/TestSupport.h"

namespace zarn {

class ZarnAppLogger;

namespace test {

// Writes a file (and its folders) with the given mode.
void writeFile(const std::filesystem::path& path, const std::string& text, mode_t mode = 0644);
std::string readFile(const std::filesystem::path& path);

// Runs `action` on a thread of its own and waits up to `bound` for it. When it is
// still running then, every FIFO in `fifos` gets a writer that closes at once, so an
// open or read hung on one ends and the test fails instead of stalling. True when
// the action ended within the bound.
bool finishesWithin(const std::function<void()>& action, std::chrono::seconds bound,
                    const std::vector<std::filesystem::path>& fifos);

// A logger writing into its own temporary folder, read back oldest first as
// "LEVEL category message".
class LogCapture {
 public:
  LogCapture();
  [[nodiscard]] const std::shared_ptr<ZarnAppLogger>& logger() const { return logger_; }
  [[nodiscard]] std::vector<std::string> lines() const;

 private:
  TempDir dir_;
  std::shared_ptr<ZarnAppLogger> logger_;
};

// One nginx for a whole test suite: fill root() in SetUpTestSuite, then start().
class SuiteNginx {
 public:
  const std::filesystem::path& root();
  void start(const std::string& serverDirectives = {});
  void stop();
  [[nodiscard]] std::string url(const std::string& path) const { return server_->baseURL() + path; }
  [[nodiscard]] std::string baseURL() const { return server_->baseURL(); }

 private:
  std::unique_ptr<TempDir> root_;
  std::unique_ptr<NginxServer> server_;
};

// The python3 receiver of tests/support/peers: one JSON object per request it got
// (method, path, headers, body, time), oldest first.
class WebhookReceiver {
 public:
  WebhookReceiver();
  [[nodiscard]] std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::vector<Json> requests() const;

 private:
  TempDir dir_;
  std::uint16_t port_;
  ServerProcess process_;
};

// A request header by name in any letter case.
std::optional<std::string> headerOf(const Json& request, const std::string& name);

// Runs a task on the shared test context and returns its result.
template <typename T>
T await(Task<T> task) {
  return runAwaitable(sharedTestContext(), std::move(task));
}

// What `f` throws as a PluginSDKError; a test failure when it throws none.
template <typename F>
PluginSDKError sdkErrorOf(F&& f) {
  try {
    f();
  } catch (const PluginSDKError& e) {
    return e;
  }
  ADD_FAILURE() << "no PluginSDKError thrown";
  return PluginSDKError::notFound("");
}

}  // namespace test
}  // namespace zarn
