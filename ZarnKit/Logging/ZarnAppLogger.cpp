/*
 * Turns each message into a redacted, timestamped entry, mirrors it to the system log and appends
 * it as one JSON line to the current file. Before an append, a file that has reached the size
 * limit is renamed into a numbered series. Reading back parses the same lines from the end of the
 * file, and the plain-text export builds on that. One mutex per logger covers appending, rotating,
 * reading and clearing. File errors while logging go to stderr instead of the caller.
 */
#include "ZarnKit/Logging/ZarnAppLogger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <iostream>
#include <map>
#include <system_error>

#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Foundation/Crypto.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Paths.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Platform/FileManager.h"
#include "ZarnKit/Platform/SystemLog.h"

namespace zarn {
namespace {

// Owner-only modes: the folder needs the execute bit to be entered, the file just read and write.
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

struct Redaction {
  const char* pattern;
  const char* replacement;
};

// Applied in order, each to the result of the one before.
constexpr Redaction kRedactions[] = {
    {R"((?i)(bearer\s+)[A-Za-z0-9._\-]{8,})", "$1[REDACTED]"},
    {R"(\bsk-[A-Za-z0-9_\-]{10,}\b)", "[REDACTED_KEY]"},
    {R"(\bAIza[A-Za-z0-9\-_]{16,}\b)", "[REDACTED_KEY]"},
    {R"((?i)((?:api[_-]?key|token|secret|password)\s*[=:]\s*)[^\s,;"']+)", "$1[REDACTED]"},
    // Tracker URLs are logged: passkeys in the query or the path, URL credentials,
    // and Basic credentials in headers.
    {R"((?i)(passkey\s*[=:]\s*)[^\s,;"'&]+)", "$1[REDACTED]"},
    {R"((?i)(/announce/)[0-9a-f]{32,})", "$1[REDACTED]"},
    {R"((?i)/[0-9a-f]{32,}(/announce))", "/[REDACTED]$1"},
    {R"((?i)(\b[a-z][a-z0-9+.\-]*://[^\s/?#@:]*:)[^\s/?#@]+@)", "$1[REDACTED]@"},
    {R"((?i)(authorization\s*[=:]\s*basic\s+)[A-Za-z0-9+/=._\-]+)", "$1[REDACTED]"},
};

// Compiled once, on first use. A refused pattern leaves a null in its place, because
// `redactSecrets` uses the same index to find the replacement in `kRedactions`.
const std::vector<std::unique_ptr<icu::RegexPattern>>& redactionPatterns() {
  static const auto patterns = [] {
    std::vector<std::unique_ptr<icu::RegexPattern>> compiled;
    for (const auto& r : kRedactions) {
      UErrorCode status = U_ZERO_ERROR;
      UParseError parseError;
      std::unique_ptr<icu::RegexPattern> p(
          icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(r.pattern), 0, parseError, status));
      // A pattern the engine refuses is skipped.
      compiled.push_back(U_SUCCESS(status) ? std::move(p) : nullptr);
    }
    return compiled;
  }();
  return patterns;
}

// "My App" becomes "my-app", which names the log files and ends the system log's subsystem.
std::string slugFor(const std::string& appName) {
  std::string slug = asciiLowercased(appName);
  std::replace(slug.begin(), slug.end(), ' ', '-');
  return slug;
}

// Splits one clock reading into whole seconds and a rest, so the two can't disagree: 1234 ms gives
// second 1 and ".234". `tm` counts years from 1900 and months from 0, hence the two additions.
std::string timestampNow() {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buffer[80];  // room for every field at an int's widest, so nothing is cut
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buffer;
}

// Appends to an existing file; false when there is none.
bool appendToExisting(const std::filesystem::path& file, std::string_view bytes) {
  // There is no O_CREAT, so a missing file shows up as ENOENT and the caller can create it with
  // the private mode. O_APPEND puts each write at the file's current end.
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());
  }
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  // `write` may take fewer bytes than offered, so the loop goes on from where it stopped. A call
  // interrupted by a signal is simply repeated.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, as `close` may overwrite errno.
      int err = errno;
      ::close(fd);
      throw std::system_error(err, std::generic_category(), "cannot write " + file.string());
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
  return true;
}

}  // namespace

// These spellings are stored in the log file and matched again on reading. Changing one would make
// `fromJSON` reject lines already written with the old word.
std::string_view rawValue(ZarnLogLevel level) {
  switch (level) {
    case ZarnLogLevel::debug: return "debug";
    case ZarnLogLevel::info: return "info";
    case ZarnLogLevel::warn: return "warn";
    case ZarnLogLevel::error: return "error";
  }
  // Reached just for a value outside the enum, such as one made by a cast.
  return "info";
}

std::string label(ZarnLogLevel level) { return asciiUppercased(rawValue(level)); }

