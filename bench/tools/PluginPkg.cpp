// Runs one package operation of the plug-in package manager and prints one JSON
// line with its result.
//
//   plugin-pkg install SRC --into DIR
//   plugin-pkg install-url URL [--sha256 H] --into DIR
//   plugin-pkg export FOLDER --to ARCHIVE
//   plugin-pkg uninstall FOLDER --into DIR
//   plugin-pkg registry URL
//   plugin-pkg template KIND --into DIR
//
// Prints the result ({"manifest":…,"installedFolder":…,"wasUpgrade":…,
// "requiresTrustApproval":…}, {"archiveURL":…}, {"folderURL":…,"manifest":…},
// {"uninstalled":…}, the registry feed {"name":…,"plugins":[…]}) or {"error":"…"}. Exit status: 0 on success, 1 on failure,
// 2 for bad arguments.

#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <asio.hpp>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/RunToEnd.h"
#include "ZarnTorrentCore/Plugins/PluginPackageManager.h"
#include "ZarnTorrentCore/Plugins/PluginRegistryService.h"
#include "bench/tools/PluginToolOutput.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

// Turns one command line into Options, carries out the package operation it names and converts the
// outcome to JSON. run() parses before it enters printPluginToolResult(), so a bad command line
// ends as usage text on stderr with status 2, while a failing operation ends as an error object on
// stdout with status 1. perform() dereferences the options without checking them, because
// parseArguments() has already matched them to the command.
constexpr int kExitSuccess = 0;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "usage: plugin-pkg install SRC --into DIR\n"
    "       plugin-pkg install-url URL [--sha256 H] --into DIR\n"
    "       plugin-pkg export FOLDER --to ARCHIVE\n"
    "       plugin-pkg uninstall FOLDER --into DIR\n"
    "       plugin-pkg registry URL\n"
    "       plugin-pkg template KIND --into DIR\n";

// Thrown by parseArguments() and caught in run(). An empty message means help was asked for, so
// the usage text is printed alone.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Options {
  std::string command;
  std::string subject;
  // Optional, so that an option that was not given differs from one given an empty value; the
  // checks in parseArguments() test presence.
  std::optional<std::string> into, to, sha256;
};

Options parseArguments(const std::vector<std::string>& args) {
  if (args.empty() || args[0] == "--help" || args[0] == "-h") throw UsageError("");
  Options o;
  o.command = args[0];
  for (std::size_t i = 1; i < args.size(); ++i) {
    const auto& a = args[i];
    // Advances the loop's own index, so the value is not read again as an argument. `a` still
    // refers to the option's name afterwards, which is what the error text needs.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
      return args[++i];
    };
    if (a == "--into") o.into = value();
    else if (a == "--to") o.to = value();
    else if (a == "--sha256") o.sha256 = value();
    else if (a.starts_with("--")) throw UsageError("unknown option " + a);
    else if (o.subject.empty()) o.subject = a;
    else throw UsageError("unexpected argument " + a);
  }
  // Runs before the command name is checked, so an unknown command without an argument is reported
  // as needing one.
  if (o.subject.empty()) throw UsageError(o.command + " needs an argument");
  const bool wantsInto = o.command != "export" && o.command != "registry";
  if (o.command != "install" && o.command != "install-url" && o.command != "export" && o.command != "uninstall" &&
      o.command != "registry" && o.command != "template") {
    throw UsageError("unknown command " + o.command);
  }
  // Comparing the two booleans catches both mistakes at once: --into missing where the command
  // needs it, and --into given to export or registry.
  if (wantsInto != o.into.has_value()) throw UsageError(wantsInto ? "--into is required" : "--into does not apply");
  // The same two-way check for export; whether --to is present then tells which of the two
  // messages fits.
  if ((o.command == "export") != o.to.has_value()) {
    throw UsageError(o.to ? "--to does not apply" : "--to is required");
  }
  if (o.sha256 && o.command != "install-url") throw UsageError("--sha256 applies to install-url only");
  // Checked here so that perform() can dereference the parsed kind, and so that a wrong kind
  // counts as a bad argument and not as a failed operation.
  if (o.command == "template" && !pluginTemplateKindFromRaw(o.subject)) {
    throw UsageError("unknown template " + o.subject);
  }
  return o;
}

Json installJSON(const PluginInstallResult& result) {
  return Json{{"manifest", result.manifest.encode()},
              {"installedFolder", result.installedFolder.string()},
              {"wasUpgrade", result.wasUpgrade},
              {"requiresTrustApproval", result.requiresTrustApproval}};
}

// Expects Options that passed parseArguments(): `into` is set for install, install-url, uninstall
// and template, and `to` for export. Failures leave as exceptions, which printPluginToolResult()
// turns into the error object.
Json perform(const Options& o) {
  if (o.command == "install") return installJSON(PluginPackageManager::installPlugin(o.subject, *o.into));
  if (o.command == "install-url") {
    return installJSON(
        runToEnd(PluginPackageManager::installPluginFromRemoteURL(o.subject, o.sha256, *o.into, std::nullopt)));
  }
  if (o.command == "registry") return runToEnd(PluginRegistryService::fetchRegistry(o.subject, std::nullopt)).encode();
  if (o.command == "export") {
    // The manifest does not shape the archive.
    return Json{{"archiveURL", PluginPackageManager::exportPlugin(o.subject, {}, *o.to).string()}};
  }
  if (o.command == "uninstall") {
    PluginPackageManager::uninstallPlugin(o.subject, *o.into);
    return Json{{"uninstalled", o.subject}};
  }
  // Reached for template alone, since parseArguments() admits no other command beyond those
  // handled above. A new command needs its branch before this line.
  auto generated = PluginPackageManager::generateTemplate(*pluginTemplateKindFromRaw(o.subject), *o.into);
  return Json{{"manifest", generated.manifest.encode()}, {"folderURL", generated.folderURL.string()}};
}

int run(const std::vector<std::string>& args) {
  Options options;
  try {
    options = parseArguments(args);
  } catch (const UsageError& e) {
    if (*e.what()) std::cerr << "plugin-pkg: " << e.what() << "\n";
    std::cerr << kUsage;
    return kExitUsage;
  }
  // The callback fills `out` and returns the status; if perform() throws, that status is never
  // returned and the helper's initial 1 stands.
  return printPluginToolResult([&](Json& out) {
    out = perform(options);
    return kExitSuccess;
  });
}

}  // namespace
}  // namespace zarn

int main(int argc, char** argv) { return zarn::run(std::vector<std::string>(argv + 1, argv + argc)); }
