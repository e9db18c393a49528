#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zarn {

// Writes `data` so that readers see either the old file or the whole new one:
// temporary file in the same folder, fsync, rename, fsync of the folder. The
// temporary file is removed on every error path. `mode` (e.g. 0600 for files that
// hold secrets) is applied before any byte is written. `temporaryName`, when given,
// names the temporary file in the folder (created anew, never an existing file).
// Throws std::system_error.
void writeFileAtomically(const std::filesystem::path& path, std::string_view data,
                         std::optional<mode_t> mode = std::nullopt, std::string_view temporaryName = {});

// Whether a link named as the file itself is followed: state and config files are
// read as they are (a link there is refused), a file the user picked may be a link.
enum class FileLinks { refuse, follow };

// Reads a whole regular file of at most `maxBytes`; nullopt when it does not exist.
// Opened without blocking, so a pipe or device put in the file's place (a FIFO, a
// link to /dev/zero) is refused at once instead of hanging or reading without end.
// Throws std::system_error on other errors: ELOOP for a refused link, EINVAL for
// anything but a regular file, EFBIG past `maxBytes`.
std::optional<std::string> readFileIfExists(const std::filesystem::path& path, std::size_t maxBytes,
                                            FileLinks links = FileLinks::refuse);

// Hands the bytes of a regular file of at most `maxBytes` to `take` in small chunks,
// opened as readFileIfExists opens it: a large file is checked without being held whole.
// False when it does not exist; throws as readFileIfExists does.
bool readFileInChunks(const std::filesystem::path& path, std::size_t maxBytes,
                      const std::function<void(std::string_view)>& take, FileLinks links = FileLinks::refuse);

// Creates the folder and its parents; `mode` applies to folders it creates (0700 for private ones).
void createDirectories(const std::filesystem::path& path, mode_t mode = 0755);

}  // namespace zarn
