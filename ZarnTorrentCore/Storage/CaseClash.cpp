#include "ZarnTorrentCore/Storage/CaseClash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <random>
#include <system_error>
#include <unordered_set>

#include "ZarnKit/Foundation/Unicode.h"

namespace zarn {

namespace {

// Each ASCII letter in the other case: the name a folder that folds case opens as this one.
std::string swappedCase(std::string name) {
  for (char& c : name) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

// Whether `name` opens in `folder`: a folder that folds case opens a name in either case,
// though the inode it reports may differ (FUSE numbers each name it is asked for).
std::optional<bool> opens(const std::filesystem::path& folder, const std::string& name) {
  struct stat info {};
  if (::lstat((folder / name).c_str(), &info) == 0) return true;
  if (errno == ENOENT) return false;
  return std::nullopt;
}

std::filesystem::path deepestExistingFolder(std::filesystem::path folder) {
  struct stat info {};
  while (!(::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode))) {
    if (folder == folder.parent_path() || folder.empty()) return folder.empty() ? "." : folder;
    folder = folder.parent_path();
  }
  return folder;
}

}  // namespace

bool foldsCase(const std::filesystem::path& wanted) {
  const auto folder = deepestExistingFolder(wanted.lexically_normal());
  // A name already there answers without writing anything: its other case, not listed
  // beside it, still opens only where the folder folds case.
  constexpr std::size_t kListed = 10'000;
  std::unordered_set<std::string> listed;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end && listed.size() < kListed;
       it.increment(error))
    listed.insert(it->path().filename().string());
  if (!error && listed.size() < kListed) {
    for (const auto& name : listed) {
      const auto swapped = swappedCase(name);
      if (swapped == name || listed.count(swapped)) continue;
      if (auto found = opens(folder, swapped)) return *found;
    }
  }
  // Else a probe file of lower-case letters of its own, asked for in upper case.
  std::random_device device;
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::string name = ".zarn-case-probe-";
    for (int i = 0; i < 12; ++i) name += static_cast<char>('a' + device() % 26);
    if (opens(folder, swappedCase(name)) != false) continue;
    const auto probe = folder / name;
    const int fd = ::open(probe.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    ::close(fd);
    const bool folds = opens(folder, swappedCase(name)).value_or(false);
    ::unlink(probe.c_str());
    return folds;
  }
  return false;
}

std::optional<CaseClash> firstCaseClash(const std::vector<std::filesystem::path>& paths) {
  // Every file and folder by its folded text, with the spelling it was first met as. Two
  // folders that fold alike are one folder there, which costs nothing; a file that folds
  // like another file or a folder is a clash where the folder folds case.
  struct Seen {
    std::filesystem::path path;
    bool isFile;
  };
  std::map<std::string, Seen> seen;
  std::map<std::filesystem::path, bool> folding;  // the answer of each folder asked
  auto clashes = [&](const std::filesystem::path& path, bool isFile) -> std::optional<std::filesystem::path> {
    auto [found, added] = seen.try_emplace(caseFolded(path.native()), Seen{path, isFile});
    const auto& other = found->second;
    if (added || other.path == path || !(isFile || other.isFile)) return std::nullopt;
    // The two part at their first component that differs; the folder holding it decides.
    std::filesystem::path folder;
    for (auto a = path.begin(), b = other.path.begin(); a != path.end() && b != other.path.end() && *a == *b; ++a, ++b)
      folder /= *a;
    auto [answer, fresh] = folding.emplace(folder, false);
    if (fresh) answer->second = foldsCase(folder);
    if (!answer->second) return std::nullopt;
    return other.path;
  };
  for (const auto& given : paths) {
    const auto file = given.lexically_normal();
    std::filesystem::path folder;
    for (auto part = file.begin(); part != file.end(); ++part) {
      if (std::next(part) == file.end()) break;
      folder /= *part;
      if (auto other = clashes(folder, false)) return CaseClash{given, *other};
    }
    if (auto other = clashes(file, true)) return CaseClash{given, *other};
  }
  return std::nullopt;
}

std::string describeCaseClash(const CaseClash& clash) {
  return "Duplicate file path at " + clash.file.string() +
         ": the folder does not tell upper from lower case, so it is " + clash.other.string();
}

}  // namespace zarn
