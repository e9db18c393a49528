// The add sheet's state with a very large .torrent beside a small one, in the same run:
// the time from asking for the file to its rows being ready (read and parse on the pool,
// rows on the Qt thread), then the Qt-thread time of "None" (one write per file, one row
// change for the whole list) and of the free-space banner it recomputes. Prints one JSON
// line per torrent and a last line with the ratios of the large to the small.
//
//   gui-add-sheet [--files N]   (N files in the large torrent; 100000 by default)

#include <QGuiApplication>

#include <time.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "ZarnKit/Foundation/DecimalParsing.h"
#include "bench/tools/ThreadCPUTime.h"
#include "ZarnTorrent/Features/AddTorrent/AddTorrentSheetModel.h"
#include "ZarnTorrent/Common/TorrentViewModel.h"
#include "ZarnTorrent/Common/ViewClock.h"
#include "tests/ZarnTorrent/support/FedEngine.h"
#include "ZarnTorrent/Features/FeatureSet.h"

namespace zarn {
namespace {

using bench::threadCPUms;

std::string bytes(const std::string& s) { return std::to_string(s.size()) + ":" + s; }

// A version 1 .torrent of `files` one-byte files in one folder. The piece hashes are
// not those of any content: the sheet never checks them.
std::filesystem::path writeTorrent(const std::filesystem::path& dir, const std::string& name, int files) {
  std::string list = "l";
  for (int i = 0; i < files; ++i) list += "d6:lengthi1e4:pathl" + bytes("file" + std::to_string(i) + ".bin") + "ee";
  list += "e";
  const int pieces = (files + 16383) / 16384;
  const std::string info = "d5:files" + list + "4:name" + bytes(name) + "12:piece lengthi16384e6:pieces" +
                           bytes(std::string(static_cast<std::size_t>(pieces) * 20, '\x5a')) + "e";
  const auto path = dir / (name + ".torrent");
  std::ofstream(path, std::ios::binary) << "d8:announce" << bytes("http://127.0.0.1:9/announce") << "4:info" << info
                                         << "e";
  return path;
}

struct Times {
  double openMs = 0;      // wall time until the rows are ready
  double openQtMs = 0;    // of which on the Qt thread
  double noneMs = 0;      // Qt-thread time of "None"
};

Times measure(TorrentViewModel& model, const std::filesystem::path& torrent, int files) {
  AddTorrentSheetModel sheet;
  sheet.setViewModel(&model);
  const double qtBefore = threadCPUms();
  const auto began = std::chrono::steady_clock::now();
  sheet.loadTorrentFile(QUrl::fromLocalFile(QString::fromStdString(torrent.string())));
  // Blocks between events, so the Qt thread's CPU time is its own work only.
  while (sheet.loading()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  Times t;
  t.openMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
  t.openQtMs = threadCPUms() - qtBefore;
  if (sheet.files()->count() != files) {
    std::cerr << "loaded " << sheet.files()->count() << " files of " << files << ": "
              << sheet.parseError().toStdString() << "\n";
    std::exit(1);
  }
  const double noneBefore = threadCPUms();
  sheet.selectNone();
  t.noneMs = threadCPUms() - noneBefore;
  if (sheet.selectedBytes() != 0) std::exit(1);
  return t;
}

}  // namespace
}  // namespace zarn

int main(int argc, char** argv) {
  using namespace zarn;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  int large = 100000;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--files") large = static_cast<int>(parseDecimalInteger<std::int64_t>(argv[i + 1]).value_or(large));

  const auto dir = std::filesystem::temp_directory_path() / ("gui-add-sheet-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  test::FedEngine engine;
  TorrentViewModelServices services;
  services.engine = engine.gateway();
  services.clock = std::make_shared<QtViewClock>();
  services.windowVisible = [] { return false; };
  services.observeDataChanges = false;
  services.observeWake = false;
  TorrentViewModel model(std::move(services));
  makeFeatureModels(model);

  const auto small = measure(model, writeTorrent(dir, "small", 10), 10);
  const auto big = measure(model, writeTorrent(dir, "large", large), large);
  auto line = [](const char* name, int files, const Times& t) {
    std::cout << "{\"torrent\":\"" << name << "\",\"files\":" << files << ",\"openMs\":" << t.openMs
              << ",\"openQtThreadMs\":" << t.openQtMs << ",\"noneQtThreadMs\":" << t.noneMs << "}\n";
  };
  line("small", 10, small);
  line("large", large, big);
  std::cout << "{\"openRatio\":" << big.openMs / small.openMs << ",\"noneRatio\":" << big.noneMs / small.noneMs
            << "}\n";
  std::filesystem::remove_all(dir);
  return 0;
}
