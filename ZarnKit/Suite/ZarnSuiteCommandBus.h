#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZarnKit/Foundation/Dates.h"
#include "ZarnKit/Platform/DistributedNotificationCenter.h"
#include "ZarnKit/Runtime/Dispatcher.h"
#include "ZarnKit/Runtime/Task.h"
#include "ZarnKit/Suite/ZarnSuiteApp.h"
#include "ZarnKit/Suite/ZarnSuiteCommandEnvelope.h"
#include "ZarnKit/Suite/ZarnSuiteCommandResult.h"

namespace zarn {

// Hands a command from one suite app to another: a file-drop queue of one
// command file per target app ("<app>-cmd.json" in Commands/ beside the
// telemetry files), a wake-up notice for the target, and activation or launch
// when asked. Background kinds go to the target's command-line program first.
//
// No locks: the atomic replace of a command file and its removal when read are
// the only synchronisation, so of two listeners only the first gets a command.
// Nothing throws; failures come back as false, none or a result row.
class ZarnSuiteCommandBus {
 public:
  // How long a listener still takes a command after it was written.
  static constexpr double kListenerMaxAgeSeconds = 25;
  // What `send` gives a background command-line run.
  static constexpr double kSendTimeoutSeconds = 45;

  static ZarnSuiteCommandBus& shared();
  // "com.halvorn.suite.command.<lower-cased raw value>"
  static std::string notificationName(ZarnSuiteApp app);

  // Commands/ in `baseDirectory`, else in the suite telemetry folder. Creates nothing.
  explicit ZarnSuiteCommandBus(const std::optional<std::filesystem::path>& baseDirectory = std::nullopt);
  // Pending delayed pick-ups are dropped.
  ~ZarnSuiteCommandBus();
  ZarnSuiteCommandBus(const ZarnSuiteCommandBus&) = delete;
  ZarnSuiteCommandBus& operator=(const ZarnSuiteCommandBus&) = delete;

  [[nodiscard]] const std::filesystem::path& commandsDirectory() const;

  // Writes the target's command file, replacing a pending one.
  bool enqueue(const ZarnSuiteCommandEnvelope& envelope) const;  // NOLINT(modernize-use-nodiscard)

  // True when the command was handed on: to a command-line run started in the
  // background (result dropped), to the running app, or to an app launched for
  // it. A process id below 2 is refused before anything is written.
  bool send(ZarnSuiteCommandKind kind, ZarnSuiteApp from, ZarnSuiteApp to,  // NOLINT(modernize-use-nodiscard)
            std::optional<std::int32_t> targetPID, std::optional<std::string> targetName,
            std::optional<std::string> payload, bool launchIfNeeded, bool bringToFront) const;

  // Like `send`, but waits for a command-line run and says what happened.
  Task<ZarnSuiteCommandResult> execute(ZarnSuiteCommandKind kind, ZarnSuiteApp from, ZarnSuiteApp to,
                                       std::optional<std::int32_t> targetPID, std::optional<std::string> targetName,
                                       std::optional<std::string> payload, bool launchIfNeeded, bool bringToFront,
                                       std::vector<std::filesystem::path> extraCLISearchDirectories,
                                       double timeoutSeconds) const;

  // The app's pending command when it is readable, addressed to the app and at
  // most `maxAgeSeconds` away from `now`; peek leaves the file, consume removes
  // it (also when it is stale, unreadable or someone else's).
  [[nodiscard]] std::optional<ZarnSuiteCommandEnvelope> peekPendingCommand(ZarnSuiteApp app, Date now,
                                                                           double maxAgeSeconds) const;
  std::optional<ZarnSuiteCommandEnvelope> consumePendingCommand(ZarnSuiteApp app, Date now,
                                                                double maxAgeSeconds) const;

  // Each wake-up notice consumes the app's command and hands it to `handler`
  // through `dispatcher`; 0.35 s after the start one more pick-up finds a
  // command written before listening began. Stop with
  // DistributedNotificationCenter::defaultCenter().remove(token).
  DistributedNotificationCenter::Token startListening(ZarnSuiteApp app,
                                                      std::function<void(ZarnSuiteCommandEnvelope)> handler,
                                                      Dispatcher dispatcher);
  // The app's data-changed notice (see ZarnSuiteCLIBridge).
  static DistributedNotificationCenter::Token observeDataChanged(ZarnSuiteApp app, std::function<void()> handler,
                                                                 Dispatcher dispatcher);

  struct State;

 private:
  [[nodiscard]] ZarnSuiteCommandEnvelope makeEnvelope(ZarnSuiteCommandKind kind, ZarnSuiteApp from, ZarnSuiteApp to,
                                                      std::optional<std::int32_t> targetPID,
                                                      std::optional<std::string> targetName,
                                                      std::optional<std::string> payload) const;
  [[nodiscard]] ZarnSuiteCommandResult executeBlocking(const ZarnSuiteCommandEnvelope& envelope, bool launchIfNeeded,
                                                       bool bringToFront,
                                                       const std::vector<std::filesystem::path>& extra,
                                                       double timeoutSeconds) const;

  std::shared_ptr<State> state_;
};

}  // namespace zarn
