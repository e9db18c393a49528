#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZarnKit/Runtime/Task.h"

namespace zarn {

class ZarnAppLogger;

namespace PluginExecutors {

// Deeper entry paths stop an extraction as too many entries would.
inline constexpr std::size_t kMaxEntryDepth = 64;

// How far one extraction may go before it is stopped and its folder removed.
struct ExtractionLimits {
  // Written bytes may reach this many times the archive's size, but at least
  // `minimumByteAllowance`, and never more than the free space less `freeSpaceReserve`.
  std::uint64_t bytesPerArchiveByte = 100;
  std::uint64_t minimumByteAllowance = std::uint64_t{1} << 30;
  std::uint64_t freeSpaceReserve = std::uint64_t{1} << 30;
  std::uint64_t maxEntries = 100'000;
  // A run past this counts as a failed extraction (not a security stop).
  std::chrono::seconds timeout{120};
};

// The byte allowance of one extraction.
std::uint64_t extractionByteLimit(std::uint64_t archiveBytes, std::uint64_t freeBytes, const ExtractionLimits& limits);

// True for names ending (in any letter case) .zip, .tar, .tgz, .tar.gz, .tar.bz2, .tar.xz, .7z or .rar.
bool isSupportedArchive(const std::filesystem::path& archive);
// Those endings as the plug-in's test names them: ".zip, .tar, …, .rar". All of them
// extract in-process, with no helper program installed.
std::string supportedArchiveSuffixList();
// Nothing when the archive may be extracted, else the reason it may not.
std::optional<std::string> auditArchiveSafety(const std::filesystem::path& archive);
// True when no entry is absolute, names a drive, holds a NUL or climbs with "..".
bool validateArchiveEntryPaths(const std::vector<std::string>& entries);
// A long-listing line whose mode column says symbolic link ("lrwxr-xr-x …").
bool isUnixSymlinkModeLine(std::string_view line);
// "Show.S01.tar.gz" → "Show.S01_extracted", "Data.ZIP" → "Data_extracted".
std::string extractedFolderName(const std::filesystem::path& archive);
// Deletes the symbolic links under `folder` whose target lies outside it.
void purgeEscapingSymlinks(const std::filesystem::path& folder, ZarnAppLogger& logger);

// One entry of a zip as the unpacker sees it (central directory order).
struct ArchiveEntryInfo {
  std::string path;
  bool isLink = false;  // symbolic or hard link
};
// The entries of the open zip; nothing when it cannot be read to its end.
std::optional<std::vector<ArchiveEntryInfo>> listZipEntries(int archiveFd);

enum class ExtractionOutcome { extracted, failed, unsafePath, linkEntry, tooManyEntries, tooManyBytes };
struct ExtractionRun {
  ExtractionOutcome outcome = ExtractionOutcome::extracted;
  std::string detail;
  std::string entry;  // the refused entry's path, for unsafePath and linkEntry
};
// Unpacks the open zip into the open folder: plain folders and regular files only,
// each reached without following a link. Stops at the first unsafe or link entry,
// after `maxEntries` entries or as many folders made by their paths, at a path
// deeper than kMaxEntryDepth, or once more than `maxBytes` would be written (a
// file's whole extent counts); what was written stays for the caller to remove.
ExtractionRun extractZipInto(int archiveFd, int destFd, std::uint64_t maxBytes, std::uint64_t maxEntries,
                             std::chrono::seconds timeout);

// Extracts the archives among `torrentFiles` (the files a finished download holds
// verified data in, under `in`) next to themselves, each into a folder made for it;
// nothing else in the folder is read, written or deleted. Outcomes go to the log
// only. The blocking form runs on the calling thread.
void autoExtractArchivesBlocking(const std::filesystem::path& in, const std::string& torrentName,
                                 const std::vector<std::filesystem::path>& torrentFiles, bool deleteAfterExtract,
                                 ZarnAppLogger& logger, const ExtractionLimits& limits = {});
Task<void> autoExtractArchives(std::filesystem::path in, std::string torrentName,
                               std::vector<std::filesystem::path> torrentFiles, bool deleteAfterExtract,
                               std::shared_ptr<ZarnAppLogger> logger, ExtractionLimits limits = {});

}  // namespace PluginExecutors
}  // namespace zarn
