/*
 * Reads and writes the torrent queue, the settings and the .torrent files of one state folder, and
 * rescues what it can from text that is damaged. Queue text goes to the one-pass reader first,
 * then to the JSON parser, then to a scan for whole entries, and what the last two yield is
 * decoded field by field. The store remembers what it last read or wrote of the queue and the
 * settings, which lets a save skip identical bytes and shows when another program has changed a
 * file. A read-change-write of the queue runs under a file lock shared between processes; the
 * mutexes guard only the remembered state. Queue damage found by a load stays noted until a save
 * succeeds, and that save first copies the old file aside.
 */
#include "ZarnTorrentCore/Storage/TorrentPersistenceStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <deque>
#include <fstream>
#include <system_error>

#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Foundation/Crypto.h"
#include "ZarnKit/Foundation/DatedBackup.h"
#include "ZarnKit/Foundation/FileDescriptor.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Paths.h"
#include "ZarnTorrentCore/Metadata/InfoHash.h"
#include "ZarnTorrentCore/Metadata/MagnetURI.h"
#include "ZarnTorrentCore/Metadata/TorrentMetainfo.h"
#include "ZarnTorrentCore/Storage/PlainQueueReader.h"

namespace zarn {
namespace fs = std::filesystem;
namespace {

// The queue's exclusive lock, shared with every process using the folder; an invalid
// descriptor when it could not be taken.
FileDescriptor lockQueueFile(const fs::path& queueFile, const TorrentPersistenceStore::Logger& logger) {
  // The lock sits on a file of its own because an atomic save puts a new file in the queue's
  // place, and a lock on the replaced file would no longer exclude anyone who opens the new one.
  fs::path lockPath = queueFile;
  lockPath += ".lock";
  FileDescriptor lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!lock) {
    if (logger) logger("Could not open the queue lock: errno " + std::to_string(errno));
    return lock;
  }
  // Waits as long as another holder has the lock. A signal can interrupt the wait with EINTR,
  // which is no refusal, so the call is repeated; any other error gives the caller an invalid
  // descriptor.
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return FileDescriptor();
  }
  return lock;
}

// What can still be read of a list that is no valid JSON: its whole entries, the
// positions (from 1) of those that are damaged, and whether the list was cut short, as
// a torn write leaves it. A damaged entry is skipped and reading goes on at the next
// one, so one bad entry costs only itself. Nothing when the text is no list.
struct SalvagedList {
  std::vector<Json> entries;
  std::vector<std::size_t> damaged;
  bool cutShort = false;
};

// Where the entry after the one starting at `from` starts: the next "}" "," "{" with
// only blanks between, which in the writer's layout only ends a list entry.
std::size_t nextEntryStart(const std::string& text, std::size_t from) {
  // In [{"x" 1}, {"y":2}] a search from the first brace, at offset 1, finds the closing brace at 7
  // and the comma at 8, and returns 10. A closing brace followed by anything but a comma and an
  // opening brace is passed over. Quotes play no part, so an unclosed one in the damaged entry
  // cannot hide the entries after it.
  for (std::size_t i = text.find('}', from); i != std::string::npos; i = text.find('}', i + 1)) {
    std::size_t j = text.find_first_not_of(" \t\r\n", i + 1);
    if (j == std::string::npos || text[j] != ',') continue;
    j = text.find_first_not_of(" \t\r\n", j + 1);
    if (j != std::string::npos && text[j] == '{') return j;
  }
  return std::string::npos;
}

// Walks the list entry by entry: finds the brace that closes an entry, parses just that slice, and
// on failure jumps to the next place an entry can start. Text that does not begin with a bracket
// gives an empty result with no damage noted, which the caller words itself.
SalvagedList salvageListEntries(const std::string& text) {
  SalvagedList list;
  std::size_t i = text.find_first_not_of(" \t\r\n");
  if (i == std::string::npos || text[i] != '[') return list;
  ++i;
  // Whole and damaged entries both advance the position, so the numbers are those a reader would
  // count in the file: with the second of three entries broken, entries holds two items and
  // damaged holds 2.
  for (std::size_t position = 1;; ++position) {
    // Commas are skipped along with blanks, so a doubled or trailing comma, enough to make the
    // parser refuse the whole list, costs no entry here.
    i = text.find_first_not_of(" \t\r\n,", i);
    if (i == std::string::npos) {
      list.cutShort = true;
      break;
    }
    if (text[i] != '{') {
      // Only a closing bracket is a proper end of the list. Anything else standing where an entry
      // should start counts as a cut, and text after the bracket is not looked at.
      list.cutShort = text[i] != ']';
      break;
    }
    // Kept because a scan that meets an unclosed quote runs to the end of the text; the search for
    // the next entry has to go back to here, not on from where the scan stopped.
    const std::size_t start = i;
    std::size_t end = std::string::npos;
    int depth = 0;
    // Braces inside strings must not count. The escape flag covers exactly one character, so in
    // "a\"}" the inner quote does not end the string and the brace after it is ignored.
    bool inString = false, escaped = false;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      if (inString) {
        if (escaped) escaped = false;
        else if (c == '\\') escaped = true;
        else if (c == '"') inString = false;
      } else if (c == '"') {
        inString = true;
      } else if (c == '{' || c == '[') {
        // Braces and brackets share one counter, so a mismatched pair is not noticed here; parsing
        // the slice is what rejects it.
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        end = i;
        break;
      }
    }
    if (end != std::string::npos) {
      try {
        // The slice includes its closing brace, hence the + 1. A slice that does not parse falls
        // through to the search below, exactly like an entry whose end was not found.
        list.entries.push_back(parseJSON(std::string_view(text).substr(start, end - start + 1)));
        i = end + 1;
        continue;
      } catch (const JSONDecodeError&) {
      }
    }
    // Damaged, or the last entry torn off: go on at the next entry when there is one.
    i = nextEntryStart(text, start);
    // With no later entry to go on at, the failed one is reported as a torn end and not by its
    // position.
    if (i == std::string::npos) {
      list.cutShort = true;
      break;
    }
    list.damaged.push_back(position);
  }
  return list;
}

