/*
 * Runs the built program's status and list commands against a home folder the test has prepared,
 * and compares exact text, parsed JSON, exit codes and the files left behind. The usual path is to
 * write the queue, settings or catalogue files first, then start the program through run or
 * runJSON, which reads them afresh each time. Both commands are held to be read-only, so several
 * tests also look at the state folder afterwards. Damaged files are written as raw text, since the
 * normal writers would not produce them.
 */
#include <gtest/gtest.h>

#include "ZarnKit/Formatting/ZarnByteFormatter.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnTorrentCore/Model/TorrentSettings.h"
#include "ZarnTorrentCore/Search/HalvornDiscoverCatalogStore.h"
#include "tests/ZarnTorrentCLI/support/CLIFixture.h"

namespace zarn::test {
namespace {

// The records made here take their status name as id and in their title, so a test can work out a
// row's expected text and hash from the status alone.
class CLIStatusListTests : public CLIFixture {
 protected:
  // One record in each state, in status order.
  void writeOneOfEach() {
    std::vector<PersistedTorrentRecord> records;
    // The order matters: list prints in queue order, and ListFilters expects its rows in this one.
    for (auto status : {TorrentStatus::queued, TorrentStatus::checking, TorrentStatus::fetchingMetadata,
                        TorrentStatus::downloading, TorrentStatus::seeding, TorrentStatus::paused,
                        TorrentStatus::completed, TorrentStatus::error}) {
      records.push_back(record(std::string(rawValue(status)), "Torrent " + std::string(rawValue(status)), status));
    }
    writeQueue(records);
  }
};

TEST_F(CLIStatusListTests, StatusOfAnEmptyHome) {
  auto r = run({"status"});
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  const auto settings = TorrentSettings::defaults();
  std::vector<std::string> lines;
  std::istringstream in(r.output);
  // Split into lines so that their number can be checked: with no failed torrent there must be no
  // "Errors:" line, which would be a fifth.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u) << r.output;
  // With no catalogue files, the built-in catalogue.
  const auto& builtIn = HalvornDiscoverCatalogStore::bundledFallbackDocument();
  // An empty version would let the comparisons below pass without showing anything.
  ASSERT_FALSE(builtIn.catalogVersion.empty());
  EXPECT_EQ(lines[0], "ZarnTorrent: 0 torrent(s) (0 downloading, 0 queued, 0 seeding, 0 paused, 0 completed) \u00b7 catalog v" +
                          builtIn.catalogVersion);
  // The free space changes from run to run, so only the text around the number is compared.
  EXPECT_TRUE(lines[1].starts_with("Save Folder: " + settings.defaultSaveDirectoryPath + " (")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(" free)")) << lines[1];
  EXPECT_EQ(lines[2], "Queue Limits: max 5 downloads / 5 seeds");
  EXPECT_EQ(lines[3], "Discover Catalog: v" + builtIn.catalogVersion + " (" +
                          std::to_string(builtIn.providers.size()) + " engines, " + std::to_string(builtIn.items.size()) +
                          " picks)");
  // The JSON has to report the same built-in catalogue as the text, counts included.
  auto json = runJSON({"status", "--json"});
  EXPECT_EQ(json["discoverCatalogVersion"], builtIn.catalogVersion);
  EXPECT_EQ(json["discoverProviders"], builtIn.providers.size());
  EXPECT_EQ(json["discoverItems"], builtIn.items.size());
  // Read-only: nothing appears in the state folder.
  EXPECT_FALSE(std::filesystem::exists(stateDir()));
}

TEST_F(CLIStatusListTests, StatusCountsAndJSON) {
  writeOneOfEach();
  TorrentSettings settings = TorrentSettings::defaults();
  // Both limits differ from the default of 5 and from each other, so neither a fallback nor a
  // mix-up of the two can pass.
  settings.maxActiveDownloads = 3;
  settings.maxActiveSeeds = 7;
  // Two levels that are never created, to make the free space lookup climb more than one folder.
  settings.defaultSaveDirectoryPath = (workDir() / "not-yet" / "deeper").string();
  // Saved by the test's own process into the folder the program will read; without it the checks
  // below would only see defaults.
  ASSERT_NE(TorrentPersistenceStore().saveSettings(settings), SaveOutcome::failed);
  // The sync record is taken as it is, beside a catalogue it describes.
  writeFileAtomically(stateDir() / "discover-catalog.json",
                      R"({"catalogVersion":"2026.11.25.1","providers":[],"items":[{"id":"a","title":"Alpha",)"
                      R"("category":"movies","downloadURL":"https://files.example/a.torrent"}]})");
  // Says 4 providers and 12 items while the catalogue beside it holds 0 and 1. The numbers in the
  // output can therefore only have come from this record, not from counting the catalogue.
  writeFileAtomically(stateDir() / "discover-sync-meta.json",
                      R"({"catalogVersion":"2026.11.25.1","itemCount":12,"origin":"remote","providerCount":4,)"
                      R"("sourceURL":"http://127.0.0.1:1/c.json"})");

  auto text = run({"status"});
  EXPECT_EQ(text.exitCode, 0);
  // Checking and fetching metadata count as downloading, which makes 3. The figures in brackets
  // add up to 7; the eighth torrent is the failed one, reported on the "Errors:" line.
  EXPECT_NE(text.output.find("ZarnTorrent: 8 torrent(s) (3 downloading, 1 queued, 1 seeding, 1 paused, 1 completed) "
                             "\u00b7 catalog v2026.11.25.1\n"),
            std::string::npos)
      << text.output;
  EXPECT_NE(text.output.find("Errors: 1 torrent(s) stopped by an error (zarntorrent list --status error shows why)\n"),
            std::string::npos)
      << text.output;
  EXPECT_NE(text.output.find("Queue Limits: max 3 downloads / 7 seeds\n"), std::string::npos);
  EXPECT_NE(text.output.find("Discover Catalog: v2026.11.25.1 (4 engines, 12 picks)\n"), std::string::npos);

  auto json = runJSON({"status", "--json"});
  EXPECT_EQ(json["totalTorrents"], 8);
  EXPECT_EQ(json["downloading"], 3);
  EXPECT_EQ(json["errors"], 1);
  EXPECT_EQ(json["maxActiveDownloads"], 3);
  EXPECT_EQ(json["maxActiveSeeds"], 7);
  EXPECT_EQ(json["defaultSaveDirectory"], settings.defaultSaveDirectoryPath);
  // Measured at the nearest folder that exists.
  EXPECT_TRUE(json["freeDiskBytes"].is_number_integer());
  EXPECT_EQ(json["discoverCatalogVersion"], "2026.11.25.1");
  EXPECT_EQ(json["discoverProviders"], 4);
  EXPECT_EQ(json["discoverItems"], 12);
  EXPECT_EQ(json["version"], "1.0.0 (build 1)");
  std::vector<std::string> keys;
  // The whole set of keys is compared, so adding or dropping one in the status output fails here
  // until the list is changed too. The parsed object gives them in alphabetical order.
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"completed", "defaultSaveDirectory", "discoverCatalogVersion",
                                            "discoverItems", "discoverProviders", "downloading", "errors",
                                            "freeDiskBytes", "maxActiveDownloads", "maxActiveSeeds", "paused",
                                            "queued", "seeding", "summary", "totalTorrents", "version"}));
  // Slashes of the path come out escaped.
  EXPECT_NE(text.output.find(settings.defaultSaveDirectoryPath), std::string::npos);
  // Looks at the raw output, because parsing would turn each \/ back into a plain slash and hide
  // the escaping.
  EXPECT_EQ(run({"status", "--json"}).output.find(settings.defaultSaveDirectoryPath), std::string::npos);
}

TEST_F(CLIStatusListTests, ListFilters) {
  writeOneOfEach();
  // The names are the expected statuses in queue order, from which both the text rows and the JSON
  // check are derived. The summary is compared in the JSON only.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> names;
    std::string summary;
  };
  // The value is lower-cased before it is matched and shown. "active" stands for four states,
  // seeding among them but neither queued nor paused. An empty value filters nothing yet still
  // appears in the summary, whereas "--status" with no value after it is as good as not given.
  const std::vector<Case> cases{
      {{}, {"queued", "checking", "fetchingMetadata", "downloading", "seeding", "paused", "completed", "error"},
       "Listed 8 torrent(s)."},
      {{"--status", "Paused"}, {"paused"}, "Listed 1 torrent(s) matching status 'paused'."},
      {{"--status", "active"},
       {"checking", "fetchingMetadata", "downloading", "seeding"},
       "Listed 4 torrent(s) matching status 'active'."},
      {{"--status", "FETCHINGMETADATA"}, {"fetchingMetadata"}, "Listed 1 torrent(s) matching status 'fetchingmetadata'."},
      {{"--status", "error"}, {"error"}, "Listed 1 torrent(s) matching status 'error'."},
      {{"--status", ""},
       {"queued", "checking", "fetchingMetadata", "downloading", "seeding", "paused", "completed", "error"},
       "Listed 8 torrent(s) matching status ''."},
      {{"--status"},
       {"queued", "checking", "fetchingMetadata", "downloading", "seeding", "paused", "completed", "error"},
       "Listed 8 torrent(s)."},
      {{"--status", "stalled"}, {}, "Listed 0 torrent(s) matching status 'stalled'."},
      // Not ASCII: lower-cased by the Unicode rules (the Kelvin sign is a "k").
      {{"--status", "CHEC\u212AING"}, {"checking"}, "Listed 1 torrent(s) matching status 'checking'."},
      {{"--status", "\u00C9RROR"}, {}, "Listed 0 torrent(s) matching status '\u00e9rror'."},
  };
  for (const auto& c : cases) {
    auto args = c.args;
    args.insert(args.begin(), "list");
    auto text = run(args);
    EXPECT_EQ(text.exitCode, 0);
    std::string expected;
    for (const auto& status : c.names) {
      std::string upper = status;
      // The cast to unsigned char is needed because toupper is undefined for negative values. The
      // names are plain ASCII, so fetchingMetadata simply becomes FETCHINGMETADATA.
      for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      // A row shows the first 12 characters of the hash and an ellipsis.
      expected += "[" + upper + "] Torrent " + status + " (" + hexHash(status).substr(0, 12) +
                  "\u2026) \u00b7 general \u00b7 /downloads\n";
    }
    // An empty result prints this one line in the text form, even where a filter was given.
    if (c.names.empty()) expected = "No torrents found.\n";
    EXPECT_EQ(text.output, expected) << testing::PrintToString(c.args);

    // In front: a "--json" after "--status" would be its value.
    args.insert(args.begin() + 1, "--json");
    auto json = runJSON(args);
    EXPECT_EQ(json["summary"], c.summary);
    EXPECT_EQ(json["count"], c.names.size());
    // Stops the test on a wrong size, as the loop below indexes by the expected names.
    ASSERT_EQ(json["torrents"].size(), c.names.size());
    for (std::size_t i = 0; i < c.names.size(); ++i) EXPECT_EQ(json["torrents"][i]["status"], c.names[i]);
  }
}

