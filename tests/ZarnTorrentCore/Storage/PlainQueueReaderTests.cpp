#include "ZarnTorrentCore/Storage/PlainQueueReader.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnTorrentCore/Storage/TorrentPersistenceStore.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

using namespace std::string_literals;

// The queue as the JSON tree reads it: nothing unless every entry decodes.
std::optional<std::vector<PersistedTorrentRecord>> readWithTree(std::string_view text) {
  try {
    auto array = parseJSON(text);
    if (!array.is_array()) return std::nullopt;
    std::vector<PersistedTorrentRecord> records;
    for (const auto& entry : array) records.push_back(entry.get<PersistedTorrentRecord>());
    return records;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// What a listing shows of `records`, viewing them.
std::vector<QueueListingEntry> entriesOf(const std::vector<PersistedTorrentRecord>& records) {
  std::vector<QueueListingEntry> entries;
  for (const auto& r : records) entries.push_back(QueueListingEntry::of(r));
  return entries;
}

// The listing form reads the same texts as the record form, to the same values.
void expectListingAgrees(std::string_view text, const std::optional<std::vector<PersistedTorrentRecord>>& records) {
  std::deque<std::string> decoded;
  const auto listing = readPlainQueueListing(text, decoded);
  ASSERT_EQ(listing.has_value(), records.has_value());
  if (listing) {
    EXPECT_EQ(*listing, entriesOf(*records));
  }
}

PersistedTorrentRecord fullRecord(int n, std::string name) {
  PersistedTorrentRecord r;
  r.id = "ID-" + std::to_string(n);
  r.infoHashHex = std::string(39, 'a') + std::to_string(n % 10);
  r.displayName = std::move(name);
  r.magnetURI = "magnet:?xt=urn:btih:" + r.infoHashHex + "&dn=x%20y";
  r.saveDirectoryPath = "/srv/down loads/" + std::to_string(n);
  r.category = TorrentCategory::linuxISO;
  r.status = TorrentStatus::fetchingMetadata;
  r.filePriorities = {{0, FilePriority::skip}, {12, FilePriority::high}, {100000, FilePriority::low}};
  r.isSequential = true;
  r.bitfieldBase64 = "//8A";
  r.totalDownloadedBytes = std::int64_t{1} << 40;
  r.totalUploadedBytes = -3;
  r.addedAt = Date{std::chrono::seconds{1'700'000'000 + n}};
  r.completedAt = Date{std::chrono::seconds{1'700'000'900}};
  r.extraTrackers = {"udp://tracker.example:1337/announce", "https://t.example/a?b=\"c\""};
  r.downloadLimitBytesPerSec = 0;
  r.uploadLimitBytesPerSec = std::numeric_limits<std::int64_t>::max();
  r.lastError = "pwrite failed: errno 28";
  return r;
}

// Whatever the writer lays down reads in one pass, to the same records.
TEST(PlainQueueReader, ReadsEverythingTheWriterWrites) {
  std::vector<PersistedTorrentRecord> records;
  int n = 0;
  for (const char* name : {"plain", "Caf\u00e9 \u65e5\u672c \U0001F3AC", "quote \" back \\ slash / end",
                           "tab\tnew\nline\r\x01\x1f", "nul \0 inside", ""}) {
    records.push_back(fullRecord(n++, name));
  }
  records.back().displayName.assign("nul \0 inside", 12);
  PersistedTorrentRecord bare;
  bare.id = "bare";
  bare.addedAt = Date{std::chrono::seconds{0}};
  records.push_back(bare);
  for (std::size_t count : {std::size_t{0}, std::size_t{1}, records.size()}) {
    const std::vector<PersistedTorrentRecord> some(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(count));
    const auto text = TorrentPersistenceStore::encodeRecords(some);
    SCOPED_TRACE(text);
    EXPECT_EQ(readPlainQueue(text), std::optional(some));
    EXPECT_EQ(readWithTree(text), std::optional(some));
    expectListingAgrees(text, some);
  }
}

// Strings and spaces are scanned several bytes at a time: a byte that ends a plain run
// (quote, backslash, control, a byte of a multi-byte character) is found at every
// offset of two such steps and the bytes after them, and so is the end of a run of spaces.
TEST(PlainQueueReader, FindsEachSpecialByteAtEveryOffset) {
  const std::string specials[] = {"\"", "\\", "/", "\n", "\x01", "\x1f", "\x7f", " ", "\u00e9", "\u65e5",
                                  "\U0001F3AC"};
  std::vector<PersistedTorrentRecord> records;
  for (const auto& special : specials) {
    for (std::size_t offset = 0; offset < 40; ++offset) {
      auto r = fullRecord(static_cast<int>(records.size()),
                          std::string(offset, 'x') + special + std::string(39 - offset, 'y'));
      r.saveDirectoryPath = std::string(offset, '/') + special;
      records.push_back(std::move(r));
    }
  }
  const auto text = TorrentPersistenceStore::encodeRecords(records);
  EXPECT_EQ(readPlainQueue(text), std::optional(records));
  expectListingAgrees(text, records);
  const std::string entry = R"({"id":"a","infoHashHex":"h","displayName":"d","magnetURI":"m",)"
                            R"("saveDirectoryPath":"\/s","addedAt":"2023-11-14T22:13:20Z"})";
  for (const std::string space : {" ", "\n", "\r", "\t", "\r\n  "}) {
    for (std::size_t count = 1; count < 40; ++count) {
      std::string run;
      for (std::size_t i = 0; i < count; ++i) run += space;
      const std::string doc = run + "[" + run + entry + run + "," + run + entry + run + "]" + run;
      SCOPED_TRACE(testing::PrintToString(doc));
      const auto plain = readPlainQueue(doc);
      ASSERT_TRUE(plain);
      EXPECT_EQ(plain->size(), 2u);
      EXPECT_EQ(readWithTree(doc), plain);
      expectListingAgrees(doc, plain);
    }
  }

  // Raw controls and malformed UTF-8 are refused wherever they lie.
  const std::string base =
      R"("id":"a","infoHashHex":"h","magnetURI":"m","saveDirectoryPath":"\/s","addedAt":"2023-11-14T22:13:20Z")";
  for (const std::string& bad : {"\x01"s, "\x1f"s, "\n"s, "\0"s, "\xff"s, "\xc0\x80"s, "\xe6\x97"s}) {
    for (std::size_t offset = 0; offset < 20; ++offset) {
      const std::string name = std::string(offset, 'x') + bad + std::string(19 - offset, 'y');
      const std::string doc = "[{" + base + ",\"displayName\":\"" + name + "\"}]";
      SCOPED_TRACE(testing::PrintToString(doc));
      EXPECT_EQ(readPlainQueue(doc), std::nullopt);
      EXPECT_EQ(readWithTree(doc), std::nullopt);
      expectListingAgrees(doc, std::nullopt);
    }
  }
}

// Each text either reads in one pass to exactly what the JSON tree reads, or is left
// to the full reader; the store gives the full reader's answer either way.
TEST(PlainQueueReader, ReadsOnlyWhatTheFullReaderReadsTheSame) {
  const std::string base =
      R"("id":"a","infoHashHex":"h","displayName":"d","magnetURI":"m","saveDirectoryPath":"\/s","addedAt":"2023-11-14T22:13:20Z")";
  auto list = [&](const std::string& more) { return "[{" + base + more + "}]"; };
  struct Case {
    std::string text;
    bool onePass;
  };
  const Case cases[] = {
      {"[]", true},
      {" \n\t[ \r\n ] \n", true},
      {list(""), true},
      {"[{" + base + "},{" + base + "}]", true},
      {"[ {\n" + base + "\n} ,\t{ " + base + " } ]", true},
      {list(R"(,"status":"seeding","category":"games","isSequential":false)"), true},
      {list(R"(,"totalDownloadedBytes":-9223372036854775808,"totalUploadedBytes":9223372036854775807)"), true},
      {list(R"(,"filePriorities":{"3":2,"1":0},"extraTrackers":[ "a" , "b" ])"), true},
      {list(R"(,"bitfieldBase64":"AAE=","completedAt":"2023-11-15T00:00:00Z","uploadLimitBytesPerSec":0)"), true},
      // An escaped key names the same key.
      {R"([{"\u0069d":"a","infoHashHex":"h","displayName":"\ud83c\udfac \u00E9 \/ \b\f","magnetURI":"m",)"
       R"("saveDirectoryPath":"\/s","addedAt":"2023-11-14T22:13:20Z"}])",
       true},
      // Valid, but another spelling than the writer's: the full reader decides.
      {list(R"(,"displayName":"x")"), false},  // a repeated key: the last one counts
      {list(R"(,"unknown":1)"), false},
      {list(R"(,"category":null)"), false},
      {list(R"(,"completedAt":null)"), false},
      {list(R"(,"totalDownloadedBytes":1.0)"), false},
      {list(R"(,"totalDownloadedBytes":1e3)"), false},
      {list(R"(,"totalDownloadedBytes":-0)"), false},
      {list(R"(,"totalDownloadedBytes":9223372036854775808)"), false},
      {list(R"(,"filePriorities":{"07":1})"), false},
      {list(R"(,"filePriorities":{"7":1,"07":2})"), false},
      {list(R"(,"filePriorities":{"-1":1})"), false},
      {list(R"(,"filePriorities":{"1":2.0})"), false},
      {R"([{"id":"a","infoHashHex":"h","displayName":"d","magnetURI":"m","saveDirectoryPath":"\/s"}])", false},
      {"\xEF\xBB\xBF[]", false},
      {"{}", false},
      {"[{}]", false},
      // Not valid, or entries the full reader refuses.
      {"", false},
      {"[", false},
      {"[] x", false},
      {"[{" + base + "},]", false},
      {"[{" + base + ",}]", false},
      {"[{" + base + "}", false},
      {"[{" + base + "}, {\"id\":\"b\"}]", false},
      {list(R"(,"status":"Seeding")"), false},
      {list(R"(,"status":3)"), false},
      {list(R"(,"addedAt":"yesterday")"), false},
      {list(R"(,"isSequential":"true")"), false},
      {list(R"(,"isSequential":tru)"), false},
      {list(R"(,"extraTrackers":["a",1])"), false},
      {list(R"(,"filePriorities":{"3":9})"), false},
      {list(R"(,"filePriorities":{"a":1})"), false},
      {list(R"(,"totalDownloadedBytes":01)"), false},
      {list(R"(,"totalDownloadedBytes":-)"), false},
      {list(R"(,"bitfieldBase64":"\ud83c")"), false},
      {list(R"(,"bitfieldBase64":"\udfac")"), false},
      {list(R"(,"bitfieldBase64":"\ud83c\u0041")"), false},
      {list(R"(,"bitfieldBase64":"\u12G4")"), false},
      {list(R"(,"bitfieldBase64":"\x")"), false},
      {list(",\"bitfieldBase64\":\"a\x01\""), false},
      {list(",\"bitfieldBase64\":\"\xff\""), false},
      {list(",\"bitfieldBase64\":\"\xc0\x80\""), false},
      {list(",\"bitfieldBase64\":\"\xed\xa0\x80\""), false},
      {list(",\"bitfieldBase64\":\"\xe6\x97\""), false},
      {list(R"(,"bitfieldBase64":"open)"), false},
      {"[{" + base + "}]\0"s, false},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto plain = readPlainQueue(c.text);
    auto full = readWithTree(c.text);
    EXPECT_EQ(plain.has_value(), c.onePass);
    if (plain) {
      EXPECT_EQ(full, plain);
    }
    expectListingAgrees(c.text, plain);

    // The store reads a real file to the full reader's records, with no damage.
    std::ofstream(dir / "queue.json", std::ios::trunc | std::ios::binary) << c.text;
    TorrentPersistenceStore store(dir.path());
    store.setKeepsBackups(false);
    auto load = store.loadQueue();
    // Its listing shows the same entries, with the same damage.
    const auto listing = store.loadQueueListing();
    EXPECT_EQ(listing.damage, load.damage);
    EXPECT_EQ(listing.missing, load.missing);
    EXPECT_EQ(listing.entries, entriesOf(load.records));
    if (full) {
      EXPECT_FALSE(load.damage);
      // An entry without "addedAt" takes the moment it is read.
      if (c.text.find("addedAt") == std::string::npos)
        for (auto* records : {&load.records, &*full})
          for (auto& r : *records) r.addedAt = {};
      EXPECT_EQ(load.records, *full);
    } else {
      // A broken list is damage; a field of the wrong type takes its default and says so.
      EXPECT_TRUE(load.damage || load.missing || load.repaired);
    }
  }
}

// A listing of no file, or of one that cannot be read, says what loadQueue says.
TEST(PlainQueueReader, ListingOfAMissingOrUnreadableQueue) {
  test::TempDir dir;
  TorrentPersistenceStore store(dir.path());
  store.setKeepsBackups(false);
  for (bool unreadable : {false, true}) {
    SCOPED_TRACE(unreadable);
    if (unreadable) std::filesystem::create_directories(dir / "queue.json");
    const auto load = store.loadQueue();
    const auto listing = store.loadQueueListing();
    EXPECT_TRUE(listing.entries.empty());
    EXPECT_EQ(listing.damage, load.damage);
    EXPECT_EQ(listing.missing, load.missing);
    EXPECT_EQ(listing.damage.has_value(), unreadable);
  }
}

}  // namespace
}  // namespace zarn