// "entry 2 is damaged", "entries 2, 5 are damaged", "cut short" or both.
std::string salvageDamage(const SalvagedList& list) {
  std::string text;
  for (std::size_t k = 0; k < list.damaged.size(); ++k) {
    text += k == 0 ? (list.damaged.size() == 1 ? "entry " : "entries ") : ", ";
    text += std::to_string(list.damaged[k]);
  }
  if (!text.empty()) text += list.damaged.size() == 1 ? " is damaged" : " are damaged";
  // With neither a damaged entry nor a cut the text stays empty, and decodeRecords puts its
  // general wording in place.
  if (list.cutShort) text += text.empty() ? "cut short" : ", cut short";
  return text;
}

// Whether a backup of `file` with exactly these bytes is already beside it.
bool haveBackupOf(const fs::path& file, const std::string& bytes) {
  // An error while opening or walking the folder ends the loop and answers false, so the worst
  // outcome is one more copy of the same bytes.
  std::error_code ec;
  const std::string prefix = file.filename().string() + ".backup-";
  for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with(prefix)) continue;
    // The size is compared first, so only files of the right length are read in full. One whose
    // size or contents cannot be read counts as no match, and the search goes on.
    std::error_code sizeError;
    if (fs::file_size(it->path(), sizeError) != bytes.size() || sizeError) continue;
    try {
      if (readFileIfExists(it->path(), bytes.size() + 1) == bytes) return true;
    } catch (const std::exception&) {
    }
  }
  return false;
}

}  // namespace

void to_json(Json& j, const PersistedTorrentRecord& r) {
  Json priorities = Json::object();
  // JSON object keys are strings, so file index 3 is written as "3"; decodeRecordFields turns it
  // back into a number.
  for (const auto& [index, priority] : r.filePriorities) priorities[std::to_string(index)] = priority;
  j = Json{{"id", r.id},
           {"infoHashHex", r.infoHashHex},
           {"displayName", r.displayName},
           {"magnetURI", r.magnetURI},
           {"saveDirectoryPath", r.saveDirectoryPath},
           {"category", r.category},
           {"status", r.status},
           {"filePriorities", priorities},
           {"isSequential", r.isSequential},
           {"totalDownloadedBytes", r.totalDownloadedBytes},
           {"totalUploadedBytes", r.totalUploadedBytes},
           {"addedAt", formatISO8601(r.addedAt)},
           {"extraTrackers", r.extraTrackers}};
  // Unset optional fields are left out, not written as null: the one-pass reader refuses a null,
  // and the full reader takes an absent key as unset.
  if (r.bitfieldBase64) j["bitfieldBase64"] = *r.bitfieldBase64;
  if (r.completedAt) j["completedAt"] = formatISO8601(*r.completedAt);
  if (r.downloadLimitBytesPerSec) j["downloadLimitBytesPerSec"] = *r.downloadLimitBytesPerSec;
  if (r.uploadLimitBytesPerSec) j["uploadLimitBytesPerSec"] = *r.uploadLimitBytesPerSec;
  if (r.lastError) j["lastError"] = *r.lastError;
}

namespace {

// Turns an unreadable date into an exception, so that it reaches the field handler like any other
// bad value instead of passing for an absent date.
Date requiredDate(const std::string& text, const char* key) {
  auto d = parseISO8601(text);
  if (!d) throw JSONDecodeError(std::string("Malformed date for key \"") + key + "\"");
  return *d;
}

// A missing key quietly gives the fallback, while a value that does not convert throws. Only the
// second is a bad field; queue entries that simply lack the key are not reported as repaired.
template <typename Enum>
Enum enumOrDefault(const Json& j, const char* key, Enum fallback) {
  const Json* v = json::find(j, key);
  if (!v) return fallback;
  try {
    return v->get<Enum>();
  } catch (const std::exception&) {
    throw JSONDecodeError(std::string("Unknown value for key \"") + key + "\"");
  }
}

}  // namespace