TEST_F(CLIStatusListTests, ListRowKeysAndOptionalLimits) {
  auto limited = record("a", "Limited");
  limited.downloadLimitBytesPerSec = 1000;
  limited.totalDownloadedBytes = 5;
  limited.category = TorrentCategory::linuxISO;
  // Also shows that the ellipsis is added whether or not anything was cut off.
  limited.infoHashHex = "abc";  // shorter than 12: shown whole
  writeQueue({limited, record("b", "Free")});
  auto json = runJSON({"list", "--json"});
  // Compares the complete row, so a stray key fails as well: the upload limit and the last error
  // are unset and must not appear, not even as null. The order of keys plays no part in the
  // comparison.
  EXPECT_EQ(json["torrents"][0],
            (Json{{"id", limited.id},
                  {"infoHashHex", "abc"},
                  {"name", "Limited"},
                  {"status", "queued"},
                  {"category", "linuxISO"},
                  {"saveDirectoryPath", "/downloads"},
                  {"downloadedBytes", 5},
                  {"uploadedBytes", 0},
                  {"downloadLimitBytesPerSec", 1000},
                  {"isSequential", false}}));
  EXPECT_FALSE(json["torrents"][1].contains("downloadLimitBytesPerSec"));
  EXPECT_FALSE(json["torrents"][1].contains("uploadLimitBytesPerSec"));
  EXPECT_TRUE(run({"list"}).output.starts_with("[QUEUED] Limited (abc\u2026) \u00b7 linuxISO \u00b7 /downloads\n"));
}

