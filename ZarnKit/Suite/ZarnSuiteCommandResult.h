#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZarnKit/Suite/ZarnSuiteApp.h"

namespace zarn {

// The route a command took.
struct ZarnSuiteCommandTransport {
  enum class Route { cli, liveDaemonSilentIPC, guiLaunch, unavailable };
  Route route = Route::unavailable;
  // The executable's file name, for `cli` only.
  std::string binaryName;

  static ZarnSuiteCommandTransport cli(std::string binaryName) { return {Route::cli, std::move(binaryName)}; }
  static ZarnSuiteCommandTransport liveDaemonSilentIPC() { return {Route::liveDaemonSilentIPC, {}}; }
  static ZarnSuiteCommandTransport guiLaunch() { return {Route::guiLaunch, {}}; }
  static ZarnSuiteCommandTransport unavailable() { return {Route::unavailable, {}}; }

  friend bool operator==(const ZarnSuiteCommandTransport&, const ZarnSuiteCommandTransport&) = default;
};

// The outcome of carrying one command out. Exit codes the bus and bridge set
// themselves: 0 delivered, 1 not delivered, 2 invalid target process, 127 no
// command-line program (nor a running app), -1 the child failed to start or was
// stopped; any other is the child's own.
struct ZarnSuiteCommandResult {
  bool succeeded = false;
  std::int32_t exitCode = 0;
  // The child's output, trimmed; empty when no process ran.
  std::string stdout{};
  std::string stderr{};
  ZarnSuiteCommandTransport transport{};
  // One line for the user.
  std::string summary{};

  friend bool operator==(const ZarnSuiteCommandResult&, const ZarnSuiteCommandResult&) = default;
};

// A planned call of a sibling's command-line program.
struct ZarnSuiteCLIInvocation {
  ZarnSuiteApp targetApp;
  // Without the executable.
  std::vector<std::string> arguments;

  friend bool operator==(const ZarnSuiteCLIInvocation&, const ZarnSuiteCLIInvocation&) = default;
};

}  // namespace zarn
