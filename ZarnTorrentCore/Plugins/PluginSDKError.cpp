/*
 * Builds plug-in errors whose readable message is composed once, at construction, from the kind
 * and its details.
 */
#include "ZarnTorrentCore/Plugins/PluginSDKError.h"

namespace zarn {

namespace {
// What `v` holds depends on the kind: a plug-in, a runtime or a free-form reason. `seconds`
// matters only for the timeout.
std::string describe(PluginSDKError::Kind kind, const std::string& v, std::int64_t seconds) {
  using K = PluginSDKError::Kind;
  switch (kind) {
    case K::invalidManifest: return "Invalid plugin.json: " + v;
    case K::reservedPluginID: return "Plugin ID '" + v + "' is reserved by a built-in ZarnTorrent plugin.";
    case K::unsafeArchive: return "Blocked unsafe plugin archive: " + v;
    case K::installFailed: return "Plugin install failed: " + v;
    case K::executionNotTrusted: return "Execution blocked: approve '" + v + "' in Plugins Hub first.";
    case K::scriptModifiedSinceTrust:
      return "Security alert: '" + v + "' script changed on disk \u2014 re-approve execution.";
    case K::runtimeUnavailable: return "Required runtime '" + v + "' is not installed on this computer.";
    case K::executionFailed: return "Plugin script failed: " + v;
    case K::executionTimedOut: return "Plugin script timed out after " + std::to_string(seconds) + "s.";
    case K::invalidOutput: return "Invalid JSON output from plugin: " + v;
    case K::notFound: return "Plugin '" + v + "' not found.";
  }
  // Reached only by a kind without a case above; the bare value then serves as the message.
  return v;
}
}  // namespace

PluginSDKError PluginSDKError::executionTimedOut(std::int64_t seconds) {
  // The value stays empty because the message uses only the number: 30 gives "Plugin script timed
  // out after 30s."
  return {Kind::executionTimedOut, {}, seconds};
}

// describe reads the members, as `value` has already been moved from. description_ must therefore
// be declared after the other three, since members are initialised in declaration order.
PluginSDKError::PluginSDKError(Kind kind, std::string value, std::int64_t seconds)
    : kind_(kind), value_(std::move(value)), seconds_(seconds), description_(describe(kind_, value_, seconds_)) {}

}  // namespace zarn