// A torrent stopped by an error says why beside its state; one that merely holds an
// old reason in another state does not.
TEST_F(CLIStatusListTests, ListShowsWhyATorrentStopped) {
  auto failed = record("a", "Failed", TorrentStatus::error);
  failed.lastError = "Torrent disk I/O failed: the disk is full: could not write /downloads/Failed/a.bin";
  auto paused = record("b", "Paused", TorrentStatus::paused);
  // The reason is set but the state is not error, so the text row must end after the folder.
  paused.lastError = "an old reason";
  writeQueue({failed, paused});
  const auto text = run({"list"});
  EXPECT_EQ(text.output, "[ERROR] Failed (" + failed.infoHashHex.substr(0, 12) +
                             "\u2026) \u00b7 general \u00b7 /downloads \u00b7 Torrent disk I/O failed: the disk is full: "
                             "could not write /downloads/Failed/a.bin\n"
                             "[PAUSED] Paused (" +
                             paused.infoHashHex.substr(0, 12) + "\u2026) \u00b7 general \u00b7 /downloads\n");
  // The JSON carries the reason in a field of its own, word for word as stored.
  EXPECT_EQ(runJSON({"list", "--json"})["torrents"][0]["lastError"], *failed.lastError);
}

// `status` and `list` are answered by the program itself; every other command needs
// the full program beside it, and its absence is said, not hidden.
TEST_F(CLIStatusListTests, TheQuickProgramAloneAnswersStatusAndListAndNamesWhatIsMissing) {
  writeOneOfEach();
  const auto alone = workDir() / "alone";
  std::filesystem::create_directories(alone);
  // Only this one file is copied, so the folder has no zarntorrent-full beside it. The copy keeps
  // the permission bits and can be run.
  std::filesystem::copy_file(program(), alone / "zarntorrent");
  // The free space that status shows may change between two runs: its first line is compared.
  auto firstLine = [](const std::string& text) { return text.substr(0, text.find('\n')); };
  // The complete installation gives the expected answer and the lone copy has to match it, both
  // reading the same queue.
  for (const std::string command : {"list", "status"}) {
    const auto expected = run({command});
    ASSERT_EQ(expected.exitCode, 0);
    auto answered = runProgram({(alone / "zarntorrent").string(), command});
    EXPECT_EQ(answered.exitCode, 0) << answered.errors;
    EXPECT_EQ(command == "list" ? answered.output : firstLine(answered.output),
              command == "list" ? expected.output : firstLine(expected.output));
  }
  // Three ways to need the full program: another command, a list filter with a character outside
  // ASCII, and no command at all. So list is not answered by the quick program in every case; its
  // arguments decide too.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"version"}, {"list", "--status", "\u00E9"}, {}}) {
    auto argv = args;
    argv.insert(argv.begin(), (alone / "zarntorrent").string());
    auto r = runProgram(argv);
    // 127 is the code shells use for a command that was not found, which sets this apart from the
    // 1 and 2 of ordinary failures.
    EXPECT_EQ(r.exitCode, 127) << testing::PrintToString(args);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.errors, "Error: this command needs zarntorrent-full, installed beside zarntorrent; cannot start " +
                            (alone / "zarntorrent-full").string() + ": No such file or directory\n");
  }
}

