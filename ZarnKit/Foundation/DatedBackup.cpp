#include "ZarnKit/Foundation/DatedBackup.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <system_error>

#include "ZarnKit/Foundation/Dates.h"

namespace zarn {

std::filesystem::path keepDatedBackup(const std::filesystem::path& file) {
  namespace fs = std::filesystem;
  std::string stamp = formatISO8601(std::chrono::system_clock::now());
  std::erase(stamp, ':');
  std::erase(stamp, '-');
  fs::path target = file;
  target += ".backup-" + stamp;
  for (int n = 2; fs::exists(target); ++n) {
    target = file;
    target += ".backup-" + stamp + "-" + std::to_string(n);
  }
  std::error_code ec;
  // A copy keeps the file in place for another program; an unreadable file can only be moved.
  fs::copy_file(file, target, ec);
  if (ec) {
    ec.clear();
    fs::rename(file, target, ec);
  }
  if (ec) throw std::system_error(ec, "keep a backup of " + file.filename().string());
  return target;
}

}  // namespace zarn
