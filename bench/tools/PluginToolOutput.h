#pragma once

#include <exception>
#include <iostream>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnTorrentCore/Plugins/PluginSDKError.h"

namespace zarn {

// Runs `body` (which fills the result and returns the exit status) and prints the
// result, or {"error": the failure's text} with status 1, as one JSON line.
template <typename Body>
int printPluginToolResult(Body&& body) {
  Json out;
  int status = 1;
  try {
    status = body(out);
  } catch (const PluginSDKError& e) {
    out = Json{{"error", e.errorDescription()}};
  } catch (const std::exception& e) {
    out = Json{{"error", e.what()}};
  }
  std::cout << writeJSON(out, false) << std::endl;
  return status;
}

}  // namespace zarn
