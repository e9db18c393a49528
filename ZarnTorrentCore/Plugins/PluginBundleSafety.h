#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::PluginBundleSafety {

// The steps that take an untrusted plug-in package apart. Each throws
// PluginSDKError with the text the user sees; nothing is ever written outside the
// destination it is given, and no link is followed while writing.

inline constexpr std::size_t kMaxItems = 200;
inline constexpr std::uint64_t kMaxBytes = 26'214'400;  // 25 MiB

// The archive's entry names, one per line as a zip lister prints them (a name with
// a line break in it counts as several). Throws unsafeArchive "Invalid or corrupted
// zip/.zarnplugin archive." when the archive cannot be read.
std::vector<std::string> listArchiveEntries(const std::filesystem::path& archive);
// Refuses more than 200 entries, absolute, home-relative, backslash or NUL names,
// ".." components and link entries, before anything is unpacked.
void preflightValidateZipEntries(const std::filesystem::path& archive);
// Unpacks into `destination` (which must exist) under the same limits, counted on
// what is written: a bomb stops at 25 MiB + 1 byte.
void extractZipSafely(const std::filesystem::path& archive, const std::filesystem::path& destination);
// Copies a folder tree to `destination` (which must not exist): regular files and
// folders only, a link anywhere refused, at most 200 items and 25 MiB.
std::filesystem::path copyDirectorySafely(const std::filesystem::path& source, const std::filesystem::path& destination);
// The folder holding "plugin.json": `folder` itself, or its one visible entry
// other than "__MACOSX".
std::filesystem::path locatePluginRoot(const std::filesystem::path& folder);
// The last look before a staged tree is trusted: no links, nothing outside the
// root, at most 200 items and 25 MiB of regular files.
void verifyBundleTreeSafety(const std::filesystem::path& root);

// True when one listed entry is "plugin.json" (any letter case) at the top or one
// folder down (not under "__MACOSX").
bool listsPluginManifest(const std::vector<std::string>& entries);

// Writes a standard zip of `folder` with the folder itself as the top entry:
// regular files and folders only, nothing followed through a link. Returns false
// when the folder cannot be read or the archive not written; throws SharedLibraryError,
// writing nothing, when libarchive cannot be loaded.
bool writeFolderArchive(const std::filesystem::path& folder, const std::filesystem::path& archive);

}  // namespace zarn::PluginBundleSafety
