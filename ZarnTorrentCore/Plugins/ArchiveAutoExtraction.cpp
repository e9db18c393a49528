/*
 * Unpacks the archives among a finished torrent's files, each into a new folder beside it, and
 * offers the audit, listing and zip unpacking as separate calls. A candidate is opened once
 * without following links, and that one descriptor serves two passes: the first reads the headers
 * and may refuse the archive, the second writes the entries and checks each one again. Folders and
 * files are reached through directory descriptors instead of full paths. Running into a limit or
 * an unsafe entry removes the new folder, while an ordinary failure leaves it in place.
 */
#include "ZarnTorrentCore/Plugins/ArchiveAutoExtraction.h"

#include "ZarnKit/System/ArchiveLibrary.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <array>
#include <cerrno>
#include <functional>

#include "ZarnKit/Foundation/FileDescriptor.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Logging/ZarnAppLogger.h"
#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnTorrentCore/Metadata/TorrentMetainfo.h"
#include "ZarnTorrentCore/Plugins/NoFollowTree.h"

namespace zarn::PluginExecutors {

namespace fs = std::filesystem;
using namespace NoFollowTree;

namespace {

// supportedArchiveSuffixList prints the endings in this order. An ending added here also needs a
// branch in familyOf, or its archives are picked up and then refused as unsupported.
constexpr std::array<std::string_view, 8> kSupportedSuffixes = {".zip",    ".tar",     ".tgz",    ".tar.gz",
                                                                ".tar.bz2", ".tar.xz", ".7z",     ".rar"};
// Path extension and stem see only the last dot, ".gz" in "a.tar.gz", so these endings have to be
// matched against the whole name.
constexpr std::array<std::string_view, 3> kCompoundSuffixes = {".tar.gz", ".tar.bz2", ".tar.xz"};

// The family picks the formats a reader accepts and the wording of refusals. RAR shares sevenZip,
// so its messages take their name from the file's extension.
enum class Family { zip, tar, sevenZip, unsupported };

Family familyOf(const fs::path& archive) {
  auto ext = asciiLowercased(archive.extension().string());
  auto name = asciiLowercased(archive.filename().string());
  if (ext == ".zip") return Family::zip;
  if (ext == ".tar" || ext == ".tgz") return Family::tar;
  for (auto suffix : kCompoundSuffixes) {
    if (name.ends_with(suffix)) return Family::tar;
  }
  if (ext == ".7z" || ext == ".rar") return Family::sevenZip;
  return Family::unsupported;
}

// "7Z" or "RAR": how the reasons of the 7-Zip family name the archive.
std::string upperExtension(const fs::path& archive) {
  auto ext = archive.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  return asciiUppercased(ext);
}

struct Reasons {
  std::string uninspectable, traversal, link;
};

Reasons reasonsFor(Family family, const fs::path& archive) {
  switch (family) {
    case Family::zip:
      return {"Unable to inspect ZIP entries", "ZIP contains unsafe path traversal entry", "ZIP contains symlink entry"};
    case Family::tar:
      return {"Unable to inspect TAR entries", "TAR contains unsafe path traversal entry",
              "TAR contains symlink or hardlink entry"};
    case Family::sevenZip: {
      auto ext = upperExtension(archive);
      return {"Unable to inspect " + ext + " archive", ext + " contains unsafe path traversal entry",
              ext + " contains link entry"};
    }
    case Family::unsupported: break;
  }
  return {"Unsupported archive tool", "Unsupported archive tool", "Unsupported archive tool"};
}

// Ties the reader to its scope, so the many early returns below need no cleanup of their own.
struct ArchiveDeleter {
  void operator()(archive* a) const { libarchive().read_free(a); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveDeleter>;

// A reader over the open archive file that only speaks the formats of the family,
// with in-process decompressors only (no helper programs).
ArchiveReader openReader(Family family, int fd) {
  // The audit and the extraction read through the same descriptor, and the first pass leaves its
  // offset somewhere in the file. Without the rewind the second reader would start from there.
  if (::lseek(fd, 0, SEEK_SET) != 0) return nullptr;
  ArchiveReader reader(libarchive().read_new());
  if (!reader) return nullptr;
  archive* a = reader.get();
  switch (family) {
    case Family::zip: libarchive().read_support_format_zip(a); break;
    case Family::tar:
      libarchive().read_support_format_tar(a);
      libarchive().read_support_format_gnutar(a);
      libarchive().read_support_filter_gzip(a);
      libarchive().read_support_filter_bzip2(a);
      libarchive().read_support_filter_xz(a);
      break;
    case Family::sevenZip:
      libarchive().read_support_format_7zip(a);
      libarchive().read_support_format_rar(a);
      libarchive().read_support_format_rar5(a);
      break;
    case Family::unsupported: return nullptr;
  }
  // The reader borrows the descriptor and reads it in blocks of 65536 bytes. Freeing the reader
  // does not close it; the caller does.
  if (libarchive().read_open_fd(a, fd, 65536) != ARCHIVE_OK) return nullptr;
  return reader;
}

// libarchive gives a null name when it cannot convert it to the current locale, so the UTF-8 form
// is tried next. With neither, the callers refuse the archive, since a name that cannot be read
// cannot be checked.
std::optional<std::string> entryPath(archive_entry* entry) {
  if (const char* p = libarchive().entry_pathname(entry)) return std::string(p);
  if (const char* p = libarchive().entry_pathname_utf8(entry)) return std::string(p);
  return std::nullopt;
}

// A hard link is not a file type of its own in libarchive and may look like a regular file, so its
// link target is tested separately.
bool isLinkEntry(archive_entry* entry) {
  return libarchive().entry_filetype(entry) == AE_IFLNK || libarchive().entry_hardlink(entry) != nullptr;
}

// Judges the text of a path alone, without touching the disk. Outer whitespace is trimmed first,
// so " /etc/x" is refused like "/etc/x". Backslashes count as separators, which makes "a\..\b"
// climb too, and a colon as second character is taken as a drive. Only a whole ".." component is
// refused: "a..b" passes.
bool isSafeEntryPath(const std::string& entry) {
  auto trimmed = trimWhitespaceAndNewlines(entry);
  if (trimmed.empty()) return true;
  if (trimmed.find('\0') != std::string::npos || trimmed.front() == '/' || trimmed.front() == '\\') return false;
  if (trimmed.size() >= 2 && trimmed[1] == ':') return false;
  std::replace(trimmed.begin(), trimmed.end(), '\\', '/');
  std::size_t start = 0;
  while (true) {
    auto slash = trimmed.find('/', start);
    auto piece = std::string_view(trimmed).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (piece == "..") return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

// Reads every header before it decides, so a bad entry at the end still stops the archive before
// anything is written. If an archive has both faults, the path reason is the one reported.
std::optional<std::string> auditOpenArchive(Family family, const fs::path& archive, int fd) {
  const auto reasons = reasonsFor(family, archive);
  // This must stay ahead of any use of fd: auditArchiveSafety passes the descriptor on unchecked
  // for an unsupported family.
  if (family == Family::unsupported) return reasons.uninspectable;
  auto reader = openReader(family, fd);
  if (!reader) return reasons.uninspectable;
  std::vector<std::string> paths;
  bool hasLink = false;
  archive_entry* entry = nullptr;
  while (true) {
    int rc = libarchive().read_next_header(reader.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    // Warnings are let through; only codes below ARCHIVE_WARN, which are failures, end the pass.
    // The other header loops use the same test.
    if (rc < ARCHIVE_WARN) return reasons.uninspectable;
    auto path = entryPath(entry);
    if (!path) return reasons.uninspectable;
    paths.push_back(std::move(*path));
    hasLink = hasLink || isLinkEntry(entry);
  }
  if (!validateArchiveEntryPaths(paths)) return reasons.traversal;
  if (hasLink) return reasons.link;
  return std::nullopt;
}

// Walks the tree through directory descriptors and removes links that resolve outside the root. A
// link that cannot be resolved because of an error is removed as well. dirPath is needed only to
// resolve link targets.
void purgeAt(int dirfd, const fs::path& dirPath, const std::string& rootPath, const std::string& rootPrefix,
             ZarnAppLogger& logger) {
  for (const auto& entry : listEntries(dirfd)) {
    if (entry.isLink) {
      std::error_code ec;
      auto resolved = fs::weakly_canonical(dirPath / entry.name, ec).string();
      if (!ec && (resolved == rootPath || resolved.starts_with(rootPrefix))) continue;
      ::unlinkat(dirfd, entry.name.c_str(), 0);
      logger.warn("Auto-Unarchive purged escaping symlink: " + entry.name, "security");
    } else if (entry.isDirectory) {
      // Opening without following links means that a folder swapped for a link after the listing
      // is not entered.
      auto child = openNoFollow(dirfd, entry.name.c_str(), O_RDONLY | O_DIRECTORY);
      if (child) purgeAt(child.get(), dirPath / entry.name, rootPath, rootPrefix, logger);
    }
  }
}

void purgeOpenFolder(int dirfd, const fs::path& folder, ZarnAppLogger& logger) {
  std::error_code ec;
  // Resolved link targets are canonical, so the root must be too, or links that stay inside would
  // look like escapes. If the root cannot be resolved, nothing is removed.
  auto root = fs::canonical(folder, ec);
  if (ec) return;
  auto rootPath = root.lexically_normal().string();
  // The closing slash keeps siblings apart: "/d/x_extracted 2/f" starts with "/d/x_extracted" but
  // not with "/d/x_extracted/".
  auto rootPrefix = rootPath.ends_with('/') ? rootPath : rootPath + "/";
  purgeAt(dirfd, root, rootPath, rootPrefix, logger);
}

using Outcome = ExtractionOutcome;

ExtractionRun finished(Outcome outcome, std::string detail, std::string entry = {}) {
  return {outcome, std::move(detail), std::move(entry)};
}

// Writes one archive into the open destination folder. Every entry is checked
// again as it is written; only plain folders and regular files are made, each
// reached from the destination without following links.
ExtractionRun extractInto(Family family, int archiveFd, int destFd, std::uint64_t byteLimit, std::uint64_t maxEntries,
                          std::chrono::seconds timeout) {
  // A steady clock is not moved by changes to the system time. The deadline is tested once per
  // entry and once per data block.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto reader = openReader(family, archiveFd);
  if (!reader) return finished(Outcome::failed, "cannot read archive");
  std::uint64_t written = 0;
  std::uint64_t entries = 0;
  // The folders that entries' paths make are bounded like the entries: one entry of
  // 25,000 levels would otherwise make 25,000 folders.
  std::set<std::string> folders;
  // Marks trouble with a single entry; the loop goes on to the next one, and the run is reported
  // as failed at the end. Trouble with the archive or a limit returns at once.
  bool failed = false;
  archive_entry* entry = nullptr;
  while (true) {
    int rc = libarchive().read_next_header(reader.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return finished(Outcome::failed, "read error");
    if (std::chrono::steady_clock::now() > deadline) return finished(Outcome::failed, "timed out");
    // Counted before the type is looked at, so entries that are skipped further down use up the
    // allowance too.
    if (++entries > maxEntries) {
      return finished(Outcome::tooManyEntries, "more than " + std::to_string(maxEntries) + " entries");
    }
    auto path = entryPath(entry);
    if (!path || !isSafeEntryPath(*path)) {
      return finished(Outcome::unsafePath, "unsafe path traversal entry", path.value_or(""));
    }
    if (isLinkEntry(entry)) return finished(Outcome::linkEntry, "link entry", *path);
    const auto type = libarchive().entry_filetype(entry);
    if (type != AE_IFDIR && type != AE_IFREG) continue;  // devices, pipes and sockets are never made

    fs::path relative(*path);
    {
      // For the file "a/b/c.txt" the set gains "a/" and "a/b/"; a folder entry adds itself as
      // well. Shared parents count once because the set holds whole prefixes. The depth test runs
      // before the insert, so one path adds at most kMaxEntryDepth strings.
      std::size_t depth = 0;
      std::string folder;
      const auto parentFolders = type == AE_IFDIR ? relative : relative.parent_path();
      for (const auto& part : parentFolders) {
        const auto name = part.string();
        if (name.empty() || name == "." || name == "/") continue;
        if (++depth > kMaxEntryDepth) {
          return finished(Outcome::tooManyEntries, "nested more than " + std::to_string(kMaxEntryDepth) + " levels");
        }
        folder += name + "/";
        folders.insert(folder);
      }
      // Tested before any folder of this entry is made. Folders and entries are counted apart,
      // each against maxEntries.
      if (folders.size() > maxEntries) {
        return finished(Outcome::tooManyEntries, "more than " + std::to_string(maxEntries) + " entries");
      }
    }
    const mode_t mode = libarchive().entry_perm(entry) & 0777;  // no setuid, setgid or sticky bit
    if (type == AE_IFDIR) {
      // The folder's mode always gets the owner's bits, because later entries may have to be
      // written into it: 0555 becomes 0755.
      auto dir = openDirectoryBeneath(destFd, relative, true);
      if (!dir) {
        failed = true;
        continue;
      }
      ::fchmod(dir.get(), mode | 0700);
      continue;
    }
    auto name = relative.filename().string();
    auto parent = openDirectoryBeneath(destFd, relative.parent_path(), true);
    if (name.empty() || name == "." || !parent) {
      failed = true;
      continue;
    }
    // O_EXCL makes the open create a new file or fail, so nothing already there is written
    // through. The file stays private at 0600 until its contents are complete and the archive's
    // mode is set.
    auto file = openNoFollow(parent.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    // An archive may name the same path twice, and the later entry wins. The old file is unlinked
    // and a new one made, but only if it is a regular file; a folder of that name stays and the
    // entry fails. The bytes of the replaced file remain counted in written.
    if (!file && errno == EEXIST) {
      struct stat st {};
      if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
          ::unlinkat(parent.get(), name.c_str(), 0) == 0) {
        file = openNoFollow(parent.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      }
    }
    if (!file) {
      failed = true;
      continue;
    }
    // A file counts with its whole extent: holes of a sparse entry count too.
    const std::uint64_t before = written;
    std::uint64_t extent = 0;
    // Takes the furthest end seen in this file, not the sum of its blocks. With 1000 bytes from
    // earlier files, a block of 512 at offset 4096 gives an extent of 4608 and a total of 5608.
    auto grow = [&](std::uint64_t end) {
      extent = std::max(extent, end);
      written = before + extent;
      return written <= byteLimit;
    };
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    while (true) {
      int drc = libarchive().read_data_block(reader.get(), &block, &size, &offset);
      if (drc == ARCHIVE_EOF) break;
      if (drc < ARCHIVE_WARN || offset < 0) return finished(Outcome::failed, "read error");
      // The block is charged before it is written, so a block that would pass the limit never
      // reaches the disk.
      if (!grow(static_cast<std::uint64_t>(offset) + size)) {
        return finished(Outcome::tooManyBytes, "more than " + std::to_string(byteLimit) + " bytes");
      }
      if (std::chrono::steady_clock::now() > deadline) return finished(Outcome::failed, "timed out");
      auto* bytes = static_cast<const char*>(block);
      std::size_t done = 0;
      while (done < size) {
        // pwrite may take only part of the block, so the loop moves on by what was written. Zero
        // counts as an error, as it would otherwise loop forever. Gaps between block offsets are
        // left as holes.
        auto n = ::pwrite(file.get(), bytes + done, size - done, offset + static_cast<la_int64_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return finished(Outcome::failed, "write error");
        done += static_cast<std::size_t>(n);
      }
    }
    // A sparse tail leaves no block behind: the size still has to match.
    if (libarchive().entry_size_is_set(entry) && libarchive().entry_size(entry) >= 0) {
      // The declared size is charged before the file is extended. If the last block ends at 4096
      // and the entry declares 1 MiB, the whole 1 MiB counts.
      if (!grow(static_cast<std::uint64_t>(libarchive().entry_size(entry)))) {
        return finished(Outcome::tooManyBytes, "more than " + std::to_string(byteLimit) + " bytes");
      }
      if (::ftruncate(file.get(), libarchive().entry_size(entry)) != 0) failed = true;
    }
    ::fchmod(file.get(), mode);
    if (libarchive().entry_mtime_is_set(entry)) {
      // Set after the last write, which would otherwise replace the time again. UTIME_OMIT leaves
      // the access time alone.
      struct timespec times[2] = {{0, UTIME_OMIT},
                                  {libarchive().entry_mtime(entry), libarchive().entry_mtime_nsec(entry)}};
      ::futimens(file.get(), times);
    }
    // Some file systems report a failed write only on close, so its result counts towards the
    // outcome.
    if (file.close() != 0) failed = true;
  }
  return failed ? finished(Outcome::failed, "some entries could not be written") : ExtractionRun{};
}

// Takes one archive through audit, new folder, byte limit, extraction and the final link sweep.
// Each refusal is logged and returns, so the caller can go on with the next archive.
void extractCandidate(int baseFd, const fs::path& base, const fs::path& archive, bool deleteAfterExtract,
                      ZarnAppLogger& logger, const ExtractionLimits& limits) {
  const auto archiveName = archive.filename().string();
  try {
    // Called here only so that a library that cannot be loaded shows up before any work starts and
    // is logged as a skip.
    libarchive();
  } catch (const SharedLibraryError& e) {
    logger.warn("Auto-Unarchive skipped '" + archiveName + "': " + e.what(), "plugin");
    return;
  }
  const auto family = familyOf(archive);
  auto relativeFolder = archive.parent_path().lexically_relative(base);
  auto parent = openDirectoryBeneath(baseFd, relativeFolder, false);
  // From here on the archive is used through this descriptor, so the audit and the extraction see
  // the same file even if the name is pointed elsewhere in between.
  auto archiveFd = parent ? openNoFollow(parent.get(), archiveName.c_str(), O_RDONLY) : FileDescriptor();
  struct stat st {};
  std::optional<std::string> reason;
  if (!archiveFd || ::fstat(archiveFd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    reason = reasonsFor(family, archive).uninspectable;
  } else {
    reason = auditOpenArchive(family, archive, archiveFd.get());
  }
  if (reason) {
    logger.warn("Auto-Unarchive blocked unsafe archive '" + archiveName + "': " + *reason, "security");
    return;
  }

  // A folder of that name already there is the user's: the archive goes into a fresh
  // one beside it ("x_extracted 2", …), and only a folder made here is written to or removed.
  const auto plainName = extractedFolderName(archive);
  std::string destName;
  // mkdirat fails with EEXIST for anything of that name, a link included, so success means the
  // folder is new. Any other error would likely repeat for each name, so it ends the search.
  for (int n = 1; n <= 1000 && destName.empty(); ++n) {
    const auto name = n == 1 ? plainName : plainName + " " + std::to_string(n);
    if (::mkdirat(parent.get(), name.c_str(), 0755) == 0) destName = name;
    else if (errno != EEXIST) break;
  }
  auto dest =
      destName.empty() ? FileDescriptor() : openNoFollow(parent.get(), destName.c_str(), O_RDONLY | O_DIRECTORY);
  if (!dest) {
    logger.warn("Auto-Unarchive skipped '" + archiveName + "': no new folder could be made for it", "security");
    return;
  }
  struct statvfs vfs {};
  // If the free space cannot be read it counts as 0. The limit is then 0 too, and the first byte
  // of data stops the run.
  std::uint64_t freeBytes = ::fstatvfs(dest.get(), &vfs) == 0 ? std::uint64_t(vfs.f_bavail) * vfs.f_frsize : 0;
  const auto byteLimit = extractionByteLimit(static_cast<std::uint64_t>(st.st_size), freeBytes, limits);
  auto run = extractInto(family, archiveFd.get(), dest.get(), byteLimit, limits.maxEntries, limits.timeout);
  // These outcomes mean a limit was passed or an entry was refused, so the whole folder goes. A
  // plain failure, such as a timeout or a write error, keeps what was written.
  if (run.outcome != Outcome::extracted && run.outcome != Outcome::failed) {
    dest.reset();
    removeTreeAt(parent.get(), destName);
    logger.warn("Auto-Unarchive stopped '" + archiveName + "' (" + run.detail + ") and removed " + destName,
                "security");
    return;
  }
  // Runs after a failed extraction as well, since that folder stays on disk.
  purgeOpenFolder(dest.get(), archive.parent_path() / destName, logger);
  if (run.outcome != Outcome::extracted) return;
  logger.info("Auto-Unarchive extracted " + archiveName + " -> " + destName, "plugin");
  // Reached only when every step succeeded, so a partly unpacked archive is kept.
  if (deleteAfterExtract) ::unlinkat(parent.get(), archiveName.c_str(), 0);
}

}  // namespace

// With the default limits, a 1 MiB archive scales to 100 MiB and is raised to the 1 GiB minimum.
// With 1.5 GiB free, the reserve leaves 0.5 GiB, and that smaller figure is the result. Free space
// at or below the reserve gives 0.
std::uint64_t extractionByteLimit(std::uint64_t archiveBytes, std::uint64_t freeBytes, const ExtractionLimits& limits) {
  // Dividing first shows whether the product would overflow, in which case it is held at the
  // maximum. The lower bound of 1 avoids a division by zero.
  std::uint64_t scaled = archiveBytes > UINT64_MAX / std::max<std::uint64_t>(limits.bytesPerArchiveByte, 1)
                             ? UINT64_MAX
                             : archiveBytes * limits.bytesPerArchiveByte;
  std::uint64_t allowance = std::max(scaled, limits.minimumByteAllowance);
  std::uint64_t room = freeBytes > limits.freeSpaceReserve ? freeBytes - limits.freeSpaceReserve : 0;
  return std::min(allowance, room);
}

bool isSupportedArchive(const fs::path& archive) {
  auto name = asciiLowercased(archive.filename().string());
  return std::any_of(kSupportedSuffixes.begin(), kSupportedSuffixes.end(),
                     [&](std::string_view suffix) { return name.ends_with(suffix); });
}

std::string supportedArchiveSuffixList() {
  std::string list;
  for (auto suffix : kSupportedSuffixes) list += (list.empty() ? "" : ", ") + std::string(suffix);
  return list;
}

// The form for callers that have only a path. A link as the last component is not followed, so it
// is reported as uninspectable, as is anything but a regular file.
std::optional<std::string> auditArchiveSafety(const fs::path& archive) {
  const auto family = familyOf(archive);
  FileDescriptor fd(::open(archive.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (family != Family::unsupported && (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
    return reasonsFor(family, archive).uninspectable;
  }
  return auditOpenArchive(family, archive, fd.get());
}

// An empty list passes.
bool validateArchiveEntryPaths(const std::vector<std::string>& entries) {
  return std::all_of(entries.begin(), entries.end(), isSafeEntryPath);
}

bool isUnixSymlinkModeLine(std::string_view line) {
  // The mode column is the type letter and nine permission characters, so a line needs at least
  // ten. "lost+found" also starts with an l but fails on its "o".
  if (line.size() <= 9 || line.front() != 'l') return false;
  return line.substr(1, 9).find_first_not_of("-rwxstST") == std::string_view::npos;
}

std::string extractedFolderName(const fs::path& archive) {
  auto name = archive.filename().string();
  auto lower = asciiLowercased(name);
  for (auto suffix : kCompoundSuffixes) {
    // The lowered copy is only for matching; the cut is made in the original name, so its letter
    // case survives. Without this step "a.tar.xz" would become "a.tar_extracted".
    if (lower.ends_with(suffix)) return name.substr(0, name.size() - suffix.size()) + "_extracted";
  }
  return archive.filename().stem().string() + "_extracted";
}

void purgeEscapingSymlinks(const fs::path& folder, ZarnAppLogger& logger) {
  // The folder itself may be given as a link, which is followed here; the sweep then compares
  // against its canonical path.
  auto dir = FileDescriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) purgeOpenFolder(dir.get(), folder, logger);
}

// Settles the base folder, refuses a torrent name that leads out of it, picks the candidates and
// unpacks them one by one.
void autoExtractArchivesBlocking(const fs::path& in, const std::string& torrentName,
                                 const std::vector<fs::path>& torrentFiles, bool deleteAfterExtract,
                                 ZarnAppLogger& logger, const ExtractionLimits& limits) {
  std::string safeName;
  try {
    safeName = TorrentMetainfo::sanitizePathComponent(torrentName);
  } catch (const std::exception&) {
    safeName = torrentName;
  }
  // Appending an empty part and taking the parent drops a trailing slash, so "/dl" and "/dl/" both
  // give "/dl".
  const auto base = (in / "").lexically_normal().parent_path();
  const auto target = (base / safeName).lexically_normal();
  auto basePrefix = base.string();
  if (!basePrefix.ends_with('/')) basePrefix += '/';
  // Under "/dl", the name "../x" normalises to "/x" and lacks the prefix, while "." gives "/dl/"
  // itself; both are refused. The target serves only this test, and the files below are held
  // against the base.
  if (!target.string().starts_with(basePrefix) || target.string() == basePrefix) {
    logger.warn("Auto-Unarchive skipped unsafe torrent path '" + torrentName + "'", "security");
    return;
  }

  // Only the torrent's own archives: its folder may be one the user already had, with
  // archives of the user's in it.
  std::vector<fs::path> candidates;
  for (const auto& file : torrentFiles) {
    const auto normal = file.lexically_normal();
    // Normalising comes before the prefix test, so "/dl/a/../../x.zip" is seen as "/x.zip" and
    // dropped. This works on the text alone; links are dealt with when the archive is opened.
    if (normal.string().starts_with(basePrefix) && isSupportedArchive(normal)) candidates.push_back(normal);
  }
  if (candidates.empty()) return;

  FileDescriptor baseFd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!baseFd) return;
  for (const auto& archive : candidates) {
    extractCandidate(baseFd.get(), base, archive, deleteAfterExtract, logger, limits);
  }
}

// Only lists: unsafe paths and links are returned for the caller to judge, and repeated names are
// kept. An error midway discards the entries read so far.
std::optional<std::vector<ArchiveEntryInfo>> listZipEntries(int archiveFd) {
  auto reader = openReader(Family::zip, archiveFd);
  if (!reader) return std::nullopt;
  std::vector<ArchiveEntryInfo> entries;
  archive_entry* entry = nullptr;
  while (true) {
    int rc = libarchive().read_next_header(reader.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return std::nullopt;
    auto path = entryPath(entry);
    if (!path) return std::nullopt;
    entries.push_back({std::move(*path), isLinkEntry(entry)});
  }
  return entries;
}

// No audit pass runs first, so entries ahead of a refused one may already be on disk when this
// returns.
ExtractionRun extractZipInto(int archiveFd, int destFd, std::uint64_t maxBytes, std::uint64_t maxEntries,
                             std::chrono::seconds timeout) {
  return extractInto(Family::zip, archiveFd, destFd, maxBytes, maxEntries, timeout);
}

Task<void> autoExtractArchives(fs::path in, std::string torrentName, std::vector<fs::path> torrentFiles,
                               bool deleteAfterExtract, std::shared_ptr<ZarnAppLogger> logger,
                               ExtractionLimits limits) {
  // The closure owns copies of all it needs, and its shared pointer keeps the logger alive while
  // the work runs on the blocking pool.
  auto work = [in = std::move(in), name = std::move(torrentName), files = std::move(torrentFiles), deleteAfterExtract,
               logger, limits] { autoExtractArchivesBlocking(in, name, files, deleteAfterExtract, *logger, limits); };
  co_await runBlocking(std::move(work));
}

}  // namespace zarn::PluginExecutors
