/*
 * Keeps preferences as one JSON object on disk and caches nothing between calls: each read parses
 * the file again, so it sees what another process last wrote. Changes share one path that locks,
 * reloads, edits and replaces the file. Reads take no lock and rely on the replacement being
 * atomic.
 */
#include "ZarnKit/Foundation/UserDefaults.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Paths.h"

namespace zarn {
namespace {

class FileLock {
 public:
  FileLock(const std::filesystem::path& path, int op) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot open lock " + path.string());
    // A signal can interrupt the wait for the lock, so EINTR tries again. Other failures close the
    // descriptor by hand, because the destructor does not run when a constructor throws.
    while (::flock(fd_, op) != 0) {
      if (errno != EINTR) {
        // Saved first, since close may overwrite errno.
        int err = errno;
        ::close(fd_);
        throw std::system_error(err, std::generic_category(), "cannot lock " + path.string());
      }
    }
  }
  ~FileLock() { ::close(fd_); }  // closing releases the lock

 private:
  int fd_ = -1;
};

}  // namespace

ZarnUserDefaults::ZarnUserDefaults(std::filesystem::path file) : file_(std::move(file)) {}

ZarnUserDefaults ZarnUserDefaults::standard() {
  return ZarnUserDefaults(paths::suiteConfigDirectory() / "user-defaults.json");
}

Json ZarnUserDefaults::load() const {
  auto text = readFileIfExists(file_, std::size_t{16} << 20);
  if (!text || text->empty()) return Json::object();
  try {
    auto j = parseJSON(*text);
    return j.is_object() ? j : Json::object();
  } catch (const JSONDecodeError&) {
    // A damaged file must not take every preference down with it.
    return Json::object();
  }
}

std::optional<Json> ZarnUserDefaults::value(std::string_view key) const {
  auto all = load();
  auto it = all.find(key);
  if (it == all.end()) return std::nullopt;
  return *it;
}

std::optional<std::string> ZarnUserDefaults::string(std::string_view key) const {
  auto v = value(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<bool> ZarnUserDefaults::boolean(std::string_view key) const {
  auto v = value(key);
  // No conversion between types: a stored 1 or "true" reads as absent here.
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<double> ZarnUserDefaults::number(std::string_view key) const {
  auto v = value(key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

// Defined in this file because its only callers, `set` and `remove`, are here too.
template <typename F>
void ZarnUserDefaults::modify(F&& change) {
  createDirectories(file_.parent_path(), 0700);
  // The lock sits on a sibling file, since a lock on the data file would stay with the old file
  // once a new one takes its name. Loading must follow locking, or a key written by another
  // process in between would be lost.
  FileLock lock(file_.string() + ".lock", LOCK_EX);
  Json all = load();
  change(all);
  writeFileAtomically(file_, writeJSON(all), 0600);
}

void ZarnUserDefaults::set(std::string_view key, Json value) {
  modify([&](Json& all) { all[std::string(key)] = std::move(value); });
}

void ZarnUserDefaults::remove(std::string_view key) {
  // Erasing an absent key changes nothing, yet the file is still written.
  modify([&](Json& all) { all.erase(std::string(key)); });
}

}  // namespace zarn
