#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zarn {

// Writes `data` so that readers see either the old file or the whole new one:
// temporary file in the same folder, fsync, rename, fsync of the folder. The
// temporary file is removed on every error path. `mode` (e.g. 0600 for files that
// hold secrets) is applied before any byte is written. Throws std::system_error.
void writeFileAtomically(const std::filesystem::path& path, std::string_view data,
                         std::optional<mode_t> mode = std::nullopt);

// Reads a whole file; nullopt when it does not exist. Throws std::system_error on other errors.
std::optional<std::string> readFileIfExists(const std::filesystem::path& path);

// Creates the folder and its parents; `mode` applies to folders it creates (0700 for private ones).
void createDirectories(const std::filesystem::path& path, mode_t mode = 0755);

}  // namespace zarn
