// `zarntorrent`: answers `status` and `list` itself and hands every other command to the full
// program beside it. That program loads the HTTP, TLS, keyring and bus libraries,
// which alone take longer to start than listing thousands of torrents.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "ZarnTorrentCLI/ZarnTorrentCLI.h"

int main(int argc, char** argv) {
  if (auto code = zarn::ZarnTorrentCLI::quickMain(argc, argv)) return *code;
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::string full = (ec ? std::filesystem::path(argv[0]) : self).parent_path() / "zarntorrent-full";
  ::execv(full.c_str(), argv);
  // Names the partner: a copy of this program without it is the usual cause.
  const std::string message = "Error: this command needs zarntorrent-full, installed beside zarntorrent; cannot start " +
                              full + ": " + std::strerror(errno) + "\n";
  std::fwrite(message.data(), 1, message.size(), stderr);
  return 127;
}