// Matches exactly, so "INFO" gives nothing although `label` prints it that way.
std::optional<ZarnLogLevel> logLevelFromRawValue(std::string_view raw) {
  for (auto level : {ZarnLogLevel::debug, ZarnLogLevel::info, ZarnLogLevel::warn, ZarnLogLevel::error})
    if (rawValue(level) == raw) return level;
  return std::nullopt;
}

// Writes the same seven keys that `fromJSON` demands; a key added or renamed on one side has to
// change on the other.
Json ZarnLogEntry::toJSON() const {
  return Json{{"build", build},           {"category", category}, {"id", id},
              {"level", rawValue(level)}, {"message", message},   {"timestamp", timestamp},
              {"version", version}};
}

std::optional<ZarnLogEntry> ZarnLogEntry::fromJSON(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  ZarnLogEntry e;
  std::string level;
  // Pairs each key with the string it fills. The level lands in a local first, since it still has
  // to be turned into the enum.
  std::pair<const char*, std::string*> fields[] = {{"build", &e.build},     {"category", &e.category},
                                                   {"id", &e.id},           {"level", &level},
                                                   {"message", &e.message}, {"timestamp", &e.timestamp},
                                                   {"version", &e.version}};
  for (auto& [key, field] : fields) {
    auto it = json.find(key);
    if (it == json.end() || !it->is_string()) return std::nullopt;
    *field = it->get<std::string>();
  }
  auto parsed = logLevelFromRawValue(level);
  if (!parsed) return std::nullopt;
  e.level = *parsed;
  return e;
}

// The first call for a name settles its version provider; later calls get the same logger and
// their provider is ignored. The registry keeps a reference, so a logger made here lives on after
// its callers drop theirs.
std::shared_ptr<ZarnAppLogger> ZarnAppLogger::shared(const std::string& appName, VersionProvider versionProvider) {
  static std::mutex registryLock;
  static std::map<std::string, std::shared_ptr<ZarnAppLogger>> registry;
  std::lock_guard lock(registryLock);
  auto& logger = registry[appName];
  if (!logger) {
    if (!versionProvider) versionProvider = [] { return ZarnAppVersion::current(ZarnBundle::main(), "1.0.0", "100"); };
    logger = std::make_shared<ZarnAppLogger>(appName, std::nullopt, 2'097'152, 5, std::move(versionProvider));
  }
  return logger;
}

// Members are initialized in the order the class declares them: the slug and folder read
// `appName_`, and the file path needs both. The limits have floors, so passing 0 and 0 gives 4096
// bytes and one rotated file.
ZarnAppLogger::ZarnAppLogger(std::string appName, std::optional<std::filesystem::path> directory,
                             std::uint64_t maxFileBytes, std::int64_t maxRotatedFiles, VersionProvider versionProvider)
    : appName_(std::move(appName)),
      slug_(slugFor(appName_)),
      logDirectory_(directory ? *directory : paths::suiteDataDirectory() / appName_ / "logs"),
      currentLogFile_(logDirectory_ / (slug_ + ".log")),
      maxFileBytes_(std::max<std::uint64_t>(maxFileBytes, 4096)),
      maxRotatedFiles_(std::max<std::int64_t>(maxRotatedFiles, 1)),
      versionProvider_(std::move(versionProvider)) {}

// Number 1 is the most recently rotated file; higher numbers are older.
std::filesystem::path ZarnAppLogger::rotatedFile(std::int64_t n) const {
  return logDirectory_ / (slug_ + ".log." + std::to_string(n));
}

// Works on UTF-16 text, as ICU's regex engine does, and converts back at the end. "token=abc"
// becomes "token=[REDACTED]": `$1` puts back the label the pattern captured.
std::string ZarnAppLogger::redactSecrets(std::string_view text) {
  icu::UnicodeString current = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  const auto& patterns = redactionPatterns();
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (!patterns[i]) continue;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(patterns[i]->matcher(current, status));
    if (U_FAILURE(status)) continue;
    // The matcher reads `current` in place, so the result goes into its own string before
    // replacing it.
    auto replaced = matcher->replaceAll(icu::UnicodeString::fromUTF8(kRedactions[i].replacement), status);
    if (U_SUCCESS(status)) current = replaced;
  }
  std::string out;
  current.toUTF8String(out);
  return out;
}