namespace {

// Decodes every field of a queue entry into `r` through `field(key, decode)`, which
// decides what a field that does not decode does. Each decode assigns only once its
// value is read, so a field that throws keeps what `r` held.
template <typename Field>
void decodeRecordFields(const Json& j, PersistedTorrentRecord& r, Field&& field) {
  // Thrown outside the field handler, so it reaches the caller even in the lenient reading;
  // decodeRecordByField therefore tests for an object before it comes here.
  if (!j.is_object()) throw JSONDecodeError("A queue entry is not an object");
  // The hash has to stay first: decodeRecordByField gives up on an entry without one, and its
  // check for that works only on the fields that follow.
  field("infoHashHex", [&] { r.infoHashHex = json::required<std::string>(j, "infoHashHex"); });
  field("id", [&] { r.id = json::required<std::string>(j, "id"); });
  field("displayName", [&] { r.displayName = json::required<std::string>(j, "displayName"); });
  field("magnetURI", [&] { r.magnetURI = json::required<std::string>(j, "magnetURI"); });
  field("saveDirectoryPath", [&] { r.saveDirectoryPath = json::required<std::string>(j, "saveDirectoryPath"); });
  field("category", [&] { r.category = enumOrDefault(j, "category", TorrentCategory::general); });
  field("status", [&] { r.status = enumOrDefault(j, "status", TorrentStatus::paused); });
  field("filePriorities", [&] {
    // Filled aside and moved in at the end, so one bad index or priority leaves the record's map
    // as it was and not half replaced.
    std::map<std::int64_t, FilePriority> decoded;
    if (const Json* priorities = json::find(j, "filePriorities")) {
      if (!priorities->is_object()) throw JSONDecodeError("Wrong type for key \"filePriorities\"");
      for (auto it = priorities->begin(); it != priorities->end(); ++it) {
        std::int64_t index = 0;
        const std::string& key = it.key();
        auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), index);
        // The whole key must be a number. "12" is read to its end and passes; "12a" stops before
        // the last character, an empty key has no digits, and a number too large for 64 bits
        // reports an error, so these three are refused.
        if (ec != std::errc() || end != key.data() + key.size())
          throw JSONDecodeError("Bad file index \"" + key + "\" in \"filePriorities\"");
        try {
          decoded[index] = it.value().get<FilePriority>();
        } catch (const std::exception&) {
          throw JSONDecodeError("Bad priority for file " + key);
        }
      }
    }
    r.filePriorities = std::move(decoded);
  });
  field("isSequential", [&] { r.isSequential = json::defaulted<bool>(j, "isSequential", false); });
  field("bitfieldBase64", [&] { r.bitfieldBase64 = json::optional<std::string>(j, "bitfieldBase64"); });
  field("totalDownloadedBytes",
        [&] { r.totalDownloadedBytes = json::defaulted<std::int64_t>(j, "totalDownloadedBytes", 0); });
  field("totalUploadedBytes", [&] { r.totalUploadedBytes = json::defaulted<std::int64_t>(j, "totalUploadedBytes", 0); });
  field("addedAt", [&] {
    auto added = json::optional<std::string>(j, "addedAt");
    // Whole seconds, as the file holds them, so a decoded record saves and reloads unchanged.
    r.addedAt = added ? requiredDate(*added, "addedAt")
                      : std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  });
  field("completedAt", [&] {
    auto completed = json::optional<std::string>(j, "completedAt");
    r.completedAt = completed ? std::optional<Date>(requiredDate(*completed, "completedAt")) : std::nullopt;
  });
  field("extraTrackers",
        [&] { r.extraTrackers = json::defaulted<std::vector<std::string>>(j, "extraTrackers", {}); });
  field("downloadLimitBytesPerSec",
        [&] { r.downloadLimitBytesPerSec = json::optional<std::int64_t>(j, "downloadLimitBytesPerSec"); });
  field("uploadLimitBytesPerSec",
        [&] { r.uploadLimitBytesPerSec = json::optional<std::int64_t>(j, "uploadLimitBytesPerSec"); });
  field("lastError", [&] { r.lastError = json::optional<std::string>(j, "lastError"); });
}

// An id that stays the same however often the entry is read: the UUID form of the
// hash's first 32 digits, or a fresh one for a hash that is not hexadecimal.
std::string idForEntryWithout(const std::string& infoHashHex) {
  // Going through InfoHash checks the text before it is cut into pieces of 8, 4, 4, 4 and 12
  // digits. The hash 1234567890123456789012345678901234567890 gives
  // 12345678-9012-3456-7890-123456789012; its last 8 digits are not used.
  try {
    const auto hex = InfoHash::fromHex(infoHashHex).hexString();
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20, 12);
  } catch (const std::exception&) {
    return makeUUID();
  }
}

}  // namespace

void from_json(const Json& j, PersistedTorrentRecord& r) {
  // Reset first, so nothing from an earlier use of the record survives. The handler below calls
  // each decode directly, so the first field that fails throws out of the whole conversion, unlike
  // in decodeRecordByField.
  r = PersistedTorrentRecord{};
  decodeRecordFields(j, r, [](const char*, auto&& decode) { decode(); });
}

// The lenient reading: a field that fails is named in badFields and the rest are still decoded.
// Nothing is returned only when the entry is no object or its hash cannot be read as a string. The
// repairs below search all of badFields, so it has to come in empty.
std::optional<PersistedTorrentRecord> decodeRecordByField(const Json& json, std::vector<std::string>& badFields) {
  if (!json.is_object()) return std::nullopt;
  PersistedTorrentRecord r;
  bool noHash = false;
  decodeRecordFields(json, r, [&](const char* key, auto&& decode) {
    // Once the hash has failed the entry is lost anyway, so the later fields are neither decoded
    // nor reported.
    if (noHash) return;
    try {
      decode();
    } catch (const std::exception&) {
      if (std::string_view(key) == "infoHashHex") noHash = true;
      else badFields.emplace_back(key);
    }
  });
  if (noHash) return std::nullopt;
  auto bad = [&](std::string_view key) { return std::find(badFields.begin(), badFields.end(), key) != badFields.end(); };
  if (bad("id")) r.id = idForEntryWithout(r.infoHashHex);
  // The hash may be a string and still not hexadecimal. Such an entry is kept, but a magnet link
  // cannot be built for it, and a bad magnetURI then stays at the record's initial value.
  std::optional<InfoHash> hash;
  try {
    hash = InfoHash::fromHex(r.infoHashHex);
  } catch (const std::exception&) {
  }
  // Repaired before the magnet link, which is built from the display name. A hash shorter than 12
  // characters is used whole.
  if (bad("displayName")) r.displayName = "Magnet " + r.infoHashHex.substr(0, 12);
  if (bad("magnetURI") && hash) r.magnetURI = MagnetURI::buildURI(*hash, r.displayName, r.extraTrackers, {});
  // Its folder is the caller's to choose, and nothing is written there before the user
  // looks and resumes.
  if (bad("saveDirectoryPath")) r.status = TorrentStatus::paused;
  if (bad("addedAt")) r.addedAt = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return r;
}

