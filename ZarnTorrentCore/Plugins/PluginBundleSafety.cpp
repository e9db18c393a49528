/*
 * Carries a plug-in package through its checks: the archive's names are listed and judged, the
 * content is unpacked or a folder copied, the folder with the manifest is found, and the resulting
 * tree is inspected. These steps do not call one another and each opens its path afresh, so
 * extraction, copying and the final inspection each apply the item and byte limits themselves.
 * Refusals come from shared error builders, which keeps the wording equal between steps. In the
 * other direction, a folder is packed into a zip by a recursive walk much like the copy.
 */
#include "ZarnTorrentCore/Plugins/PluginBundleSafety.h"

#include "ZarnKit/System/ArchiveLibrary.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>

#include "ZarnKit/Foundation/Crypto.h"
#include "ZarnKit/Foundation/FileDescriptor.h"
#include "ZarnKit/Foundation/TextViews.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnTorrentCore/Plugins/ArchiveAutoExtraction.h"
#include "ZarnTorrentCore/Plugins/NoFollowTree.h"
#include "ZarnTorrentCore/Plugins/PluginSDKError.h"

namespace zarn::PluginBundleSafety {

namespace fs = std::filesystem;
using namespace NoFollowTree;

namespace {

constexpr std::chrono::seconds kUnpackTimeout{120};

// Reads errno, so it has to follow the failed call before anything else can change it.
[[noreturn]] void throwErrno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

PluginSDKError invalidArchive() { return PluginSDKError::unsafeArchive("Invalid or corrupted zip/.zarnplugin archive."); }
PluginSDKError tooManyItems() {
  return PluginSDKError::unsafeArchive("Plugin bundle exceeds " + std::to_string(kMaxItems) + " files.");
}
PluginSDKError tooManyBytes() { return PluginSDKError::unsafeArchive("Plugin bundle exceeds 25 MiB safety limit."); }
PluginSDKError linkRefused(const std::string& name) {
  return PluginSDKError::unsafeArchive("Symbolic links are not permitted inside third-party plugin bundles ('" + name +
                                       "').");
}

// The non-empty components of an entry name split at "/".
std::vector<std::string_view> components(std::string_view entry) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Empty stretches are dropped: "a//b/" gives "a" and "b", and "/" gives nothing. The views point
  // into `entry`, which has to outlive them.
  while (start <= entry.size()) {
    auto slash = entry.find('/', start);
    if (slash == std::string_view::npos) slash = entry.size();
    if (slash > start) parts.push_back(entry.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

std::string lastComponent(std::string_view entry) {
  auto parts = components(entry);
  return parts.empty() ? std::string(entry) : std::string(parts.back());
}

// Returns the refusal instead of throwing it, so extractZipSafely can fall back to a general
// message when the name shows no known problem.
std::optional<PluginSDKError> entryNameProblem(std::string_view entry) {
  if (entry.starts_with('/') || entry.starts_with('~') || entry.find('\\') != std::string_view::npos ||
      entry.find('\0') != std::string_view::npos) {
    return PluginSDKError::unsafeArchive("Disallowed archive entry path: '" + std::string(entry) + "'.");
  }
  auto parts = components(entry);
  // Whole components are compared: "a/../b" is refused, while "a..b" passes.
  if (std::find(parts.begin(), parts.end(), "..") != parts.end()) {
    return PluginSDKError::unsafeArchive("Path traversal ('..') detected in archive entry: '" + std::string(entry) +
                                         "'.");
  }
  return std::nullopt;
}

// The archive, opened as the file it names (a regular file; a pipe in its place does
// not block the open), and its listing.
FileDescriptor openArchive(const fs::path& archive) {
  FileDescriptor fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) throwErrno(archive.string());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) throw invalidArchive();
  return fd;
}

std::vector<PluginExecutors::ArchiveEntryInfo> readListing(int fd) {
  auto entries = PluginExecutors::listZipEntries(fd);
  if (!entries) throw invalidArchive();
  return std::move(*entries);
}

// Copies one folder level and calls itself for each subfolder. `items` and `bytes` are shared by
// the whole recursion, so the limits hold for the tree and not for each folder. The sort fixes the
// order, so the same tree is refused at the same entry each time.
void copyTree(int from, int to, std::size_t& items, std::uint64_t& bytes) {
  auto entries = listEntries(from);
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  for (const auto& entry : entries) {
    // Counted before the type is looked at, so entries skipped below count too: the 200th passes,
    // the 201st throws.
    if (++items > kMaxItems) throw tooManyItems();
    if (entry.isLink) throw linkRefused(entry.name);
    if (entry.isDirectory) {
      auto source = openNoFollow(from, entry.name.c_str(), O_RDONLY | O_DIRECTORY);
      if (!source) throwErrno(entry.name);
      if (::mkdirat(to, entry.name.c_str(), 0700) != 0) throwErrno(entry.name);
      auto target = openNoFollow(to, entry.name.c_str(), O_RDONLY | O_DIRECTORY);
      if (!target) throwErrno(entry.name);
      copyTree(source.get(), target.get(), items, bytes);
      struct stat st {};
      // Set after the content, since a folder without write permission could not be filled. The
      // owner bits are kept on, so 0555 becomes 0755, and the mask drops the set-user-ID,
      // set-group-ID and sticky bits.
      if (::fstat(source.get(), &st) == 0) ::fchmod(target.get(), (st.st_mode & 0777) | 0700);
      continue;
    }
    if (!entry.isRegular) continue;  // pipes, sockets and devices are never copied
    auto source = openNoFollow(from, entry.name.c_str(), O_RDONLY | O_NONBLOCK);
    struct stat st {};
    if (!source) throwErrno(entry.name);
    if (::fstat(source.get(), &st) != 0) throwErrno(entry.name);
    // The name may have come to mean something else since it was listed, so the type is checked
    // again on the open file.
    if (!S_ISREG(st.st_mode)) continue;
    auto target = openNoFollow(to, entry.name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!target) throwErrno(entry.name);
    char buffer[65536];
    while (true) {
      auto n = ::read(source.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throwErrno(entry.name);
      if (n == 0) break;
      // Bytes read are counted, not the size from fstat, so a file that grows during the copy
      // still meets the limit, and the block that exceeds it is not written.
      bytes += static_cast<std::uint64_t>(n);
      if (bytes > kMaxBytes) throw tooManyBytes();
      for (ssize_t done = 0; done < n;) {
        auto w = ::write(target.get(), buffer + done, static_cast<std::size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) throwErrno(entry.name);
        done += w;
      }
    }
    ::fchmod(target.get(), st.st_mode & 0777);
    // Some file systems report a failed write only on close.
    if (target.close() != 0) throwErrno(entry.name);
  }
}

// Standard zip writing through libarchive.
struct WriterDeleter {
  void operator()(archive* a) const { libarchive().write_free(a); }
};
struct EntryDeleter {
  void operator()(archive_entry* e) const { libarchive().entry_free(e); }
};

// Writes the header, then for a file exactly `st.st_size` bytes, the size the header has
// announced. A file that grew is cut at that size, and one that shrank makes the pack fail.
bool writeEntry(archive* writer, const std::string& name, const struct stat& st, int fd) {
  std::unique_ptr<archive_entry, EntryDeleter> entry(libarchive().entry_new());
  if (!entry) return false;
  libarchive().entry_set_pathname(entry.get(), name.c_str());
  libarchive().entry_set_filetype(entry.get(), S_ISDIR(st.st_mode) ? AE_IFDIR : AE_IFREG);
  libarchive().entry_set_perm(entry.get(), st.st_mode & 0777);
  libarchive().entry_set_size(entry.get(), S_ISDIR(st.st_mode) ? 0 : st.st_size);
  libarchive().entry_set_mtime(entry.get(), st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  if (libarchive().write_header(writer, entry.get()) != ARCHIVE_OK) return false;
  if (S_ISDIR(st.st_mode)) return true;
  char buffer[65536];
  std::int64_t left = st.st_size;
  while (left > 0) {
    auto n = ::read(fd, buffer, static_cast<std::size_t>(std::min<std::int64_t>(left, sizeof buffer)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // the file shrank while it was packed
    if (libarchive().write_data(writer, buffer, static_cast<std::size_t>(n)) != n) return false;
    left -= n;
  }
  return true;
}

// `prefix` ends in a slash: under "demo/" the folder "lib" becomes "demo/lib/", which is written
// before its content and is the prefix for the next level. Links and special files are left out
// without an error, whereas copyTree throws on a link.
bool packTree(archive* writer, int dirfd, const std::string& prefix) {
  auto entries = listEntries(dirfd);
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  for (const auto& entry : entries) {
    if (entry.isLink || (!entry.isDirectory && !entry.isRegular)) continue;
    const int flags = entry.isDirectory ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_NONBLOCK;
    auto fd = openNoFollow(dirfd, entry.name.c_str(), flags);
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
    const auto name = prefix + entry.name + (S_ISDIR(st.st_mode) ? "/" : "");
    if (!writeEntry(writer, name, st, fd.get())) return false;
    if (S_ISDIR(st.st_mode) && !packTree(writer, fd.get(), name)) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> listArchiveEntries(const fs::path& archive) {
  auto fd = openArchive(archive);
  std::vector<std::string> lines;
  for (const auto& entry : readListing(fd.get())) {
    for (auto line : splitLines(entry.path)) lines.emplace_back(line);
  }
  return lines;
}

void preflightValidateZipEntries(const fs::path& archive) {
  auto fd = openArchive(archive);
  auto listing = readListing(fd.get());
  std::vector<std::pair<std::string, bool>> lines;
  for (const auto& entry : listing) {
    for (auto line : splitLines(entry.path)) lines.emplace_back(std::string(line), entry.isLink);
  }
  if (lines.size() > kMaxItems) {
    throw PluginSDKError::unsafeArchive("Archive contains too many files (" + std::to_string(lines.size()) + " > " +
                                        std::to_string(kMaxItems) + ").");
  }
  for (const auto& [name, isLink] : lines) {
    // The name is judged first, so a link called "../x" is reported as path traversal.
    if (auto problem = entryNameProblem(name)) throw *problem;
    if (isLink) throw linkRefused(lastComponent(name));
  }
}

void extractZipSafely(const fs::path& archive, const fs::path& destination) {
  auto fd = openArchive(archive);
  // A link in the last component of `destination` is refused here; the unpacking is then handed
  // this descriptor and not the path.
  FileDescriptor dest(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dest) throwErrno(destination.string());
  using Outcome = PluginExecutors::ExtractionOutcome;
  // The file at this path may have changed since it was checked, so the limits are passed again
  // for the unpacking itself.
  auto run = PluginExecutors::extractZipInto(fd.get(), dest.get(), kMaxBytes, kMaxItems, kUnpackTimeout);
  switch (run.outcome) {
    case Outcome::extracted: return;
    case Outcome::tooManyEntries: throw tooManyItems();
    case Outcome::tooManyBytes: throw tooManyBytes();
    case Outcome::linkEntry: throw linkRefused(lastComponent(run.entry));
    case Outcome::unsafePath:
      if (auto problem = entryNameProblem(run.entry)) throw *problem;
      throw PluginSDKError::unsafeArchive("Disallowed archive entry path: '" + run.entry + "'.");
    case Outcome::failed: break;
  }
  throw PluginSDKError::installFailed("Could not unpack archive '" + archive.filename().string() + "'.");
}

fs::path copyDirectorySafely(const fs::path& source, const fs::path& destination) {
  FileDescriptor from(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!from) {
    // O_NOFOLLOW with O_DIRECTORY can report a link by either code, and ENOTDIR also stands for a
    // plain file, so the path is looked at again to choose the message.
    if (errno == ELOOP || errno == ENOTDIR) {
      std::error_code ec;
      if (fs::is_symlink(fs::symlink_status(source, ec))) throw linkRefused(source.filename().string());
    }
    throwErrno(source.string());
  }
  // Fails when `destination` exists, so a copy is never mixed with older content. Mode 0700 keeps
  // other users out until the copy is complete. After a throw, the part already copied remains.
  if (::mkdir(destination.c_str(), 0700) != 0) throwErrno(destination.string());
  FileDescriptor to(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!to) throwErrno(destination.string());
  std::size_t items = 0;
  std::uint64_t bytes = 0;
  copyTree(from.get(), to.get(), items, bytes);
  ::fchmod(to.get(), 0755);
  return destination;
}

fs::path locatePluginRoot(const fs::path& folder) {
  std::error_code ec;
  if (fs::exists(folder / "plugin.json", ec)) return folder;
  std::vector<fs::path> visible;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    auto name = it->path().filename().string();
    // A folder holding "demo", ".DS_Store" and "__MACOSX" has one visible entry, "demo"; with a
    // second visible entry the choice would be unclear and the call throws.
    if (name.starts_with('.') || name == "__MACOSX") continue;
    visible.push_back(it->path());
  }
  // A listing that broke off may have missed an entry, so it cannot prove that there is just one.
  if (ec) visible.clear();
  if (visible.size() == 1 && fs::exists(visible.front() / "plugin.json", ec)) return visible.front();
  throw PluginSDKError::invalidManifest("Archive does not contain a top-level plugin.json.");
}

void verifyBundleTreeSafety(const fs::path& root) {
  const auto unable = [] { return PluginSDKError::unsafeArchive("Unable to inspect plugin package contents."); };
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(root, ec))) throw linkRefused(root.filename().string());
  auto canonicalRoot = fs::canonical(root, ec).lexically_normal().string();
  if (ec) throw unable();
  // With the slash, "/plugins/demo/" does not match a path in "/plugins/demo-old".
  if (!canonicalRoot.ends_with('/')) canonicalRoot += '/';
  auto it = fs::recursive_directory_iterator(root, ec);
  if (ec) throw unable();
  std::size_t items = 0;
  std::uint64_t bytes = 0;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) throw unable();
    const auto& path = it->path();
    if (++items > kMaxItems) throw tooManyItems();
    auto status = fs::symlink_status(path);
    const auto name = path.filename().string();
    // Comes before canonical, which would resolve the link and lose sight of it.
    if (fs::is_symlink(status)) throw linkRefused(name);
    auto own = fs::canonical(path).lexically_normal().string();
    if (!own.starts_with(canonicalRoot)) {
      throw PluginSDKError::unsafeArchive("File '" + name + "' escapes plugin directory.");
    }
    if (fs::is_regular_file(status)) {
      std::error_code sizeError;
      auto size = fs::file_size(path, sizeError);
      bytes += sizeError ? 0 : size;
      if (bytes > kMaxBytes) throw tooManyBytes();
    }
  }
  // A failed increment turns the iterator into the end iterator and so leaves the loop; the error
  // has to be read here.
  if (ec) throw unable();
}

bool listsPluginManifest(const std::vector<std::string>& entries) {
  return std::any_of(entries.begin(), entries.end(), [](const std::string& line) {
    // "plugin.json" and "demo/Plugin.JSON" match, "demo/lib/plugin.json" does not.
    auto parts = components(line);
    if (parts.size() == 1) return equalsIgnoringASCIICase(parts[0], "plugin.json");
    return parts.size() == 2 && parts[0] != "__MACOSX" && equalsIgnoringASCIICase(parts[1], "plugin.json");
  });
}

bool writeFolderArchive(const fs::path& folder, const fs::path& target) {
  libarchive();  // a missing library throws its reason before any file is made
  // A path ending in a slash has an empty last part: "/x/demo/" takes "demo" from its parent path.
  // "/" leaves no name and returns false below.
  auto top = folder.filename().empty() ? folder.parent_path().filename() : folder.filename();
  FileDescriptor source(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!source || ::fstat(source.get(), &st) != 0 || top.empty()) return false;
  // Written beside the target under a private name, so a failed pack leaves nothing.
  auto partial = target.parent_path() / ("." + target.filename().string() + "-" + makeUUID() + ".partial");
  FileDescriptor out(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!out) return false;
  bool ok = false;
  {
    // The block frees the writer before the descriptor it writes to is closed.
    std::unique_ptr<archive, WriterDeleter> writer(libarchive().write_new());
    ok = writer && libarchive().write_set_format_zip(writer.get()) == ARCHIVE_OK &&
         libarchive().write_open_fd(writer.get(), out.get()) == ARCHIVE_OK;
    const auto prefix = top.string() + "/";
    ok = ok && writeEntry(writer.get(), prefix, st, source.get()) && packTree(writer.get(), source.get(), prefix);
    // Closing writes the zip's central directory, so its result counts as well; `ok` comes last so
    // that the close also runs after a failure.
    ok = writer && libarchive().write_close(writer.get()) == ARCHIVE_OK && ok;
  }
  ok = out.close() == 0 && ok;
  // Both names are in one folder, so the rename replaces an older target in one step.
  if (ok && ::rename(partial.c_str(), target.c_str()) == 0) return true;
  ::unlink(partial.c_str());
  return false;
}

}  // namespace zarn::PluginBundleSafety
