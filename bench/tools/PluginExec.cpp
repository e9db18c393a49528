// Runs one plug-in executor from the command line and prints its log lines as
// "LEVEL CATEGORY MESSAGE".
//
//   plugin-exec extract --dir D --name N [--delete]
//
// Exit status: 0 when it ran, 2 for bad arguments.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "ZarnKit/Logging/ZarnAppLogger.h"
#include "ZarnTorrentCore/Plugins/ArchiveAutoExtraction.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

int usage() {
  std::cerr << "usage: plugin-exec extract --dir D --name N [--delete]\n";
  return 2;
}

int run(const std::vector<std::string>& args) {
  if (args.empty() || args[0] != "extract") return usage();
  std::string dir, name;
  bool deleteAfter = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--dir" && i + 1 < args.size()) dir = args[++i];
    else if (args[i] == "--name" && i + 1 < args.size()) name = args[++i];
    else if (args[i] == "--delete") deleteAfter = true;
    else return usage();
  }
  if (dir.empty() || name.empty()) return usage();

  // The lines go to a private log folder first and are printed from there, as logged.
  std::error_code ec;
  auto logDir = fs::temp_directory_path(ec) / ("plugin-exec-" + std::to_string(::getpid()));
  auto logger = std::make_shared<ZarnAppLogger>("PluginExec", logDir, 64 << 20, 1, nullptr);
  PluginExecutors::autoExtractArchivesBlocking(dir, name, deleteAfter, *logger);
  auto entries = logger->recentEntries(100000, ZarnLogLevel::debug);
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    std::cout << label(it->level) << ' ' << it->category << ' ' << it->message << '\n';
  }
  fs::remove_all(logDir, ec);
  return 0;
}

}  // namespace
}  // namespace zarn

int main(int argc, char** argv) { return zarn::run(std::vector<std::string>(argv + 1, argv + argc)); }