// The paths are built from baseDirectory_, so the class must declare that member before them:
// members are initialised in the order of declaration, not of this list.
TorrentPersistenceStore::TorrentPersistenceStore(std::optional<fs::path> baseDirectory, Logger logger)
    : baseDirectory_(baseDirectory ? *baseDirectory : paths::engineStateDirectory()),
      torrentsDir_(baseDirectory_ / "torrents"),
      queueFile_(baseDirectory_ / "queue.json"),
      settingsFile_(baseDirectory_ / "settings.json"),
      logger_(std::move(logger)) {}

void TorrentPersistenceStore::log(const std::string& message) const {
  if (logger_) logger_(message);
}

// Creating the subfolder creates the state folder above it as well. A folder that already exists
// is no error; other failures throw, and the callers turn them into a failed save.
void TorrentPersistenceStore::ensureDirectories() const { fs::create_directories(torrentsDir_); }

// Tells a file that is not there from one that cannot be read, because callers treat the first as
// a fresh start and the second as damage. The output is set only for ok, and an empty file is ok
// with empty text.
TorrentPersistenceStore::ReadState TorrentPersistenceStore::readFile(const fs::path& file, std::string& out) const {
  try {
    // The queue of a very large library stays far below this.
    auto text = readFileIfExists(file, std::size_t{256} << 20);
    if (!text) return ReadState::missing;
    out = std::move(*text);
    return ReadState::ok;
  } catch (const std::system_error& e) {
    log("Cannot read " + file.filename().string() + ": " + e.what());
    return ReadState::unreadable;
  }
}

// An empty result has three causes: backups are switched off, an identical copy already exists, or
// the copy failed. It does not tell the caller that no backup is there.
std::optional<fs::path> TorrentPersistenceStore::keepBackup(const fs::path& file, const std::string& why) const {
  if (!keepsBackups_) return std::nullopt;
  // One backup of one damaged file, however often it is read.
  try {
    // A failure in this check does not stop the backup; the copy below is still tried.
    if (auto bytes = readFileIfExists(file, std::size_t{256} << 20); bytes && haveBackupOf(file, *bytes)) return std::nullopt;
  } catch (const std::exception&) {
  }
  try {
    auto target = keepDatedBackup(file);
    log("Kept a backup of " + file.filename().string() + " as " + target.filename().string() + " (" + why + ")");
    return target;
  } catch (const std::system_error& e) {
    log("Could not keep a backup of " + file.filename().string() + " (" + why + "): " + e.code().message());
    return std::nullopt;
  }
}

void TorrentPersistenceStore::noteProblem(const fs::path& file, const std::string& problem) {
  std::lock_guard guard(problemsLock_);
  // The first word on a file says where its backup went; later reads add nothing.
  for (const auto& [noted, text] : problems_)
    if (noted == file) return;
  problems_.emplace_back(file, problem);
}

std::vector<std::string> TorrentPersistenceStore::stateFileProblems() const {
  std::lock_guard guard(problemsLock_);
  std::vector<std::string> texts;
  for (const auto& [file, text] : problems_) texts.push_back(text);
  return texts;
}

// The full text is returned even when noteProblem drops it because an earlier problem already
// stands for the queue.
std::string TorrentPersistenceStore::keepDamagedQueue(const std::string& why) {
  auto backup = keepBackup(queueFile_, why);
  std::string problem = queueFile_.filename().string() + " is damaged (" + why + "): the torrents it could not name were not restored";
  problem += backup ? "; the original is kept as " + backup->string() : "; the original is kept beside it";
  noteProblem(queueFile_, problem);
  return problem;
}

std::string TorrentPersistenceStore::encodeRecords(const std::vector<PersistedTorrentRecord>& records) {
  // Starting from an empty array makes an empty queue write as an empty list. A default value
  // would write null, which decodeRecords reports as damage.
  Json array = Json::array();
  for (const auto& r : records) array.push_back(r);
  return writeJSON(array);
}

std::string TorrentPersistenceStore::encodeSettings(const TorrentSettings& settings) {
  return writeJSON(Json(settings));
}

