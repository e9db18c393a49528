// Runs one plug-in executor from the command line and prints its log lines as
// "LEVEL CATEGORY MESSAGE".
//
//   plugin-exec extract --dir D --name N [--torrent FILE] [--delete]
//
// With --torrent, the archives taken are those of the torrent's files whose pieces
// check against it under D, as the engine hands over those it holds verified data
// in; without it, every file in D/N counts as the torrent's.
// Exit status: 0 when it ran, 1 for a .torrent that cannot be read, 2 for bad arguments.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Logging/ZarnAppLogger.h"
#include "ZarnTorrentCore/Metadata/TorrentMetainfo.h"
#include "ZarnTorrentCore/Plugins/ArchiveAutoExtraction.h"
#include "ZarnTorrentCore/Storage/PieceRangeChecker.h"
#include "ZarnTorrentCore/Storage/PieceStorageIO.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

int usage() {
  std::cerr << "usage: plugin-exec extract --dir D --name N [--torrent FILE] [--delete]\n";
  return 2;
}

// The files of the torrent under `dir` that hold a piece which checks.
std::vector<fs::path> verifiedFiles(const TorrentMetainfo& metainfo, const fs::path& dir) {
  const PieceStorageIO storage(dir);
  const auto flags = PieceRangeChecker::check(metainfo, storage, PieceIndex(0), metainfo.pieceCount());
  const std::vector<bool> have(flags.begin(), flags.end());
  const auto owned = PieceStorageIO::filesWithVerifiedData(metainfo, have);
  std::vector<fs::path> files;
  for (std::size_t i = 0; i < owned.size(); ++i) {
    if (owned[i]) files.push_back(storage.resolvedURL(metainfo.files[i]));
  }
  return files;
}

std::vector<fs::path> filesBelow(const fs::path& root) {
  std::vector<fs::path> files;
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(root, ec))) return {root};
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) files.push_back(it->path());
  }
  return files;
}

int run(const std::vector<std::string>& args) {
  if (args.empty() || args[0] != "extract") return usage();
  std::string dir, name, torrent;
  bool deleteAfter = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--dir" && i + 1 < args.size()) dir = args[++i];
    else if (args[i] == "--name" && i + 1 < args.size()) name = args[++i];
    else if (args[i] == "--torrent" && i + 1 < args.size()) torrent = args[++i];
    else if (args[i] == "--delete") deleteAfter = true;
    else return usage();
  }
  if (dir.empty() || name.empty()) return usage();

  std::vector<fs::path> files;
  if (torrent.empty()) {
    files = filesBelow(fs::path(dir) / name);
  } else {
    try {
      const auto bytes = readFileIfExists(torrent, std::size_t{64} << 20, FileLinks::follow);
      if (!bytes) throw std::runtime_error("no such file");
      files = verifiedFiles(TorrentMetainfo::parse(asBytes(*bytes)), dir);
    } catch (const std::exception& e) {
      std::cerr << "plugin-exec: cannot read " << torrent << ": " << e.what() << "\n";
      return 1;
    }
  }

  // The lines go to a private log folder first and are printed from there, as logged.
  std::error_code ec;
  auto logDir = fs::temp_directory_path(ec) / ("plugin-exec-" + std::to_string(::getpid()));
  auto logger = std::make_shared<ZarnAppLogger>("PluginExec", logDir, 64 << 20, 1, nullptr);
  PluginExecutors::autoExtractArchivesBlocking(dir, name, files, deleteAfter, *logger);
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
