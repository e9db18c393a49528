/*
 * Turns a path into a small JSON record of path, device, inode and, where known, birth time, and
 * finds the item again from that record. Making and resolving both read the identity through the
 * same statx call, so the values are comparable. Resolving tries the old path, then the entries of
 * its folder, and last settles for whatever stands at the old path.
 */
#include "ZarnKit/Platform/FileBookmark.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <system_error>

#include "ZarnKit/Foundation/JSON.h"

namespace zarn {
namespace {

// Inode numbers are handed out again once freed, so where the file system keeps
// a birth time it tells a new item at the same inode from the remembered one.
struct Identity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::optional<std::int64_t> birthNanoseconds;

  // A birth time missing on either side counts as agreement, leaving device and inode to decide.
  bool sameItemAs(const Identity& other) const {
    if (device != other.device || inode != other.inode) return false;
    return !birthNanoseconds || !other.birthNanoseconds || *birthNanoseconds == *other.birthNanoseconds;
  }
};

// With flags of 0 a symbolic link is followed, so the identity is that of its target.
std::optional<Identity> identity(const std::filesystem::path& path) {
  struct statx st {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_BTIME, &st) != 0) return std::nullopt;
  Identity id{makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino, std::nullopt};
  if (st.stx_mask & STATX_BTIME) {
    id.birthNanoseconds = std::int64_t{st.stx_btime.tv_sec} * 1'000'000'000 + st.stx_btime.tv_nsec;
  }
  return id;
}

}  // namespace

// Needs an absolute path: it is stored as given, and resolveFileBookmark() refuses a relative one.
Bytes makeFileBookmark(const std::filesystem::path& path) {
  auto id = identity(path);
  if (!id) throw std::system_error(errno, std::generic_category(), "cannot bookmark " + path.string());
  Json data = {{"path", path.string()}, {"device", id->device}, {"inode", id->inode}};
  if (id->birthNanoseconds) data["birth"] = *id->birthNanoseconds;
  auto text = writeJSON(data, false);
  return Bytes(text.begin(), text.end());
}

std::optional<ResolvedFileBookmark> resolveFileBookmark(ByteView data) {
  std::filesystem::path path;
  Identity remembered;
  try {
    auto json = parseJSON(asChars(data));
    if (!json.is_object()) return std::nullopt;
    path = json::required<std::string>(json, "path");
    remembered.device = json::required<std::uint64_t>(json, "device");
    remembered.inode = json::required<std::uint64_t>(json, "inode");
    remembered.birthNanoseconds = json::optional<std::int64_t>(json, "birth");
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (path.empty() || path.is_relative()) return std::nullopt;

  auto now = identity(path);
  if (now && now->sameItemAs(remembered)) return ResolvedFileBookmark{path, false};

  // A rename inside the same folder is the one move that can be found cheaply.
  std::error_code ec;
  // An unreadable folder or an error midway ends the scan without throwing, and the fallback below
  // still applies.
  for (std::filesystem::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    auto candidate = identity(it->path());
    if (candidate && candidate->sameItemAs(remembered)) {
      return ResolvedFileBookmark{it->path(), true};
    }
  }
  // Also reached when a program saves by writing a new file over the old name, which changes the
  // inode.
  if (now) return ResolvedFileBookmark{path, true};
  return std::nullopt;
}

}  // namespace zarn