// Fills two different notes: damage means that entries may be lost or the text was not a sound
// list, repaired means that torrents were kept but some of their fields were replaced. Both can be
// set by one load.
QueueLoad TorrentPersistenceStore::decodeRecords(const std::string& text) {
  QueueLoad load;
  // What this program writes reads in one pass; anything else takes the full reader.
  if (auto records = readPlainQueue(text)) {
    load.records = std::move(*records);
    return load;
  }
  Json array;
  try {
    array = parseJSON(text);
  } catch (const JSONDecodeError& e) {
    // An empty file is what an interrupted first write leaves: an empty queue.
    if (text.empty()) return load;
    // A list cut short or with a damaged entry still names the torrents of its whole entries.
    load.damage = "not valid JSON";
    auto salvaged = salvageListEntries(text);
    if (salvaged.entries.empty()) return load;
    load.damage = salvageDamage(salvaged);
    // Reached when whole entries were found and the scan saw nothing wrong, as with a doubled
    // comma between two entries or stray text after the closing bracket.
    if (load.damage->empty()) load.damage = "not valid JSON";
    array = Json::array();
    // Salvaged entries go through the same field-by-field decoding as those of a sound list.
    for (auto& entry : salvaged.entries) array.push_back(std::move(entry));
  }
  if (!array.is_array()) {
    load.damage = "not a list of torrents";
    return load;
  }
  // Field by field: a field that does not read takes its default, and only an entry
  // that names no torrent is lost.
  std::optional<std::string> defaultFolder;
  std::size_t repaired = 0;
  for (std::size_t i = 0; i < array.size(); ++i) {
    std::vector<std::string> badFields;
    auto record = decodeRecordByField(array[i], badFields);
    if (!record) {
      log("Skipped queue entry " + std::to_string(i + 1) + ": it names no torrent (no info hash)");
      // A more exact description from the salvage is not overwritten.
      if (!load.damage) load.damage = "entries that could not be read";
      continue;
    }
    if (!badFields.empty()) {
      ++repaired;
      if (std::find(badFields.begin(), badFields.end(), "saveDirectoryPath") != badFields.end()) {
        // Read without noting the text as seen: a settings edit of another program still
        // waiting to be taken in must stay one.
        if (!defaultFolder) defaultFolder = readSettings(false).defaultSaveDirectoryPath;
        // The default folder is read on first need and then reused, so the settings are read at
        // most once per load however many entries need it. decodeRecordByField has already paused
        // such a torrent.
        record->saveDirectoryPath = *defaultFolder;
      }
      std::string names;
      for (const auto& field : badFields) names += (names.empty() ? "\"" : ", \"") + field + "\"";
      log(queueFile_.filename().string() + ": entry " + std::to_string(i + 1) + " (" + record->infoHashHex.substr(0, 12) +
          "): " + names +
          (badFields.size() == 1 ? " could not be read and takes its default" : " could not be read and take their defaults"));
    }
    load.records.push_back(std::move(*record));
  }
  // Counts torrents, not fields: one entry with three bad fields adds one.
  if (repaired > 0)
    load.repaired = std::to_string(repaired) + (repaired == 1 ? " torrent has" : " torrents have") +
                    " fields that could not be read and took their defaults";
  return load;
}

// Drops the notes on damage, but still goes through loadQueue and so changes what counts as last
// seen.
std::vector<PersistedTorrentRecord> TorrentPersistenceStore::loadRecords() { return loadQueue().records; }

// The entry's strings point into the record instead of copying it, so the record must outlive the
// entry and must not be moved or changed meanwhile.
QueueListingEntry QueueListingEntry::of(const PersistedTorrentRecord& record) {
  QueueListingEntry entry;
  entry.id = record.id;
  entry.infoHashHex = record.infoHashHex;
  entry.displayName = record.displayName;
  entry.saveDirectoryPath = record.saveDirectoryPath;
  entry.category = record.category;
  entry.status = record.status;
  entry.isSequential = record.isSequential;
  entry.totalDownloadedBytes = record.totalDownloadedBytes;
  entry.totalUploadedBytes = record.totalUploadedBytes;
  entry.downloadLimitBytesPerSec = record.downloadLimitBytesPerSec;
  entry.uploadLimitBytesPerSec = record.uploadLimitBytesPerSec;
  if (record.lastError) entry.lastError = *record.lastError;
  return entry;
}

// A read for display only: it does not update the remembered digest or the pending damage, so a
// change made by another program is still noticed by the next loadQueueIfChangedElsewhere.
QueueListing TorrentPersistenceStore::loadQueueListing() {
  QueueListing listing;
  std::string text;
  switch (readFile(queueFile_, text)) {
    case ReadState::missing: listing.missing = true; return listing;
    case ReadState::unreadable: listing.damage = "unreadable"; return listing;
    case ReadState::ok: break;
  }
  // Owns everything the entries point into. The decoded strings lie in a deque because appending
  // to one does not move the strings already there, as a growing vector would.
  struct Storage {
    std::string text;
    std::deque<std::string> decoded;
    std::vector<PersistedTorrentRecord> records;
  };
  auto storage = std::make_shared<Storage>();
  // Moved to its final place before it is parsed. A short string keeps its characters inside the
  // object, so moving it afterwards would leave the entries pointing at the old place.
  storage->text = std::move(text);
  listing.missing = storage->text.empty();
  if (auto entries = readPlainQueueListing(storage->text, storage->decoded)) {
    listing.entries = std::move(*entries);
  } else {
    // Any other text reads as loadQueue reads it.
    auto load = decodeRecords(storage->text);
    storage->records = std::move(load.records);
    listing.damage = std::move(load.damage);
    listing.entries.reserve(storage->records.size());
    for (const auto& record : storage->records) listing.entries.push_back(QueueListingEntry::of(record));
  }
  // The listing shares ownership, so its entries stay valid as long as the listing, or a copy of
  // this pointer, is alive.
  listing.storage = std::move(storage);
  return listing;
}

QueueLoad TorrentPersistenceStore::loadQueue() {
  std::string text;
  const auto state = readFile(queueFile_, text);
  return takeQueue(state, std::move(text));
}

