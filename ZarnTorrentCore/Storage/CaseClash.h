#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zarn {

// Two of one torrent's files whose names differ only by case (or a file and a folder
// named so) are one file in a folder that does not tell case apart (FAT, exFAT, a
// case-folding folder): both would verify their pieces while the disk keeps the bytes
// of only one. Whether the folder tells case apart is asked of the folder itself, and
// only when the names hold such a pair. Blocking: it looks at the disk, so it runs on
// the pool.
struct CaseClash {
  std::filesystem::path file;   // the later of the two
  std::filesystem::path other;  // the earlier one, file or folder, it would land on
};

// The first of `paths` (one torrent's files, in order) that lands on an earlier one or
// on one's folder in the folder where they are saved; none when clear.
[[nodiscard]] std::optional<CaseClash> firstCaseClash(const std::vector<std::filesystem::path>& paths);

// Whether names that differ only by case open one file in `folder` (its deepest existing
// folder when it does not exist yet, where it would be made). It reads the names already
// there, and when none will do, makes and removes a probe file of its own. False where
// neither can be done (nothing can be written there either).
[[nodiscard]] bool foldsCase(const std::filesystem::path& folder);

// What the user reads of a clash.
[[nodiscard]] std::string describeCaseClash(const CaseClash& clash);

}  // namespace zarn