// The entry is built and mirrored before the lock is taken, so threads don't wait on each other
// for that. Two threads may therefore append in a different order than their timestamps show.
void ZarnAppLogger::log(ZarnLogLevel level, std::string_view category, std::string_view message) {
  ZarnAppVersion version = versionProvider_ ? versionProvider_() : ZarnAppVersion::current();
  ZarnLogEntry entry{makeUUID(), timestampNow(), level, std::string(category), redactSecrets(message),
                     version.shortVersion, version.buildNumber};
  // Warnings and errors share the system log's error type; the file keeps them apart.
  writeSystemLog(level == ZarnLogLevel::debug  ? SystemLogType::debug
                 : level == ZarnLogLevel::info ? SystemLogType::info
                                               : SystemLogType::error,
                 "com.halvorn." + slug_, entry.category, entry.message);

  std::lock_guard lock(lock_);
  try {
    createDirectories(logDirectory_, kFolderMode);
    // Comes before the append, so the new line opens the fresh file instead of moving away with
    // the old one.
    rotateIfNeededLocked();
    // JSON escapes a line feed inside a message, so the raw one added here ends the entry and the
    // reader can split on it.
    std::string line = writeJSON(entry.toJSON(), false) + "\n";
    // Right after a rotation, a clear or on first use there is no current file, and the line
    // itself becomes the new file's content.
    if (!appendToExisting(currentLogFile_, line)) writeFileAtomically(currentLogFile_, line, kFileMode);
  } catch (const std::exception& e) {
    std::cerr << "[ZarnAppLogger:" << appName_ << "] write failed: " << e.what() << "\n";
  }
}

// The caller must hold `lock_`. The size is checked before the new line is counted, so a file can
// pass the limit by one entry: with a limit of 4096, a file of 4095 bytes still takes a 200-byte
// line and is rotated by the next call.
void ZarnAppLogger::rotateIfNeededLocked() {
  struct stat st {};
  if (::stat(currentLogFile_.c_str(), &st) != 0) return;
  if (static_cast<std::uint64_t>(st.st_size) < maxFileBytes_) return;
  std::error_code ec;
  std::filesystem::remove(rotatedFile(maxRotatedFiles_), ec);
  // Goes from the oldest down so each rename finds its target name free. With five files, 5 is
  // deleted, 4 becomes 5, 3 becomes 4, 2 becomes 3, 1 becomes 2, and the current file then becomes
  // 1. The upward order would overwrite files.
  for (std::int64_t n = maxRotatedFiles_ - 1; n >= 1; --n) {
    if (std::filesystem::exists(rotatedFile(n), ec)) std::filesystem::rename(rotatedFile(n), rotatedFile(n + 1), ec);
  }
  std::filesystem::rename(currentLogFile_, rotatedFile(1), ec);
}

std::vector<ZarnLogEntry> ZarnAppLogger::recentEntries(std::size_t limit, ZarnLogLevel minimumLevel) {
  std::lock_guard lock(lock_);
  std::optional<std::string> text;
  try {
    text = readFileIfExists(currentLogFile_, std::size_t{64} << 20);
  } catch (const std::exception&) {
    // A failed read looks the same to the caller as an empty log.
    return {};
  }
  std::vector<ZarnLogEntry> entries;
  if (!text || text->empty() || limit == 0) return entries;
  std::string_view rest = *text;
  while (!rest.empty() && entries.size() < limit) {
    // Cuts lines off the end. For "a\nb\n" the first cut gives an empty line, which is skipped,
    // then "b", then "a". The loop condition keeps `rest` non-empty here, so `size() - 1` can't
    // wrap.
    auto newline = rest.find_last_of('\n', rest.size() - 1);
    std::string_view line = newline == std::string_view::npos ? rest : rest.substr(newline + 1);
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(0, newline);
    if (line.empty()) continue;
    try {
      auto entry = ZarnLogEntry::fromJSON(parseJSON(line));
      // The comparison relies on the enum's rising order. Lines that don't parse or rank too low
      // aren't counted towards `limit`, so the scan goes further back to fill it.
      if (entry && entry->level >= minimumLevel) entries.push_back(std::move(*entry));
    } catch (const JSONDecodeError&) {
    }
  }
  return entries;
}

// Takes the newest entries up to the limit and walks them backwards. A line reads like "[time]
// [WARN] [v1.2#34] [net] text".
std::string ZarnAppLogger::exportPlainText(std::size_t limit, ZarnLogLevel minimumLevel) {
  auto entries = recentEntries(limit, minimumLevel);
  std::string out;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (!out.empty()) out += '\n';
    out += "[" + it->timestamp + "] [" + label(it->level) + "] [v" + it->version + "#" + it->build + "] [" +
           it->category + "] " + it->message;
  }
  return out;
}

// The folder is made first so there is something to open even before the first entry.
void ZarnAppLogger::revealInFinder() {
  try {
    createDirectories(logDirectory_, kFolderMode);
  } catch (const std::exception&) {
  }
  std::error_code ec;
  if (std::filesystem::exists(currentLogFile_, ec)) showItemInFileManager(currentLogFile_);
  else openFolderInFileManager(logDirectory_);
}

// Goes through all the numbers rotation can use. A file that isn't there is no error, and the next
// `log` creates the current one again.
void ZarnAppLogger::clear() {
  std::lock_guard lock(lock_);
  std::error_code ec;
  std::filesystem::remove(currentLogFile_, ec);
  for (std::int64_t n = 1; n <= maxRotatedFiles_; ++n) std::filesystem::remove(rotatedFile(n), ec);
}

}  // namespace zarn