std::optional<QueueLoad> TorrentPersistenceStore::loadQueueIfChangedElsewhere() {
  // The cheap test first: the file is hashed in chunks and nothing is decoded when it still
  // matches. A false answer proves no change, so the text is then read and compared.
  if (queueUnchangedSinceSeen()) return std::nullopt;
  std::string text;
  const auto state = readFile(queueFile_, text);
  {
    std::lock_guard guard(queueLock_);
    if (!differsFromSeenQueue(state, text)) return std::nullopt;
  }
  // The text that was compared is the text that is decoded; reading again could bring in a later
  // version.
  return takeQueue(state, std::move(text));
}

// Records what was seen and decodes it. A missing file clears the digest and sets
// queueSeenMissing_, so a queue that appears later counts as a change. An unreadable file leaves
// the remembered state as it was.
QueueLoad TorrentPersistenceStore::takeQueue(ReadState state, std::string text) {
  switch (state) {
    case ReadState::missing: {
      std::lock_guard lock(queueLock_);
      lastQueueBytes_.reset();
      queueSeenMissing_ = true;
      QueueLoad none;
      none.missing = true;
      return none;
    }
    case ReadState::unreadable: {
      QueueLoad unreadable;
      unreadable.damage = "unreadable";
      return unreadable;
    }
    case ReadState::ok: break;
  }
  // Decoded before queueLock_ is taken, so a long parse does not hold up other threads that need
  // the remembered state.
  auto load = decodeRecords(text);
  load.missing = text.empty();
  // Its digest tells a later save whether the file changed.
  std::lock_guard lock(queueLock_);
  lastQueueBytes_.emplace(text);
  queueSeenMissing_ = false;
  // Fields taken at their defaults are damage too: the file as it was is kept aside
  // before a save replaces it.
  unsavedQueueDamage_ = load.damage ? load.damage : load.repaired;
  // Only repaired fields are noted here; real damage goes back to the caller in load.damage.
  // noteProblem takes problemsLock_ while queueLock_ is held, so code holding problemsLock_ must
  // not go on to take queueLock_.
  if (load.repaired && !load.damage) {
    noteProblem(queueFile_, queueFile_.filename().string() + ": " + *load.repaired +
                            "; the original is kept beside it before the next save");
  }
  return load;
}

// A size and a digest stand in for the bytes, so a large queue is not kept in memory just to be
// compared.
TorrentPersistenceStore::SeenBytes::SeenBytes(std::string_view bytes) : size(bytes.size()), digest(sha256(asBytes(bytes))) {}

bool TorrentPersistenceStore::SeenBytes::holds(std::string_view bytes) const {
  return size == bytes.size() && digest == sha256(asBytes(bytes));
}

// Hashes the file chunk by chunk instead of loading it. A missing, unreadable, shorter or longer
// file answers false.
bool TorrentPersistenceStore::SeenBytes::heldBy(const fs::path& file) const {
  SHA256Hasher hasher;
  std::size_t read = 0;
  try {
    // Opened as readFile opens it; a file longer than the bytes seen is refused unread.
    const bool found = readFileInChunks(file, size, [&](std::string_view chunk) {
      read += chunk.size();
      hasher.update(asBytes(chunk));
    });
    if (!found) return false;
  } catch (const std::system_error&) {
    return false;
  }
  return read == size && hasher.finish() == digest;
}

// The remembered value is copied under the lock and the file is hashed without it. False also when
// nothing was seen yet or an empty file was seen, which sends callers to the full read.
bool TorrentPersistenceStore::queueUnchangedSinceSeen() const {
  std::optional<SeenBytes> seen;
  {
    std::lock_guard guard(queueLock_);
    seen = lastQueueBytes_;
  }
  return seen && seen->size > 0 && seen->heldBy(queueFile_);
}

template <typename Seen>
SaveOutcome TorrentPersistenceStore::writeIfChanged(const fs::path& file, const std::string& bytes,
                                                   std::optional<Seen>& last, std::mutex& lock) {
  {
    std::lock_guard guard(lock);
    std::error_code ec;
    // The comparison is with the remembered bytes, not with the file's contents. The file must
    // still exist, or a deleted queue would not be written again until a record changed.
    if (last && *last == bytes && fs::exists(file, ec)) return SaveOutcome::unchanged;
  }
  // A link put in the file's place is never read (see readFile), and a save would
  // replace it with a plain file: it is left as it is and the save fails, named.
  std::error_code linkError;
  if (fs::is_symlink(file, linkError)) {
    log("Could not save " + file.filename().string() + ": it is a symbolic link, which is left as it is");
    return SaveOutcome::failed;
  }
  try {
    ensureDirectories();
    writeFileAtomically(file, bytes);
  } catch (const std::exception& e) {
    log("Could not save " + file.filename().string() + ": " + e.what());
    return SaveOutcome::failed;
  }
  // Remembered only once the write has succeeded, so a failed save is tried again in full the next
  // time. The lock is not held during the write itself.
  std::lock_guard guard(lock);
  last.emplace(bytes);
  return SaveOutcome::written;
}

SaveOutcome TorrentPersistenceStore::saveRecords(const std::vector<PersistedTorrentRecord>& records) {
  std::string bytes;
  try {
    // Encoded before anything on disk is touched: a record that cannot be encoded leaves the file
    // and the pending damage as they were.
    bytes = encodeRecords(records);
  } catch (const std::exception& e) {
    log(std::string("Could not encode the queue: ") + e.what());
    return SaveOutcome::failed;
  }
  std::optional<std::string> damage;
  {
    std::lock_guard guard(queueLock_);
    damage = unsavedQueueDamage_;
  }
  // The damaged file last read is copied aside before this save replaces it.
  if (damage) keepBackup(queueFile_, *damage);
  auto outcome = writeIfChanged(queueFile_, bytes, lastQueueBytes_, queueLock_);
  // After a failed or skipped save the damage stays pending, and the next save tries the backup
  // again; keepBackup makes no second copy of the same bytes.
  if (outcome == SaveOutcome::written) {
    std::lock_guard guard(queueLock_);
    queueSeenMissing_ = false;
    unsavedQueueDamage_.reset();
  }
  return outcome;
}

