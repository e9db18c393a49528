/*
 * Drives the persistence store against real files in temporary folders: the exact text it writes,
 * what it recovers from damaged or mistyped text, and when a save writes, skips or fails. Usually
 * one store writes the file, the test edits it from outside, and a fresh store reads it, because a
 * store remembers the bytes it last read or wrote. Reading a damaged queue writes nothing and the
 * following save keeps the old file aside, while damaged settings are kept aside as soon as they
 * are loaded. The last two tests fork real processes, one killed in the middle of saving and two
 * updating the same queue.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <thread>

#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnTorrentCore/Storage/TorrentPersistenceStore.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

// Equal n gives equal records, so tests rebuild the expected record instead of carrying it along.
// The date is fixed rather than taken from the clock, which keeps the written bytes the same from
// run to run.
PersistedTorrentRecord sampleRecord(int n) {
  PersistedTorrentRecord r;
  r.id = "ID-" + std::to_string(n);
  // 39 letters and one digit make the 40 characters of a hex SHA-1. Records ten apart, such as 1
  // and 11, share a hash and differ by id, name and date.
  r.infoHashHex = std::string(39, 'a') + std::to_string(n % 10);
  r.displayName = "Torrent " + std::to_string(n);
  r.magnetURI = "magnet:?xt=urn:btih:" + r.infoHashHex;
  r.saveDirectoryPath = "/downloads";
  // 1'700'000'000 is 2023-11-14T22:13:20Z, so n = 1 gives the 22:13:21 expected in the written
  // form below.
  r.addedAt = Date{std::chrono::seconds{1'700'000'000 + n}};
  return r;
}

// Matches on the prefix, as the rest of a backup's name varies. Looks at the folder itself and not
// below it; the folder must exist, or the iterator throws.
int countBackups(const fs::path& folder, const std::string& name) {
  int n = 0;
  for (auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().rfind(name + ".backup-", 0) == 0) ++n;
  return n;
}

// Pins the text byte for byte: keys in alphabetical order, a space on both sides of the colon,
// slashes escaped. Optional fields without a value are left out, while an empty extraTrackers list
// is still written. A change here alters the files users already have on disk at their next save.
TEST(PersistedTorrentRecord, WritesTheQueueForm) {
  auto r = sampleRecord(1);
  // File numbers become string keys, as JSON has no others, and priorities are written as numbers:
  // skip is 0 and high is 3.
  r.filePriorities = {{0, FilePriority::skip}, {12, FilePriority::high}};
  // 500 seconds after 22:13:20 is 8 minutes 20 later, hence 22:21:40 in the text.
  r.completedAt = Date{std::chrono::seconds{1'700'000'500}};
  r.uploadLimitBytesPerSec = 1000;
  auto text = TorrentPersistenceStore::encodeRecords({r});
  EXPECT_EQ(text,
            "[\n  {\n"
            "    \"addedAt\" : \"2023-11-14T22:13:21Z\",\n"
            "    \"category\" : \"general\",\n"
            "    \"completedAt\" : \"2023-11-14T22:21:40Z\",\n"
            "    \"displayName\" : \"Torrent 1\",\n"
            "    \"extraTrackers\" : [],\n"
            "    \"filePriorities\" : {\n      \"0\" : 0,\n      \"12\" : 3\n    },\n"
            "    \"id\" : \"ID-1\",\n"
            "    \"infoHashHex\" : \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1\",\n"
            "    \"isSequential\" : false,\n"
            "    \"magnetURI\" : \"magnet:?xt=urn:btih:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1\",\n"
            "    \"saveDirectoryPath\" : \"\\/downloads\",\n"
            "    \"status\" : \"paused\",\n"
            "    \"totalDownloadedBytes\" : 0,\n"
            "    \"totalUploadedBytes\" : 0,\n"
            "    \"uploadLimitBytesPerSec\" : 1000\n"
            "  }\n]");
  EXPECT_EQ(parseJSON(text)[0].get<PersistedTorrentRecord>(), r);
}

// Covers the strict conversion of a single record: absent keys and a null take defaults and
// unknown keys are ignored, but a value that is present and unreadable throws. The store's
// loadQueue is more lenient, as AFieldThatDoesNotReadTakesItsDefault shows.
TEST(PersistedTorrentRecord, MissingFieldsTakeTheirDefaults) {
  // A missing addedAt takes the moment of reading. The bound is set one second early so that a
  // time cut to whole seconds would still pass.
  auto before = std::chrono::system_clock::now() - std::chrono::seconds(1);
  auto r = parseJSON(R"({"id":"x","infoHashHex":"h","displayName":"d","magnetURI":"m","saveDirectoryPath":"/s",
                         "category":null,"unknownKey":1})")
               .get<PersistedTorrentRecord>();
  EXPECT_EQ(r.category, TorrentCategory::general);
  EXPECT_EQ(r.status, TorrentStatus::paused);
  EXPECT_TRUE(r.filePriorities.empty());
  EXPECT_FALSE(r.isSequential);
  EXPECT_EQ(r.totalDownloadedBytes, 0);
  EXPECT_GE(r.addedAt, before);
  EXPECT_TRUE(r.extraTrackers.empty());
  EXPECT_FALSE(r.bitfieldBase64 || r.completedAt || r.downloadLimitBytesPerSec || r.uploadLimitBytesPerSec);
  // In order: no magnetURI, an unknown status word, a date that is not one, a file number that is
  // not a number, and an id of the wrong type.
  for (const char* bad : {R"({"id":"x","infoHashHex":"h","displayName":"d","saveDirectoryPath":"/s"})",
                          R"({"id":"x","infoHashHex":"h","displayName":"d","magnetURI":"m","saveDirectoryPath":"/s","status":"flying"})",
                          R"({"id":"x","infoHashHex":"h","displayName":"d","magnetURI":"m","saveDirectoryPath":"/s","addedAt":"yesterday"})",
                          R"({"id":"x","infoHashHex":"h","displayName":"d","magnetURI":"m","saveDirectoryPath":"/s","filePriorities":{"a":1}})",
                          R"({"id":1,"infoHashHex":"h","displayName":"d","magnetURI":"m","saveDirectoryPath":"/s"})"})
    EXPECT_THROW(parseJSON(bad).get<PersistedTorrentRecord>(), std::exception) << bad;
}

// Gives a test a temporary home and gathers the log lines of all its stores in one list, so a
// count of `logged` covers every store the test has made since the list was last cleared. The
// stores' log callback holds `this`, so they must not outlive the fixture.
class StoreTest : public ::testing::Test {
 protected:
  test::TempHome home;
  std::vector<std::string> logged;
  // Without a base the store settles in its default folder under the temporary home. Two calls
  // with the same base give two stores on the same files, with separate memories of what they
  // read, which is how tests stand in for a second process.
  TorrentPersistenceStore makeStore(std::optional<fs::path> base = std::nullopt) {
    return TorrentPersistenceStore(base, [this](const std::string& m) { logged.push_back(m); });
  }
};

TEST_F(StoreTest, DefaultsToTheEngineStateFolder) {
  auto store = makeStore();
  EXPECT_EQ(store.baseDirectory(), home.path() / ".local/share/Halvorn/ZarnTorrent");
  EXPECT_FALSE(fs::exists(store.baseDirectory()));  // creating a store creates nothing
  // The first save creates the folders, including the one for torrent files that this save itself
  // does not need.
  EXPECT_EQ(store.saveRecords({sampleRecord(1)}), SaveOutcome::written);
  EXPECT_TRUE(fs::is_directory(store.torrentsDirectory()));
}

TEST_F(StoreTest, SkipsUnchangedBytes) {
  auto store = makeStore();
  std::vector<PersistedTorrentRecord> list{sampleRecord(1), sampleRecord(2)};
  EXPECT_EQ(store.saveRecords(list), SaveOutcome::written);
  EXPECT_EQ(store.saveRecords(list), SaveOutcome::unchanged);
  // Having written the same bytes before is not enough to skip: with the file gone, the save must
  // put it back.
  fs::remove(store.queueFileURL());
  EXPECT_EQ(store.saveRecords(list), SaveOutcome::written);
  // A second store (another process) that read the file skips the same bytes too.
  auto other = makeStore();
  // The load is what gives this store something to compare with, since it has written nothing
  // itself.
  EXPECT_EQ(other.loadRecords(), list);
  EXPECT_EQ(other.saveRecords(list), SaveOutcome::unchanged);
  // Defaults are still written when no settings file exists; the skip comes from equal bytes, not
  // from the values being defaults.
  EXPECT_EQ(other.saveSettings(TorrentSettings::defaults()), SaveOutcome::written);
  EXPECT_EQ(other.saveSettings(TorrentSettings::defaults()), SaveOutcome::unchanged);
}

// A store must notice another's edit from the content: a rewrite with the same bytes is no change,
// and a swap that keeps the size is one. Both users of that check are covered, the reread and the
// guarded save.
TEST_F(StoreTest, AnEditElsewhereIsSeenByItsBytesAlone) {
  const std::vector<PersistedTorrentRecord> list{sampleRecord(1), sampleRecord(2)};
  auto store = makeStore();
  ASSERT_EQ(store.saveRecords(list), SaveOutcome::written);
  const auto written = readFileIfExists(store.queueFileURL(), 1 << 20).value();
  auto swapped = written;
  // Same size, other bytes: the two records' ids trade places.
  const auto one = swapped.find(sampleRecord(1).id), two = swapped.find(sampleRecord(2).id);
  // Equal lengths matter twice: the file size stays the same, and the first replacement does not
  // shift the position found for the second.
  ASSERT_TRUE(one != std::string::npos && two != std::string::npos && sampleRecord(1).id.size() == sampleRecord(2).id.size());
  swapped.replace(one, sampleRecord(1).id.size(), sampleRecord(2).id);
  swapped.replace(two, sampleRecord(2).id.size(), sampleRecord(1).id);
  struct Case {
    const char* name;
    // Runs after a store has read the file and before it looks again, like a write by another
    // process.
    std::function<void(const fs::path&)> edit;
    bool changed;
  };
  // The last two edits go through a store of their own; the one under test must not learn of them
  // except from the file.
  const std::vector<Case> cases = {
      {"untouched", [](const fs::path&) {}, false},
      {"written again with the same bytes", [&](const fs::path& f) { writeFileAtomically(f, written); }, false},
      {"same size, other bytes", [&](const fs::path& f) { writeFileAtomically(f, swapped); }, true},
      {"one record more", [&](const fs::path& f) { makeStore(f.parent_path()).saveRecords({sampleRecord(1), sampleRecord(2), sampleRecord(3)}); }, true},
      {"one record fewer", [&](const fs::path& f) { makeStore(f.parent_path()).saveRecords({sampleRecord(2)}); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rereading and saving get a fresh store and a fresh edit each, so neither sees what the other
    // left behind.
    for (bool saving : {false, true}) {
      auto seen = makeStore();
      // This read sets the bytes that later content is compared with.
      ASSERT_EQ(seen.loadRecords(), list);
      c.edit(seen.queueFileURL());
      if (saving) {
        // A save over an edit elsewhere writes nothing; over the same bytes it goes ahead.
        const auto save = seen.saveRecordsUnlessChangedElsewhere({sampleRecord(4)});
        // A refused save and a skipped one both report `unchanged`, so this flag is what tells a
        // caller that its records were not stored.
        EXPECT_EQ(save.changedElsewhere, c.changed);
        EXPECT_EQ(save.outcome, c.changed ? SaveOutcome::unchanged : SaveOutcome::written);
      } else {
        // An empty result means nothing changed, which is different from a queue that was reread
        // and holds no records.
        const auto reread = seen.loadQueueIfChangedElsewhere();
        EXPECT_EQ(reread.has_value(), c.changed);
        if (reread) {
          EXPECT_EQ(reread->records, makeStore().loadRecords());
        }
      }
      // Puts the original text back for the next run, whose load expects `list`; the edit or the
      // save of record 4 would otherwise still be there.
      writeFileAtomically(seen.queueFileURL(), written);
    }
  }
}

TEST_F(StoreTest, ARecordWithoutAnInfoHashIsSkippedAndTheFileKept) {
  auto store = makeStore();
  // The test writes the file itself, and an ofstream does not create missing folders.
  store.ensureDirectories();
  // Entry b has no infoHashHex, the one field from which the others cannot be rebuilt, and it sits
  // in the middle to show that reading goes on after it.
  std::string text = R"([{"id":"a","infoHashHex":"h1","displayName":"A","magnetURI":"m","saveDirectoryPath":"/s"},
                         {"id":"b","displayName":"B","magnetURI":"m","saveDirectoryPath":"/s"},
                         {"id":"c","infoHashHex":"h3","displayName":"C","magnetURI":"m","saveDirectoryPath":"/s"}])";
  std::ofstream(store.queueFileURL()) << text;
  auto records = store.loadRecords();
  ASSERT_EQ(records.size(), 2u);
  // Ids are compared rather than whole records, because without "addedAt" the date is the moment
  // of reading.
  EXPECT_EQ(records[0].id, "a");
  EXPECT_EQ(records[1].id, "c");
  EXPECT_FALSE(logged.empty());
  // Reading writes nothing; the save that replaces the file keeps it aside first.
  EXPECT_EQ(countBackups(store.baseDirectory(), "queue.json"), 0);
  // Not `unchanged`, though these are the records just read: their text differs from the file,
  // which still holds entry b.
  EXPECT_EQ(store.saveRecords(records), SaveOutcome::written);
  EXPECT_EQ(countBackups(store.baseDirectory(), "queue.json"), 1);
}

// A field of the wrong type costs only itself: the torrent is read with that field at
// its default, the field is named in the log, and the file is kept aside before the
// save that replaces it. Only an entry that names no torrent is lost.
TEST_F(StoreTest, AFieldThatDoesNotReadTakesItsDefault) {
  struct Case {
    const char* field;
    const char* value;  // JSON text; none: the key is removed
    std::function<void(const PersistedTorrentRecord&)> check;
  };
  const auto hash = sampleRecord(2).infoHashHex;
  const auto now = std::chrono::system_clock::now();
  // The values for identity fields are derived from the hash. For record 2, 39 letters a and a 2,
  // the id is the first 32 digits cut 8-4-4-4-12, "aaaaaaaa-aaaa-aaaa-aaaa-aaaaaaaaaaaa", and the
  // name is "Magnet aaaaaaaaaaaa". infoHashHex itself is not in the table, as an entry without it
  // is dropped.
  const std::vector<Case> cases = {
      {"totalDownloadedBytes", R"("lots")", [](const auto& r) { EXPECT_EQ(r.totalDownloadedBytes, 0); }},
      {"totalUploadedBytes", "1.5", [](const auto& r) { EXPECT_EQ(r.totalUploadedBytes, 0); }},
      {"status", R"("flying")", [](const auto& r) { EXPECT_EQ(r.status, TorrentStatus::paused); }},
      {"category", "7", [](const auto& r) { EXPECT_EQ(r.category, TorrentCategory::general); }},
      {"addedAt", R"("yesterday")", [&](const auto& r) { EXPECT_GE(r.addedAt, now - std::chrono::seconds(2)); }},
      {"completedAt", R"("never")", [](const auto& r) { EXPECT_FALSE(r.completedAt); }},
      {"filePriorities", R"({"a":1})", [](const auto& r) { EXPECT_TRUE(r.filePriorities.empty()); }},
      {"isSequential", R"("yes")", [](const auto& r) { EXPECT_FALSE(r.isSequential); }},
      {"extraTrackers", R"("udp://t")", [](const auto& r) { EXPECT_TRUE(r.extraTrackers.empty()); }},
      {"bitfieldBase64", "5", [](const auto& r) { EXPECT_FALSE(r.bitfieldBase64); }},
      {"uploadLimitBytesPerSec", R"("fast")", [](const auto& r) { EXPECT_FALSE(r.uploadLimitBytesPerSec); }},
      {"id", "1", [&](const auto& r) { EXPECT_EQ(r.id, hash.substr(0, 8) + "-" + hash.substr(8, 4) + "-" +
                                                           hash.substr(12, 4) + "-" + hash.substr(16, 4) + "-" +
                                                           hash.substr(20, 12)); }},
      {"displayName", nullptr, [&](const auto& r) { EXPECT_EQ(r.displayName, "Magnet " + hash.substr(0, 12)); }},
      {"magnetURI", "[]", [&](const auto& r) { EXPECT_TRUE(r.magnetURI.starts_with("magnet:?xt=urn:btih:" + hash)); }},
      // Paused in the default folder, so nothing is written where the user did not choose.
      {"saveDirectoryPath", "false", [](const auto& r) {
         EXPECT_EQ(r.saveDirectoryPath, TorrentSettings::defaults().defaultSaveDirectoryPath);
         // The record was saved as seeding, so paused here is a reset and not a leftover.
         EXPECT_EQ(r.status, TorrentStatus::paused);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    // A folder per case lets the backup counts start from zero.
    test::TempDir dir;
    logged.clear();
    auto store = makeStore(dir.path());
    std::vector<PersistedTorrentRecord> records{sampleRecord(1), sampleRecord(2), sampleRecord(3)};
    // Seeding, 77 and a completion date differ from the defaults, so the checks on these fields
    // cannot pass on an old value that slipped through.
    records[1].status = TorrentStatus::seeding;
    records[1].totalDownloadedBytes = 77;
    records[1].completedAt = records[1].addedAt;
    ASSERT_EQ(store.saveRecords(records), SaveOutcome::written);
    auto json = parseJSON(readFileIfExists(store.queueFileURL(), std::size_t{1} << 20).value());
    // The middle record is the one broken, which leaves a neighbour on either side to show that
    // the fault does not spread.
    if (c.value) json[1][c.field] = parseJSON(c.value);
    else json[1].erase(c.field);
    std::ofstream(store.queueFileURL(), std::ios::trunc) << writeJSON(json);

    // A new store, since `store` still remembers the bytes it wrote before the edit.
    auto other = makeStore(dir.path());
    auto load = other.loadQueue();
    // `damage` is for text or entries that were lost; a field replaced by its default is reported
    // through `repaired` instead.
    EXPECT_FALSE(load.damage);
    ASSERT_TRUE(load.repaired);
    ASSERT_EQ(load.records.size(), 3u);
    EXPECT_EQ(load.records[0], records[0]);
    EXPECT_EQ(load.records[2], records[2]);
    EXPECT_EQ(load.records[1].infoHashHex, hash);
    c.check(load.records[1]);
    // One line for the broken torrent and none for the whole ones, so the log points straight at
    // the field.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find(std::string("\"") + c.field + "\""), std::string::npos) << logged[0];
    EXPECT_EQ(other.stateFileProblems().size(), 1u);
    // The file as it was is kept before the save of what was read replaces it; the
    // entries that read whole are written back byte for byte.
    EXPECT_EQ(countBackups(dir.path(), "queue.json"), 0);
    EXPECT_EQ(other.saveRecords(load.records), SaveOutcome::written);
    EXPECT_EQ(countBackups(dir.path(), "queue.json"), 1);
    auto saved = parseJSON(readFileIfExists(store.queueFileURL(), std::size_t{1} << 20).value());
    // Compared as text, which would also show a change of form that reads back to an equal record.
    EXPECT_EQ(writeJSON(saved[0]), writeJSON(Json(records[0])));
    EXPECT_EQ(writeJSON(saved[2]), writeJSON(Json(records[2])));
  }
}

// The three fields of the report in one file of five: all five torrents are read.
TEST_F(StoreTest, ThreeRecordsWithOneBadFieldEachAreAllRead) {
  auto store = makeStore();
  std::vector<PersistedTorrentRecord> records;
  for (int n = 1; n <= 5; ++n) records.push_back(sampleRecord(n));
  ASSERT_EQ(store.saveRecords(records), SaveOutcome::written);
  auto json = parseJSON(readFileIfExists(store.queueFileURL(), std::size_t{1} << 20).value());
  // A wrong type, an unknown word and a bad date, in the first, third and fifth records with whole
  // ones between them.
  json[0]["totalDownloadedBytes"] = "lots";
  json[2]["status"] = "flying";
  json[4]["addedAt"] = "yesterday";
  std::ofstream(store.queueFileURL(), std::ios::trunc) << writeJSON(json);
  auto load = makeStore().loadQueue();
  EXPECT_FALSE(load.damage);
  // The sentence counts torrents, and the log has one line for each of them.
  EXPECT_EQ(load.repaired, "3 torrents have fields that could not be read and took their defaults");
  ASSERT_EQ(load.records.size(), 5u);
  for (int n = 0; n < 5; ++n) EXPECT_EQ(load.records[n].id, records[n].id);
  EXPECT_EQ(logged.size(), 3u);
}

// A write torn off leaves a list cut short: its whole entries are still read.
TEST_F(StoreTest, TheWholeEntriesOfAListCutShortAreRead) {
  auto store = makeStore();
  ASSERT_EQ(store.saveRecords({sampleRecord(1), sampleRecord(2), sampleRecord(3)}), SaveOutcome::written);
  const auto whole = readFileIfExists(store.queueFileURL(), std::size_t{256} << 20).value();
  // Cuts inside the name of the third entry. "addedAt" and "category" come before the name, so
  // that entry has begun but is not whole, and two entries remain.
  const auto cut = whole.substr(0, whole.find("Torrent 3"));
  std::ofstream(store.queueFileURL(), std::ios::trunc) << cut;
  auto other = makeStore();
  auto load = other.loadQueue();
  EXPECT_EQ(load.damage, "cut short");
  EXPECT_EQ(load.records, (std::vector<PersistedTorrentRecord>{sampleRecord(1), sampleRecord(2)}));
  // One backup, however often the file is read and then saved over.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(countBackups(store.baseDirectory(), "queue.json"), i == 0 ? 0 : 1);
    // Puts the same torn text back in each round. The count staying at one shows that bytes
    // already kept aside are not kept again.
    std::ofstream(store.queueFileURL(), std::ios::trunc) << cut;
    auto again = makeStore();
    ASSERT_EQ(again.loadQueue().records.size(), 2u);
    // Makes the backup without a save; loading alone made none, as the count of 0 in the first
    // round shows.
    again.keepDamagedQueue("cut short");
    // Loading and then keeping the file describe one problem, not two.
    EXPECT_EQ(again.stateFileProblems().size(), 1u);
  }
  EXPECT_EQ(countBackups(store.baseDirectory(), "queue.json"), 1);
}

// One damaged entry costs only itself: reading goes on at the next whole entry, and
// the damage names the entries it skipped.
TEST_F(StoreTest, ADamagedEntryIsSkippedAndTheEntriesAfterItRead) {
  auto store = makeStore();
  std::vector<PersistedTorrentRecord> all;
  for (int n = 1; n <= 5; ++n) all.push_back(sampleRecord(n));
  ASSERT_EQ(store.saveRecords(all), SaveOutcome::written);
  const auto whole = readFileIfExists(store.queueFileURL(), std::size_t{256} << 20).value();
  // Each edit breaks the entry of one record in the text as written.
  auto breakEntry = [](std::string text, int n, const std::string& from, const std::string& to) {
    // Looks for `from` at or after the quoted name of record n. Keys are sorted, so "id" and
    // "status" follow "displayName", and the first match belongs to that same entry. If nothing
    // matches, replace throws instead of leaving the text whole.
    const auto at = text.find(from, text.find("\"Torrent " + std::to_string(n) + "\""));
    text.replace(at, from.size(), to);
    return text;
  };
  // A bare word other than true, false or null is not JSON, yet the braces and quotes around it
  // still pair up.
  auto unquoted = [&](std::string text, int n) { return breakEntry(text, n, "\"paused\"", "paused"); };
  auto rawTab = [&](std::string text, int n) {
    // JSON allows control characters in a string only when escaped, so a real tab breaks the
    // entry.
    return breakEntry(text, n, "Torrent " + std::to_string(n), "Torrent\t" + std::to_string(n));
  };
  auto lostQuote = [&](std::string text, int n) {
    // The hardest case for finding the next entry: the id's closing quote now opens a string, so
    // from there on quotes pair the wrong way round.
    return breakEntry(text, n, "\"ID-" + std::to_string(n), "ID-" + std::to_string(n));
  };
  struct Case {
    const char* name;
    std::string text;
    std::vector<int> kept;
    std::string damage;
  };
  // Damage counts entries from 1, as `kept` does through the sample numbers. In the last case
  // entry 2 is broken and the cut falls in entry 5, so 1, 3 and 4 remain and both reasons are
  // given, joined by a comma.
  const Case cases[] = {
      {"an unquoted word", unquoted(whole, 2), {1, 3, 4, 5}, "entry 2 is damaged"},
      {"a raw tab", rawTab(whole, 2), {1, 3, 4, 5}, "entry 2 is damaged"},
      {"the first entry", unquoted(whole, 1), {2, 3, 4, 5}, "entry 1 is damaged"},
      {"a quote lost", lostQuote(whole, 3), {1, 2, 4, 5}, "entry 3 is damaged"},
      {"two entries", rawTab(unquoted(whole, 2), 4), {1, 3, 5}, "entries 2, 4 are damaged"},
      {"damaged and cut short", unquoted(whole, 2).substr(0, unquoted(whole, 2).find("Torrent 5")), {1, 3, 4},
       "entry 2 is damaged, cut short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(store.queueFileURL(), std::ios::trunc) << c.text;
    auto load = makeStore().loadQueue();
    std::vector<PersistedTorrentRecord> expected;
    for (int n : c.kept) expected.push_back(sampleRecord(n));
    EXPECT_EQ(load.records, expected);
    EXPECT_EQ(load.damage, c.damage);
  }
}

// updateQueue hands over the records together with the damage found, so the callback can refuse to
// write over a file that did not read whole.
TEST_F(StoreTest, QueueUpdateMayDeclineAndSeesDamage) {
  auto store = makeStore();
  ASSERT_EQ(store.saveRecords({sampleRecord(1)}), SaveOutcome::written);
  const auto before = readFileIfExists(store.queueFileURL(), std::size_t{64} << 20);
  // Declining leaves the file as it is, even when the records were touched.
  EXPECT_EQ(store.updateQueue([](QueueLoad& load) {
    EXPECT_FALSE(load.damage);
    load.records.clear();
    return false;
  }),
            SaveOutcome::unchanged);
  EXPECT_EQ(readFileIfExists(store.queueFileURL(), std::size_t{64} << 20), before);

  struct Case {
    std::string text;
    std::optional<std::string> damage;
  };
  // An empty file counts as an empty queue, not as damage. The rest go from no JSON at all,
  // through JSON that is no list, to a list whose one entry names no torrent. The last text also
  // has such an entry, but its end is missing and "cut short" is what gets reported.
  for (const auto& c : std::vector<Case>{{"", std::nullopt},
                                         {"[]", std::nullopt},
                                         {"{not json", "not valid JSON"},
                                         {R"({"an":"object"})", "not a list of torrents"},
                                         {R"([{"id":"a"}])", "entries that could not be read"},
                                         {R"([{"id":"a"}, {"id":)", "cut short"}}) {
    std::ofstream(store.queueFileURL()) << c.text;
    EXPECT_EQ(store.loadQueue().damage, c.damage) << c.text;
  }
}

TEST_F(StoreTest, CorruptFilesAreBackedUpNotWiped) {
  auto store = makeStore();
  store.ensureDirectories();
  for (const char* garbage : {"{not json", R"({"an":"object"})"}) {
    // Opening the stream truncates, so in the second round the garbage replaces the record saved
    // in the first.
    std::ofstream(store.queueFileURL()) << garbage;
    EXPECT_TRUE(store.loadRecords().empty());
    EXPECT_EQ(store.saveRecords({sampleRecord(3)}), SaveOutcome::written);
  }
  // One backup for each garbage text; the good queue saved in between adds none.
  EXPECT_EQ(countBackups(store.baseDirectory(), "queue.json"), 2);
  bool foundGarbage = false;
  for (auto& e : fs::directory_iterator(store.baseDirectory())) {
    // Passes over the folder for torrent files, which lies beside the state files.
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path());
    std::string content((std::istreambuf_iterator<char>(in)), {});
    if (content == "{not json") foundGarbage = true;
  }
  EXPECT_TRUE(foundGarbage);
  std::ofstream(store.settingsFileURL()) << "[1,2";
  EXPECT_EQ(store.loadSettings(), TorrentSettings::defaults());
  // No save has happened here: unlike the queue, a settings file that does not read is copied
  // aside by the load itself.
  EXPECT_EQ(countBackups(store.baseDirectory(), "settings.json"), 1);
}

TEST_F(StoreTest, AFailedSaveIsReportedAndRetried) {
  test::TempDir dir;
  // A plain file in the path makes creating the folder fail for any user, where a permission bit
  // would not stop root.
  std::ofstream(dir / "blocker") << "a file where the folder should be";
  auto store = makeStore(dir / "blocker" / "state");
  EXPECT_EQ(store.saveRecords({sampleRecord(1)}), SaveOutcome::failed);
  EXPECT_EQ(store.saveRecords({sampleRecord(1)}), SaveOutcome::failed);  // not taken for unchanged
  EXPECT_EQ(store.saveSettings(TorrentSettings::defaults()), SaveOutcome::failed);
}

// A link put in place of a state file is neither followed nor replaced by a plain file:
// the save fails and says why, the link and what it points to stay as they were.
TEST_F(StoreTest, AStateFileThatIsALinkIsLeftAsItIs) {
  struct Case {
    const char* name;
    std::function<fs::path(TorrentPersistenceStore&)> file;
    std::function<SaveOutcome(TorrentPersistenceStore&)> save;
  };
  const Case cases[] = {
      {"queue", [](auto& s) { return s.queueFileURL(); }, [](auto& s) { return s.saveRecords({sampleRecord(1)}); }},
      {"settings", [](auto& s) { return s.settingsFileURL(); },
       [](auto& s) { return s.saveSettings(TorrentSettings::defaults()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    auto store = makeStore(dir / "state");
    store.ensureDirectories();
    // Valid JSON of an empty queue, so a save that followed the link would show as a change to
    // this file.
    std::ofstream(dir / "elsewhere.json") << "[]";
    fs::create_symlink(dir / "elsewhere.json", c.file(store));
    // Drops lines from the setup, so that the last line checked below comes from the save.
    logged.clear();
    EXPECT_EQ(c.save(store), SaveOutcome::failed);
    EXPECT_TRUE(fs::is_symlink(c.file(store)));
    EXPECT_EQ(readFileIfExists(dir / "elsewhere.json", 1024), "[]");
    ASSERT_FALSE(logged.empty());
    EXPECT_NE(logged.back().find("symbolic link"), std::string::npos) << logged.back();
  }
}

// One bad field takes its default and is named; the others stay.
TEST_F(StoreTest, SettingsWithAMistypedValueKeepTheOtherFieldsAndAreKept) {
  auto store = makeStore();
  store.ensureDirectories();
  const std::string text =
      R"({"boundNetworkInterface":"wg0","listenPort":70000,"enableLSD":false,"enableDHT":"no","maxActiveSeeds":3})";
  std::ofstream(store.settingsFileURL()) << text;
  auto expected = TorrentSettings::defaults();
  expected.boundNetworkInterface = "wg0";
  expected.enableLSD = false;
  expected.maxActiveSeeds = 3;
  // A missing key means no value for this field, whereas the other absent fields keep what
  // defaults() gives.
  expected.stopSeedingAtRatio.reset();  // absent from the file
  EXPECT_EQ(store.loadSettings(), expected);
  // The second load must give the same answer without adding a second problem or a second backup,
  // which the counts below check.
  EXPECT_EQ(store.loadSettings(), expected);
  ASSERT_EQ(store.stateFileProblems().size(), 1u);
  EXPECT_TRUE(store.stateFileProblems()[0].starts_with(
      "settings.json: \"listenPort\", \"enableDHT\" could not be read and take their defaults"))
      << store.stateFileProblems()[0];
  ASSERT_EQ(countBackups(store.baseDirectory(), "settings.json"), 1);
  bool kept = false;
  for (auto& e : fs::directory_iterator(store.baseDirectory()))
    if (e.path().filename().string().rfind("settings.json.backup", 0) == 0)
      kept = readFileIfExists(e.path(), std::size_t{64} << 20).value_or("") == text;
  EXPECT_TRUE(kept);  // the user's file survives the defaults being saved over it
}

// Settings dates are numbers counted from 2001, unlike the ISO text in the queue. Reading one as
// Unix time would put it 31 years too early.
TEST_F(StoreTest, SettingsDatesAreSecondsSince2001) {
  auto store = makeStore();
  auto settings = TorrentSettings::defaults();
  RSSFeedRule rule;
  rule.id = "r";
  rule.name = "Feed";
  rule.feedURL = "http://127.0.0.1/feed";
  // 978'307'200 is 2001-01-01T00:00:00Z in Unix time, so this date is 1000.5 in the file. The half
  // second shows that fractions survive both ways.
  rule.lastCheckedAt = Date{std::chrono::seconds{978'307'200 + 1000}} + std::chrono::milliseconds(500);
  settings.rssRules.push_back(rule);
  ASSERT_EQ(store.saveSettings(settings), SaveOutcome::written);
  auto json = parseJSON(*readFileIfExists(store.settingsFileURL(), std::size_t{64} << 20));
  EXPECT_DOUBLE_EQ(json["rssRules"][0]["lastCheckedAt"].get<double>(), 1000.5);
  EXPECT_EQ(store.loadSettings(), settings);
}

TEST_F(StoreTest, TorrentFiles) {
  auto store = makeStore();
  // Case, spaces, the hyphen and the line break do not count, so one torrent has one file however
  // its hash was typed.
  EXPECT_EQ(store.torrentFileURL(" ABCDEF0123-4567 89abcdef0123456789abcdef\n"),
            store.torrentFileURL("abcdef012345678 9abcdef0123456789abcdef"));
  EXPECT_EQ(store.torrentFileURL("AB-cd").filename(), "abcd.torrent");
  // Bencode for a dictionary whose key "info" holds an empty dictionary: d4:infodee.
  Bytes data{'d', '4', ':', 'i', 'n', 'f', 'o', 'd', 'e', 'e'};
  store.saveTorrentFile(data, "ABCD");
  EXPECT_EQ(store.loadTorrentFile("abcd"), data);
  store.deleteTorrentFile("abcd");
  EXPECT_EQ(store.loadTorrentFile("abcd"), std::nullopt);
  store.deleteTorrentFile("ffff");  // unknown: nothing happens
}

// A process killed at an arbitrary moment of a save must leave either the old queue or the new
// one. SIGKILL cannot be caught, so no cleanup code in the child can help.
TEST_F(StoreTest, KilledSaverAlwaysLeavesAParseableQueue) {
  auto store = makeStore();
  // Saved before the first fork, so there is a queue to read even if the child dies before its
  // first save.
  ASSERT_EQ(store.saveRecords({sampleRecord(0)}), SaveOutcome::written);
  for (int round = 0; round < 5; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto s = makeStore();
      std::vector<PersistedTorrentRecord> list;
      for (int i = 0; i < 1000; ++i) {
        // The list grows by one each time, so its text differs from the last and the save is not
        // skipped as unchanged.
        list.push_back(sampleRecord(i));
        s.saveRecords(list);
      }
      // Leaves without running destructors or the rest of the test, which would otherwise clean up
      // the home the parent is still using.
      _exit(0);
    }
    // Waits 30, 70, 110, 150 and 190 ms, so that the kill lands at different points of the child's
    // work.
    std::this_thread::sleep_for(std::chrono::milliseconds(30 + 40 * round));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    auto text = readFileIfExists(store.queueFileURL(), std::size_t{64} << 20);
    ASSERT_TRUE(text);
    EXPECT_NO_THROW(parseJSON(*text)) << "round " << round;
    EXPECT_FALSE(makeStore().loadRecords().empty());
  }
}

// updateRecords must read, change and write under one lock. Were the read outside it, both
// processes could start from the same list and the later write would drop the other's record.
TEST_F(StoreTest, TwoProcessesUpdatingUnderTheLockLoseNothing) {
  auto store = makeStore();
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    pid_t child = ::fork();
    if (child == 0) {
      auto s = makeStore();
      for (int i = 0; i < 100; ++i) {
        auto outcome = s.updateRecords([&](std::vector<PersistedTorrentRecord>& records) {
          auto r = sampleRecord(p * 1000 + i);
          // The process number keeps ids apart, as in "P0-7" and "P1-7". The hashes do repeat,
          // having just ten forms, and the records must be kept all the same.
          r.id = "P" + std::to_string(p) + "-" + std::to_string(i);
          records.push_back(r);
        });
        // A failed expectation in the child would not reach the parent's test result, so the exit
        // code carries it.
        if (outcome != SaveOutcome::written) _exit(1);
      }
      _exit(0);
    }
    children.push_back(child);
  }
  // Both children must be finished before the count; a child killed by a signal fails the check
  // too.
  for (pid_t c : children) {
    int status = 0;
    ::waitpid(c, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Two processes with 100 updates each, one record per update.
  EXPECT_EQ(makeStore().loadRecords().size(), 200u);
}

}  // namespace
}  // namespace zarn
