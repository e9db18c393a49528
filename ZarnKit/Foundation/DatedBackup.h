#pragma once

#include <filesystem>

namespace zarn {

// Keeps a damaged state file as "<name>.backup-<UTC stamp>[-n]" beside it before a
// save replaces it: a copy, or a move when it cannot be copied. Returns the backup's
// path; throws std::system_error when neither worked.
std::filesystem::path keepDatedBackup(const std::filesystem::path& file);

}  // namespace zarn