// A damaged queue is no empty one: list and status say so and fail, and, being
// read-only, write no backup however often they run.
TEST_F(CLIStatusListTests, ReadOnlyCommandsReportADamagedQueueAndWriteNothing) {
  std::filesystem::create_directories(stateDir());
  // Valid JSON with one field of the wrong type; the end of the test relies on the other field
  // still being read.
  writeFileAtomically(stateDir() / "settings.json", R"({"maxActiveSeeds":"many","maxActiveDownloads":2})");
  // Two kinds of damage: JSON that parses but has a number for an id, and text that does not
  // parse.
  for (const std::string& text : {std::string("[{\"id\": 3}]"), std::string("{not json")}) {
    SCOPED_TRACE(text);
    writeFileAtomically(queueFile(), text);
    for (const auto& command : {"list", "status"}) {
      // Each command runs twice, so a backup made only on a later run would be found too. The
      // expected message stops at the bracket because the reason after it differs between the two
      // texts.
      for (int round = 0; round < 2; ++round) expectFailure({command}, 1, "Cannot read " + queueFile().string() + " whole (");
    }
    EXPECT_EQ(queueBytes(), text);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(stateDir())) names.push_back(entry.path().filename());
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"queue.json", "settings.json"}));
  }
  // The settings' good field is read past the bad one.
  writeQueue({});
  // 2 comes from the file; 5 is the default, standing in for "many", which is no number.
  EXPECT_NE(run({"status"}).output.find("Queue Limits: max 2 downloads / 5 seeds"), std::string::npos);
}

// A damaged entry in the middle of the queue: list names that entry, not a list cut short.
TEST_F(CLIStatusListTests, ListNamesTheDamagedEntry) {
  writeQueue({record("a", "Alpha"), record("b", "Bravo"), record("c", "Charlie")});
  auto text = queueBytes();
  // Searching on from the name skips the first record's status and finds Bravo's.
  const auto at = text.find("\"queued\"", text.find("Bravo"));
  // With nothing found, the replace below would throw instead of giving a clear failure.
  ASSERT_NE(at, std::string::npos);
  // The 8 characters are the word and its two quotes. Without the quotes the text is no longer
  // valid JSON from there on, though the first record before it is whole.
  text.replace(at, 8, "queued");
  writeFileAtomically(queueFile(), text);
  // Entries are counted from 1, so Bravo is entry 2. Alpha could be read but is not listed: the
  // command fails as a whole.
  expectFailure({"list"}, 1, "Cannot read " + queueFile().string() + " whole (entry 2 is damaged)");
  EXPECT_EQ(queueBytes(), text);
}

}  // namespace
}  // namespace zarn::test
