#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZarnKit/Foundation/Dates.h"
#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Foundation/JSONFwd.h"
#include "ZarnTorrentCore/Model/TorrentSettings.h"
#include "ZarnTorrentCore/Model/TorrentSnapshot.h"

namespace zarn {

// One entry of "queue.json": what the engine needs to recreate a torrent after a restart.
struct PersistedTorrentRecord {
  std::string id;
  std::string infoHashHex;
  std::string displayName;
  std::string magnetURI;
  std::string saveDirectoryPath;
  TorrentCategory category = TorrentCategory::general;
  TorrentStatus status = TorrentStatus::paused;
  std::map<std::int64_t, FilePriority> filePriorities;
  bool isSequential = false;
  std::optional<std::string> bitfieldBase64;
  std::int64_t totalDownloadedBytes = 0;
  std::int64_t totalUploadedBytes = 0;
  Date addedAt{};
  std::optional<Date> completedAt;
  std::vector<std::string> extraTrackers;
  std::optional<std::int64_t> downloadLimitBytesPerSec;
  std::optional<std::int64_t> uploadLimitBytesPerSec;
  // Why a torrent in the error state stopped (its disk failed, say), so that the next
  // start and the command-line program still tell; written only when present.
  std::optional<std::string> lastError;

  friend bool operator==(const PersistedTorrentRecord&, const PersistedTorrentRecord&) = default;
};

// Dates in ISO 8601; "addedAt" missing reads as the moment of decoding.
void to_json(Json& json, const PersistedTorrentRecord& record);
void from_json(const Json& json, PersistedTorrentRecord& record);
// The same, field by field: a field that does not decode takes its default (named in
// `badFields`; an entry without its id, name or link gets them from its info hash, one
// without its folder is paused and left with an empty folder for the caller to fill).
// Nothing when the entry is no object or has no info hash text.
std::optional<PersistedTorrentRecord> decodeRecordByField(const Json& json, std::vector<std::string>& badFields);

// What a listing of the queue shows of an entry, its strings viewed where they lie:
// in the text read, or in the record they come from.
struct QueueListingEntry {
  std::string_view id;
  std::string_view infoHashHex;
  std::string_view displayName;
  std::string_view saveDirectoryPath;
  TorrentCategory category = TorrentCategory::general;
  TorrentStatus status = TorrentStatus::paused;
  bool isSequential = false;
  std::int64_t totalDownloadedBytes = 0;
  std::int64_t totalUploadedBytes = 0;
  std::optional<std::int64_t> downloadLimitBytesPerSec;
  std::optional<std::int64_t> uploadLimitBytesPerSec;
  std::optional<std::string_view> lastError;

  // Viewing `record`, which must outlive it.
  static QueueListingEntry of(const PersistedTorrentRecord& record);
  friend bool operator==(const QueueListingEntry&, const QueueListingEntry&) = default;
};

// Whether a save wrote the file, found it unchanged, or could not write it (and
// must be retried).
enum class SaveOutcome { written, unchanged, failed };

// The queue as read from disk. `damage` says why the file could not be read whole
// (unreadable, not a list, entries that could not be decoded); `records` then hold
// only what could be read, and writing them back would lose the rest.
struct QueueLoad {
  std::vector<PersistedTorrentRecord> records;
  std::optional<std::string> damage;
  // No file, or an empty one (what an interrupted first write leaves): nothing was listed.
  bool missing = false;
  // Every torrent was read, but some fields took their defaults: says how many.
  std::optional<std::string> repaired;
};

// The queue as a listing shows it; `damage` and `missing` as in QueueLoad.
struct QueueListing {
  std::vector<QueueListingEntry> entries;
  std::optional<std::string> damage;
  bool missing = false;
  // What the entries' strings lie in; it moves with them.
  std::shared_ptr<const void> storage;
};

// A queue save that first looks whether another process changed the file.
struct GuardedQueueSave {
  SaveOutcome outcome = SaveOutcome::unchanged;
  // The file differs from what this process last read or wrote: nothing was written.
  bool changedElsewhere = false;
};

// A settings save that first looks whether another program changed the file.
struct GuardedSettingsSave {
  SaveOutcome outcome = SaveOutcome::unchanged;
  // The file differs from what this process last read or wrote: nothing was written, and
  // this is the other program's edit (the file's text now counts as read).
  struct Edit {
    TorrentSettings before;
    TorrentSettings after;
  };
  std::optional<Edit> edit;
};

// The engine's state folder: "queue.json", "settings.json" and torrents/<hash>.torrent.
// Both programs use it on the same folder. Writes are atomic; the queue and the
// settings are not rewritten when their bytes equal what this process last wrote
// or read. Reading writes nothing; a damaged file is copied aside (once) before
// anything can overwrite it.
class TorrentPersistenceStore {
 public:
  using Logger = std::function<void(const std::string& message)>;