SaveOutcome TorrentPersistenceStore::updateRecords(
    const std::function<void(std::vector<PersistedTorrentRecord>&)>& change) {
  return updateQueue([&](QueueLoad& load) {
    change(load.records);
    return true;
  });
}

// Reads, changes and saves under one lock, so no other process that takes the lock can save in
// between. The change must not call a method that takes the queue lock again: each call opens the
// lock file anew, and the second would wait for the first without end.
SaveOutcome TorrentPersistenceStore::updateQueue(const std::function<bool(QueueLoad&)>& change) {
  try {
    ensureDirectories();
  } catch (const std::exception& e) {
    log(std::string("Could not create the state folder: ") + e.what());
    return SaveOutcome::failed;
  }
  // Closing the descriptor, on every path, releases the lock.
  auto lock = lockQueueFile(queueFile_, logger_);
  if (!lock) return SaveOutcome::failed;
  // Loaded only after the lock is held; records read earlier could lack what the previous holder
  // saved. The load also notes damage, which saveRecords needs for its backup.
  auto load = loadQueue();
  if (!change(load)) return SaveOutcome::unchanged;
  return saveRecords(load.records);
}

// For a caller that holds the queue in memory and would otherwise overwrite another program's
// save. The second value of the result tells a save withheld for such a change from one skipped
// because the bytes were the same. The test and the save run under the same lock.
GuardedQueueSave TorrentPersistenceStore::saveRecordsUnlessChangedElsewhere(
    const std::vector<PersistedTorrentRecord>& records) {
  try {
    ensureDirectories();
  } catch (const std::exception& e) {
    log(std::string("Could not create the state folder: ") + e.what());
    return {SaveOutcome::failed, false};
  }
  auto lock = lockQueueFile(queueFile_, logger_);
  if (!lock) return {SaveOutcome::failed, false};
  if (!queueUnchangedSinceSeen()) {
    std::string text;
    const auto state = readFile(queueFile_, text);
    bool changed = false;
    {
      std::lock_guard guard(queueLock_);
      changed = differsFromSeenQueue(state, text);
    }
    if (changed) return {SaveOutcome::unchanged, true};
  }
  return {saveRecords(records), false};
}

// Call with queueLock_ held. A missing, unreadable or empty file counts as no change. With no
// digest, text is a change only if the last look found no file: after a load without a queue, one
// written by another program counts, while before any load it does not.
bool TorrentPersistenceStore::differsFromSeenQueue(ReadState state, const std::string& text) const {
  if (state != ReadState::ok || text.empty()) return false;
  return lastQueueBytes_ ? !(*lastQueueBytes_ == text) : queueSeenMissing_;
}

std::optional<TorrentPersistenceStore::SettingsEdit> TorrentPersistenceStore::settingsEditedElsewhere() {
  // One read serves the comparison and the edit: a second could see a later text than
  // the one compared, and the first would then never be taken in.
  std::string text;
  if (readFile(settingsFile_, text) != ReadState::ok || text.empty()) return std::nullopt;
  std::optional<std::string> last;
  {
    std::lock_guard guard(settingsLock_);
    // Without remembered text, a file that reads counts as an edit.
    if (lastSettingsBytes_ && *lastSettingsBytes_ == text) return std::nullopt;
    last = lastSettingsBytes_;
  }
  // A file that does not read (an edit half made, a typing error) changes nothing: the
  // settings in use stay rather than fall back to the defaults.
  auto after = decodeSettings(text, "the settings in use are kept");
  if (!after) return std::nullopt;
  {
    std::lock_guard guard(settingsLock_);
    // Noted only after the text has decoded, so a half-made edit is looked at again on the next
    // call and taken in once it is complete.
    lastSettingsBytes_ = text;
  }
  // The earlier settings come from the remembered text and fall back to the defaults when there is
  // none or it does not parse. This is why the settings keep their whole text where the queue
  // keeps a digest.
  SettingsEdit edit{TorrentSettings::defaults(), std::move(*after)};
  if (last) {
    try {
      std::vector<std::string> ignored;
      edit.before = decodeSettingsByField(parseJSON(*last), ignored);
    } catch (const std::exception&) {
    }
  }
  return edit;
}

// When an edit is found nothing is saved and the edit is handed back. It now counts as seen, so
// the caller can merge it and call again, and that call saves unless the file has changed once
// more.
GuardedSettingsSave TorrentPersistenceStore::saveSettingsUnlessEditedElsewhere(const TorrentSettings& settings) {
  if (auto edit = settingsEditedElsewhere()) return {SaveOutcome::unchanged, std::move(edit)};
  return {saveSettings(settings), std::nullopt};
}

TorrentSettings TorrentPersistenceStore::loadSettings() { return readSettings(true); }

