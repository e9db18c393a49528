// Reads arbitrary bytes as a downloaded archive of each family and lets the
// auto-extraction run on it with small limits: whatever it makes stays inside
// the download folder, and nothing it makes is a link.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ZarnKit/Logging/ZarnAppLogger.h"
#include "ZarnTorrentCore/Plugins/ArchiveAutoExtraction.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zarn;
  static const fs::path root = fs::temp_directory_path() / ("fuzz-archive-" + std::to_string(::getpid()));
  static const struct Cleanup {
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(root, ec);
    }
  } cleanup;
  static auto logger = std::make_shared<ZarnAppLogger>("FuzzArchive", root / "log", 1 << 20, 1, nullptr);
  static const char* names[] = {"a.zip", "a.tar.gz", "a.tar", "a.7z", "a.rar"};
  if (size == 0) return 0;
  const auto save = root / "save";
  fs::remove_all(save);
  fs::create_directories(save / "T");
  const auto archive = save / "T" / names[data[0] % 5];
  std::ofstream(archive, std::ios::binary)
      .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  PluginExecutors::ExtractionLimits limits;
  limits.minimumByteAllowance = 1 << 20;
  limits.maxEntries = 200;
  PluginExecutors::autoExtractArchivesBlocking(save, "T", {archive}, false, *logger, limits);
  for (const auto& entry : fs::directory_iterator(save)) {
    if (entry.path().filename() != "T") std::abort();
  }
  for (const auto& entry : fs::recursive_directory_iterator(save / "T")) {
    if (entry.is_symlink()) std::abort();
  }
  return 0;
}