  // No folder given: the engine's state folder under the data home.
  explicit TorrentPersistenceStore(std::optional<std::filesystem::path> baseDirectory = std::nullopt,
                                   Logger logger = {});

  [[nodiscard]] const std::filesystem::path& baseDirectory() const { return baseDirectory_; }
  [[nodiscard]] const std::filesystem::path& torrentsDirectory() const { return torrentsDir_; }
  [[nodiscard]] const std::filesystem::path& queueFileURL() const { return queueFile_; }
  [[nodiscard]] const std::filesystem::path& settingsFileURL() const { return settingsFile_; }

  void ensureDirectories() const;  // throws std::filesystem::filesystem_error
  // For a reader that must write nothing: damaged files are not copied aside.
  void setKeepsBackups(bool keeps) { keepsBackups_ = keeps; }

  // Undecodable records are skipped (and logged), the whole entries of a list cut short
  // are read; a missing file is an empty queue.
  std::vector<PersistedTorrentRecord> loadRecords();
  QueueLoad loadQueue();
  // The same from one read, or nothing when the file holds what this process last read
  // or wrote (its own save, say): another program's edit is all that is decoded.
  std::optional<QueueLoad> loadQueueIfChangedElsewhere();
  // What loadQueue reads (the same entries, the same damage), as a listing shows it,
  // without building what it does not show. For a reader that shows the queue: it
  // notes nothing for a later save.
  QueueListing loadQueueListing();
  SaveOutcome saveRecords(const std::vector<PersistedTorrentRecord>& records);
  // Read-modify-write of the queue under an exclusive lock shared with every other
  // process using this folder, so concurrent changes are not lost.
  SaveOutcome updateRecords(const std::function<void(std::vector<PersistedTorrentRecord>&)>& change);
  // The same, but `change` sees how the read went and returns whether to save: false
  // leaves the file as it is (the outcome is then `unchanged`).
  SaveOutcome updateQueue(const std::function<bool(QueueLoad&)>& change);
  // Saves under that lock unless "queue.json" changed since this process last read or
  // wrote it, so another program's change is read before it can be overwritten. A
  // process that never read the file has nothing to compare and saves.
  GuardedQueueSave saveRecordsUnlessChangedElsewhere(const std::vector<PersistedTorrentRecord>& records);
  // The settings as this process last read or wrote them (the defaults when it did
  // neither) and as "settings.json" holds them now, when another program changed it (a
  // missing or empty file counts as no change).
  // From one read; the file's text then counts as read. A file that does not read as
  // settings is no edit (the problem is noted and the file kept aside once).
  using SettingsEdit = GuardedSettingsSave::Edit;
  std::optional<SettingsEdit> settingsEditedElsewhere();

  // Keeps the damaged queue once beside it and notes the problem for the user;
  // returns its description.
  std::string keepDamagedQueue(const std::string& why);
  // What the user should hear of the state files: a damaged queue, settings fields
  // that could not be read. Any thread.
  [[nodiscard]] std::vector<std::string> stateFileProblems() const;