TorrentSettings TorrentPersistenceStore::readSettings(bool noteAsSeen) {
  std::string text;
  switch (readFile(settingsFile_, text)) {
    case ReadState::missing: return TorrentSettings::defaults();
    case ReadState::unreadable:
      noteProblem(settingsFile_, settingsFile_.filename().string() + " could not be read: the defaults are in use");
      return TorrentSettings::defaults();
    case ReadState::ok: break;
  }
  auto settings = decodeSettings(text, "the defaults are in use");
  // Returns without noting the text as seen, so settingsEditedElsewhere looks at the file again
  // later.
  if (!settings) return TorrentSettings::defaults();
  if (noteAsSeen) {
    // What a later look for another program's edit compares with.
    std::lock_guard guard(settingsLock_);
    lastSettingsBytes_ = text;
  }
  return std::move(*settings);
}

// Gives nothing only when the text as a whole is unusable; with single bad fields it still returns
// settings. The second argument is the part of the message that says which settings apply instead.
std::optional<TorrentSettings> TorrentPersistenceStore::decodeSettings(const std::string& text,
                                                                       const std::string& otherwise) {
  Json json;
  try {
    json = parseJSON(text);
    if (!json.is_object()) throw JSONDecodeError("Settings must be a JSON object");
  } catch (const std::exception& e) {
    log(std::string("Could not read the settings: ") + e.what());
    // An empty file holds nothing to keep, so it is logged but makes neither a backup nor a noted
    // problem.
    if (text.empty()) return std::nullopt;
    auto backup = keepBackup(settingsFile_, "could not be read");
    noteProblem(settingsFile_, settingsFile_.filename().string() + " could not be read: " + otherwise +
                (backup ? "; the original is kept as " + backup->string() : std::string()));
    return std::nullopt;
  }
  // A field that does not decode takes its default; the others stay.
  std::vector<std::string> badFields;
  auto settings = decodeSettingsByField(json, badFields);
  if (!badFields.empty()) {
    std::string names;
    for (const auto& field : badFields) names += (names.empty() ? "\"" : ", \"") + field + "\"";
    const std::string problem = settingsFile_.filename().string() + ": " + names +
                                (badFields.size() == 1 ? " could not be read and takes its default"
                                                       : " could not be read and take their defaults");
    log(problem);
    auto backup = keepBackup(settingsFile_, "fields that could not be read");
    noteProblem(settingsFile_, problem + (backup ? "; the original is kept as " + backup->string() : std::string()));
  }
  return settings;
}

SaveOutcome TorrentPersistenceStore::saveSettings(const TorrentSettings& settings) {
  std::string bytes;
  try {
    bytes = encodeSettings(settings);
  } catch (const std::exception& e) {
    log(std::string("Could not encode the settings: ") + e.what());
    return SaveOutcome::failed;
  }
  return writeIfChanged(settingsFile_, bytes, lastSettingsBytes_, settingsLock_);
}

std::int64_t TorrentPersistenceStore::removeStaleTemporaryFiles() const {
  // ".<name>.tmp-XXXXXX", as an atomic write names its temporary file.
  auto isTemporary = [](const std::string& name) {
    const auto mark = name.rfind(".tmp-");
    // The name must end in the mark and exactly six characters: in ".queue.json.tmp-a1B2c3" the
    // mark is at 11 of 22 characters, which leaves 11. The mark has to lie past position 1, so
    // that a name stands between it and the leading dot.
    return name.size() > 1 && name[0] == '.' && mark != std::string::npos && mark > 1 && name.size() - mark == 11;
  };
  // A younger file may belong to a save still under way in another process, and removing it would
  // make that save fail.
  const auto cutoff = fs::file_time_type::clock::now() - std::chrono::minutes(1);
  std::int64_t removed = 0;
  for (const auto& folder : {baseDirectory_, torrentsDir_}) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (!isTemporary(it->path().filename().string())) continue;
      std::error_code statError;
      // A file whose type or time cannot be read is left alone. One that cannot be removed is
      // passed over and not counted.
      if (!it->is_regular_file(statError) || it->last_write_time(statError) > cutoff || statError) continue;
      if (fs::remove(it->path(), statError)) ++removed;
    }
  }
  if (removed > 0) log("Removed " + std::to_string(removed) + " temporary file(s) of interrupted saves");
  return removed;
}

fs::path TorrentPersistenceStore::torrentFileURL(const std::string& infoHashHex) const {
  std::string name;
  // Only hexadecimal digits are kept, so separators and dots cannot lead out of the folder:
  // "AB/../1f" becomes "ab1f.torrent". Lower case gives one hash the same file however it is
  // written.
  for (char c : infoHashHex) {
    char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if ((lower >= '0' && lower <= '9') || (lower >= 'a' && lower <= 'f')) name.push_back(lower);
  }
  return torrentsDir_ / (name + ".torrent");
}

bool TorrentPersistenceStore::saveTorrentFile(ByteView data, const std::string& infoHashHex) const {
  try {
    ensureDirectories();
    writeFileAtomically(torrentFileURL(infoHashHex), asChars(data));
    return true;
  } catch (const std::exception& e) {
    log(std::string("Could not save a .torrent file: ") + e.what());
    return false;
  }
}

// A missing file and a failed read look the same to the caller, and neither is logged.
std::optional<Bytes> TorrentPersistenceStore::loadTorrentFile(const std::string& infoHashHex) const {
  try {
    auto text = readFileIfExists(torrentFileURL(infoHashHex), TorrentMetainfo::maxTorrentFileBytes);
    if (!text) return std::nullopt;
    return Bytes(text->begin(), text->end());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void TorrentPersistenceStore::deleteTorrentFile(const std::string& infoHashHex) const {
  // The error is dropped on purpose: removing a file that is not there is no failure, and any
  // other error leaves the file in place without a word to the caller.
  std::error_code ec;
  fs::remove(torrentFileURL(infoHashHex), ec);
}

}  // namespace zarn