  // A field that does not decode takes its default (named in one log line, the file
  // kept aside once); a file that is no settings object gives the defaults.
  TorrentSettings loadSettings();
  SaveOutcome saveSettings(const TorrentSettings& settings);
  // Saves unless "settings.json" changed since this process last read or wrote it: the
  // other program's edit is then handed back to be merged first, so it is never overwritten.
  GuardedSettingsSave saveSettingsUnlessEditedElsewhere(const TorrentSettings& settings);

  // Removes the temporary files of saves that were killed before they ended (those of
  // this folder's files, untouched for a minute); returns how many went.
  std::int64_t removeStaleTemporaryFiles() const;

  [[nodiscard]] std::filesystem::path torrentFileURL(const std::string& infoHashHex) const;
  // False when it could not be written (the reason is logged).
  bool saveTorrentFile(ByteView data, const std::string& infoHashHex) const;
  [[nodiscard]] std::optional<Bytes> loadTorrentFile(const std::string& infoHashHex) const;
  void deleteTorrentFile(const std::string& infoHashHex) const;

  static std::string encodeRecords(const std::vector<PersistedTorrentRecord>& records);
  static std::string encodeSettings(const TorrentSettings& settings);

 private:
  enum class ReadState { missing, unreadable, ok };
  ReadState readFile(const std::filesystem::path& file, std::string& out) const;
  // The backup's path; none when it could not be made or one with the same bytes exists.
  std::optional<std::filesystem::path> keepBackup(const std::filesystem::path& file, const std::string& why) const;
  void noteProblem(const std::filesystem::path& file, const std::string& problem);
  // What a file held when this process last read or wrote it: its length and digest, not
  // its text (a large queue's is megabytes, kept for nothing but this comparison).
  struct SeenBytes {
    std::size_t size = 0;
    std::array<std::uint8_t, 32> digest{};
    explicit SeenBytes(std::string_view bytes);
    [[nodiscard]] bool holds(std::string_view bytes) const;
    // The file holds exactly these bytes; false also when that cannot be told. Read in
    // small chunks: a large queue is not read whole into memory to learn it is unchanged.
    [[nodiscard]] bool heldBy(const std::filesystem::path& file) const;
    friend bool operator==(const SeenBytes& seen, std::string_view bytes) { return seen.holds(bytes); }
  };
  // `Seen`: the text itself where a later merge reads it, else SeenBytes.
  template <typename Seen>
  SaveOutcome writeIfChanged(const std::filesystem::path& file, const std::string& bytes, std::optional<Seen>& last,
                             std::mutex& lock);
  QueueLoad decodeRecords(const std::string& text);
  // What loadQueue makes of the file read in `state`, noting it as seen.
  QueueLoad takeQueue(ReadState state, std::string text);
  // `noteAsSeen` false: a read for another purpose, which must not hide another
  // program's pending edit from settingsEditedElsewhere.
  TorrentSettings readSettings(bool noteAsSeen);
  // Nothing when `text` is no settings object (logged, kept aside, noted for the user
  // with `otherwise`, what is used instead).
  std::optional<TorrentSettings> decodeSettings(const std::string& text, const std::string& otherwise);
  // Whether `text`, read in `state`, differs from the queue this process last saw (lock held).
  bool differsFromSeenQueue(ReadState state, const std::string& text) const;
  // The queue file holds the bytes last read or written (false when unknown).
  bool queueUnchangedSinceSeen() const;
  void log(const std::string& message) const;

  std::filesystem::path baseDirectory_;
  std::filesystem::path torrentsDir_;
  std::filesystem::path queueFile_;
  std::filesystem::path settingsFile_;
  Logger logger_;
  mutable std::mutex queueLock_;
  mutable std::mutex settingsLock_;
  std::optional<SeenBytes> lastQueueBytes_;
  // The last read found no file (and nothing was written since).
  bool queueSeenMissing_ = false;
  // Why the queue last read was damaged, until a save has kept it aside and replaced it.
  std::optional<std::string> unsavedQueueDamage_;
  std::optional<std::string> lastSettingsBytes_;
  bool keepsBackups_ = true;
  mutable std::mutex problemsLock_;
  std::vector<std::pair<std::filesystem::path, std::string>> problems_;
};

}  // namespace zarn
