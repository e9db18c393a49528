/*
 * Drives the command-line program as a child process against a queue the test has just written,
 * then checks exit code, text or JSON output, and what is left on disk. The tests cover how a
 * target word is matched to torrents, which states pause and resume change, what remove deletes,
 * and how many change notices go out. Records come from the fixture's record(), or from album()
 * when real torrent data is needed, and must be saved with writeQueue() before a command runs.
 * Since the program changes the same queue file, a later command in a test sees what an earlier
 * one left.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnTorrentCore/Metadata/TorrentMetainfo.h"
#include "tests/ZarnTorrentCLI/support/CLIFixture.h"

namespace zarn::test {
namespace {

// Text looked for in the bus monitor's lines; one line holding it counts as one notice.
const std::string kNotice = "com.halvorn.suite.datachanged.zarntorrent";

class CLITargetTests : public CLIFixture {};

TEST_F(CLITargetTests, TargetResolution) {
  // The first argument seeds the hash, so the two "Twin" records share a name but not an identity.
  auto ubuntu = record("u", "Ubuntu Desktop");
  auto debian = record("d", "Debian Netinst");
  auto fedora = record("f", "Fedora Workstation");
  auto twinA = record("ta", "Twin");
  auto twinB = record("tb", "Twin");
  // Two hashes that share their first 7 digits.
  twinA.infoHashHex = "abcdef1" + std::string(33, '0');
  // The twins agree on "abcdef" and differ in the seventh digit, so six digits are ambiguous and
  // seven pick one. The 33 zeros fill the hash up to its 40 digits.
  twinB.infoHashHex = "abcdef2" + std::string(33, '0');
  // "0a1b2" consists of hex digits only, so nothing but its length of five keeps it from being
  // taken as a hash prefix.
  fedora.displayName = "Fedora 0a1b2 small";
  writeQueue({ubuntu, debian, fedora, twinA, twinB});
  // Hash and id are passed in changed letter case, to show that matching either one ignores case.
  std::string upperHash = asciiUppercased(debian.infoHashHex);
  std::string lowerId = asciiLowercased(ubuntu.id);

  struct Case {
    std::string target;
    int code;
    std::string output;  // the pause summary, or the error line
  };
  // Exit code 2 marks a target that is ambiguous or blank, 1 a well-formed target that matches
  // nothing. The ' twin ' row shows that spaces are ignored for matching, yet the message quotes
  // the target as typed.
  const std::vector<Case> cases{
      {upperHash, 0, "Paused 1 torrent(s): Debian Netinst"},
      {lowerId, 0, "Paused 1 torrent(s): Ubuntu Desktop"},
      {ubuntu.infoHashHex.substr(0, 6), 0, "Paused 1 torrent(s): Ubuntu Desktop"},
      {"abcdef", 2, "Error: Ambiguous infoHash prefix 'abcdef' matched 2 torrents. Provide more characters."},
      {"abcdef2", 0, "Paused 1 torrent(s): Twin"},
      // Five digits are never a prefix; they are looked for in names.
      {"0a1b2", 0, "Paused 1 torrent(s): Fedora 0a1b2 small"},
      {"debian", 0, "Paused 1 torrent(s): Debian Netinst"},
      {" twin ", 2, "Error: Ambiguous torrent name ' twin ' matched 2 torrents. Use infoHash prefix from 'zarntorrent list'."},
      {"arch", 1, "Error: No torrent matched 'arch'. Run 'zarntorrent list' to see active infoHashes."},
      {" \n", 2, "Error: Target identifier cannot be empty."},
  };
  for (const auto& c : cases) {
    // Written anew for each case: a successful pause leaves its torrent paused, and a later case
    // for the same one, such as the Ubuntu prefix after the Ubuntu id, would then report that
    // nothing needed pausing.
    writeQueue({ubuntu, debian, fedora, twinA, twinB});
    auto r = run({"pause", c.target});
    EXPECT_EQ(r.exitCode, c.code) << c.target;
    // Success prints to standard output and failure to standard error; either way the line ends in
    // one newline.
    EXPECT_EQ(c.code == 0 ? r.output : r.errors, c.output + "\n") << c.target;
  }
  // Every resolution failure leaves the queue alone and names the command's usage without a target.
  EXPECT_EQ(run({"pause"}).errors, "Error: Usage: zarntorrent pause <infohash-prefix | all> [--json]\n");
  // The option must not be taken for the target, so this still counts as a missing one.
  EXPECT_EQ(run({"resume", "--json"}).exitCode, 2);
  EXPECT_EQ(run({"remove"}).errors, "Error: Usage: zarntorrent remove <infohash-prefix> [--delete-data] [--json]\n");
}

TEST_F(CLITargetTests, PauseAndResumeTransitions) {
  const std::vector<TorrentStatus> all{TorrentStatus::queued,      TorrentStatus::checking, TorrentStatus::fetchingMetadata,
                                       TorrentStatus::downloading, TorrentStatus::seeding,  TorrentStatus::paused,
                                       TorrentStatus::completed,   TorrentStatus::error};
  struct Case {
    bool pause;
    TorrentStatus before, after;
  };
  std::vector<Case> cases;
  for (auto s : all) {
    // Pause leaves paused and completed torrents as they are and turns the other states, error
    // included, into paused.
    cases.push_back({true, s, s == TorrentStatus::paused || s == TorrentStatus::completed ? s : TorrentStatus::paused});
    // Resume acts on paused and error only and puts them back to queued, not straight to
    // downloading: a completed or seeding torrent stays what it was.
    cases.push_back({false, s, s == TorrentStatus::paused || s == TorrentStatus::error ? TorrentStatus::queued : s});
  }
  for (const auto& c : cases) {
    // One record per run, so "ALL" matches exactly one; the capitals also check that the keyword
    // ignores case.
    writeQueue({record("only", "Only", c.before)});
    const auto before = queueBytes();
    auto json = runJSON({c.pause ? "pause" : "resume", "ALL", "--json"});
    const bool changed = c.after != c.before;
    EXPECT_EQ(queue().front().status, c.after) << rawValue(c.before);
    EXPECT_EQ(json["action"], c.pause ? "pause" : "resume");
    EXPECT_EQ(json["matchedCount"], 1);
    EXPECT_EQ(json["changedCount"], changed ? 1 : 0);
    if (changed) {
      EXPECT_EQ(json["infoHashes"], Json::array({hexHash("only")}));
      EXPECT_EQ(json["summary"], std::string(c.pause ? "Paused" : "Resumed") + " 1 torrent(s): Only");
    } else {
      EXPECT_EQ(json["summary"], std::string("No torrents needed to be ") + (c.pause ? "paused" : "resumed") + " (matched 1).");
      // Compares the raw bytes, so even a rewrite that only altered formatting or order would fail
      // here.
      EXPECT_EQ(queueBytes(), before);
    }
  }
}

TEST_F(CLITargetTests, SummaryNamesThreeThenEllipsis) {
  std::vector<PersistedTorrentRecord> records;
  for (int i = 1; i <= 5; ++i) records.push_back(record("t" + std::to_string(i), "T" + std::to_string(i)));
  // Matched by "all" but not changed by pause, which is why the counts below are 6 matched and 5
  // changed.
  records.push_back(record("done", "Done", TorrentStatus::completed));
  writeQueue(records);
  // The spaces around the keyword must be trimmed before it is recognised.
  auto json = runJSON({"pause", " all ", "--json"});
  EXPECT_EQ(json["summary"], "Paused 5 torrent(s): T1, T2, T3\u2026");
  EXPECT_EQ(json["matchedCount"], 6);
  EXPECT_EQ(json["changedCount"], 5);
  // Holds the changed torrents only, and unlike the summary it is not cut off after three.
  EXPECT_EQ(json["infoHashes"].size(), 5u);
  // An empty queue: "all" matches nothing and changes nothing.
  writeQueue({});
  auto empty = run({"resume", "all"});
  EXPECT_EQ(empty.exitCode, 0);
  EXPECT_EQ(empty.output, "No torrents needed to be resumed (matched 0).\n");
}

TEST_F(CLITargetTests, RemoveDropsTheRecordAndItsTorrentFile) {
  auto first = record("r1", "Small world");
  auto second = record("r2", "Other");
  writeQueue({first, second});
  std::filesystem::create_directories(stateDir() / "torrents");
  // The content is no valid torrent, so it names no data to delete; the file must go with its
  // record all the same.
  writeFileAtomically(stateDir() / "torrents" / (first.infoHashHex + ".torrent"), "whatever");

  // "all" is an ordinary word for remove: it matches "Small world".
  auto json = runJSON({"remove", "all", "--json", "--delete-data"});
  // Compares the whole object, so an extra key such as "deletedDataPath" would fail the test too.
  EXPECT_EQ(json, (Json{{"removed", true},
                        {"infoHashHex", first.infoHashHex},
                        {"name", "Small world"},
                        {"deletedData", false},
                        {"summary", "Removed 'Small world' (" + first.infoHashHex.substr(0, 12) + "\u2026) from queue."}}));
  EXPECT_FALSE(std::filesystem::exists(stateDir() / "torrents" / (first.infoHashHex + ".torrent")));
  ASSERT_EQ(queue().size(), 1u);
  EXPECT_EQ(queue().front().displayName, "Other");
  auto text = run({"remove", "other"});
  EXPECT_EQ(text.output, "Removed 'Other' (" + second.infoHashHex.substr(0, 12) + "\u2026) from queue.\n");
  EXPECT_TRUE(queue().empty());
}

// Adds torrents with real metadata and real files, which --delete-data needs in order to know what
// belongs to a torrent.
class CLIDeleteDataTests : public CLITargetTests {
 protected:
  // A multi-file torrent "Album" (or `name`) made by mktorrent, its data downloaded into
  // `saveDir` under the torrent's own name.
  PersistedTorrentRecord album(const std::filesystem::path& saveDir, const std::string& name = "Album") {
    // mktorrent takes the torrent's name from the last path component, so the source folder must
    // be called `name`.
    auto source = workDir() / "src" / name;
    std::filesystem::create_directories(source / "disc1");
    std::ofstream(source / "disc1" / "a.flac") << "aaaa";
    std::ofstream(source / "b.flac") << "bbbb";
    auto torrent = workDir() / "album.torrent";
    std::filesystem::remove(torrent);  // mktorrent will not replace a file
    // "-l 15" sets pieces of 2^15 = 32768 bytes. The two files hold 4 bytes each, so the 8 bytes
    // fit in a single piece.
    auto made = runProgram({"mktorrent", "-l", "15", "-o", torrent.string(), source.string()});
    EXPECT_EQ(made.exitCode, 0) << made.errors;
    std::filesystem::create_directories(saveDir);
    // Fails if the files are already there, so a second call within one test needs another
    // `saveDir`.
    std::filesystem::copy(source, saveDir / name, std::filesystem::copy_options::recursive);
    auto bytes = readFileIfExists(torrent, std::size_t{64} << 20).value();
    // The hash must come from the real metadata, since the saved torrent file is named by it and
    // the record has to lead there.
    auto hex = TorrentMetainfo::parse(asBytes(bytes)).infoHash.hexString();
    std::filesystem::create_directories(stateDir() / "torrents");
    writeFileAtomically(stateDir() / "torrents" / (hex + ".torrent"), bytes);
    auto r = record("album", "Album");
    r.infoHashHex = hex;
    r.saveDirectoryPath = saveDir.string();
    // The highest bit of the first byte stands for piece 0, so 0x80 marks just that piece.
    r.bitfieldBase64 = base64Encode(Bytes{0x80});  // its one piece verified
    return r;
  }
};

// "Documents" added with the home folder as its save folder and never downloaded:
// the files already at its paths are the user's, and stay.
TEST_F(CLIDeleteDataTests, FilesItHoldsNoVerifiedDataInAreKept) {
  const auto home = workDir() / "home";
  auto r = album(home);
  // Moves the real download away, so that the file written next sits at a path the torrent names
  // but holds other content.
  std::filesystem::rename(home / "Album", home / "Documents");
  std::filesystem::create_directories(home / "Album");
  std::ofstream(home / "Album" / "b.flac") << "the user's own b.flac";
  // Without a bitfield the record claims no verified piece, which is what must protect the file.
  r.bitfieldBase64.reset();
  writeQueue({r});
  auto json = runJSON({"remove", "album", "--delete-data", "--json"});
  EXPECT_EQ(json["deletedData"], false);
  // Only b.flac is listed: disc1/a.flac does not exist in the new folder, so there is nothing
  // there to keep.
  EXPECT_EQ(json["keptFiles"], Json::array({(home / "Album" / "b.flac").string()}));
  EXPECT_TRUE(json["summary"].get<std::string>().find("Kept 1 file(s)") != std::string::npos) << json.dump();
  EXPECT_EQ(readFileIfExists(home / "Album" / "b.flac", 1 << 20), "the user's own b.flac");
  EXPECT_TRUE(queue().empty());
}

// An older run wrote a name's control characters into the file names; the files are
// found there and go, as they would under today's names ("_" for each).
TEST_F(CLIDeleteDataTests, DataWrittenUnderAnEarlierNameWithAControlCharacterGoes) {
  const auto saveDir = workDir() / "save";
  // The literal is split because a hex escape takes in every hex digit after it: "\x01bum" would
  // read the b as part of the number.
  auto r = album(saveDir, "Al\x01" "bum");
  writeQueue({r});
  auto json = runJSON({"remove", r.infoHashHex.substr(0, 8), "--delete-data", "--json"});
  EXPECT_EQ(json["deletedData"], true) << json.dump();
  // The reported path uses today's name, although the folder on disk carried the control
  // character.
  EXPECT_EQ(json["deletedDataPath"], (saveDir / "Al_bum").string());
  EXPECT_FALSE(std::filesystem::exists(saveDir / "Al\x01" "bum"));
  EXPECT_FALSE(std::filesystem::exists(saveDir / "Al_bum"));
  EXPECT_TRUE(std::filesystem::exists(saveDir));
  EXPECT_TRUE(queue().empty());
}

// On a full state disk the removal cannot be saved: nothing is deleted, and the
// torrent stays listed with its data.
TEST_F(CLIDeleteDataTests, ARemovalThatCannotBeSavedDeletesNothing) {
  const auto saveDir = workDir() / "save";
  auto r = album(saveDir);
  writeQueue({r});
  // Both commands run in one shell on the same full disk, so the list shows the queue as the
  // failed removal left it.
  auto result = runOnFullStateDisk({{"remove", "album", "--delete-data"}, {"list", "--json"}});
  if (!result) GTEST_SKIP() << "no mount namespace here";
  EXPECT_NE(result->errors.find("Error: Could not save queue.json"), std::string::npos) << result->errors;
  EXPECT_NE(result->output.find("exit=1\n"), std::string::npos) << result->output;
  EXPECT_NE(result->output.find("\"infoHashHex\" : \"" + r.infoHashHex + "\""), std::string::npos) << result->output;
  // The save folder lies outside the state folder that was mounted over, so a deletion made in
  // there would show here.
  EXPECT_EQ(readFileIfExists(saveDir / "Album" / "b.flac", 1 << 20), "bbbb");
  EXPECT_EQ(readFileIfExists(saveDir / "Album" / "disc1" / "a.flac", 1 << 20), "aaaa");
}

TEST_F(CLIDeleteDataTests, DeletesOnlyTheTorrentsFilesAndSparesTheRest) {
  const auto saveDir = workDir() / "save";
  auto r = album(saveDir);
  // A file the torrent does not know; it must survive and thereby keep its folder.
  std::ofstream(saveDir / "Album" / "my-notes.txt") << "mine";
  writeQueue({r});
  auto json = runJSON({"remove", r.infoHashHex.substr(0, 8), "--delete-data", "--json"});
  EXPECT_EQ(json["deletedData"], true);
  // The folder stays for the user's notes: what went is named, not the folder.
  EXPECT_EQ(json["deletedDataPath"], (saveDir / "Album" / "b.flac").string());
  // disc1 is named as a folder because it went whole, while Album could not. The order counts, and
  // the first entry is also the "deletedDataPath" above.
  EXPECT_EQ(json["deletedPaths"],
            Json::array({(saveDir / "Album" / "b.flac").string(), (saveDir / "Album" / "disc1").string()}));
  EXPECT_EQ(json["summary"], "Removed 'Album' (" + r.infoHashHex.substr(0, 12) + "\u2026) and deleted downloaded data.");
  EXPECT_FALSE(std::filesystem::exists(saveDir / "Album" / "b.flac"));
  EXPECT_FALSE(std::filesystem::exists(saveDir / "Album" / "disc1"));  // left empty, so it went
  EXPECT_TRUE(std::filesystem::exists(saveDir / "Album" / "my-notes.txt"));
  EXPECT_TRUE(std::filesystem::exists(saveDir));
  EXPECT_TRUE(queue().empty());
}

// Gone as a whole, the torrent's folder is what the removal names; a single-file
// torrent names its file.
TEST_F(CLIDeleteDataTests, AFolderThatWentIsNamedWhole) {
  const auto saveDir = workDir() / "save";
  auto r = album(saveDir);
  writeQueue({r});
  auto json = runJSON({"remove", "album", "--delete-data", "--json"});
  EXPECT_EQ(json["deletedDataPath"], (saveDir / "Album").string());
  EXPECT_EQ(json["deletedPaths"], Json::array({(saveDir / "Album").string()}));
  EXPECT_FALSE(std::filesystem::exists(saveDir / "Album"));
  EXPECT_TRUE(std::filesystem::exists(saveDir));

  std::filesystem::create_directories(workDir() / "one");
  std::ofstream(workDir() / "one" / "song.flac") << "cccc";
  const auto torrent = workDir() / "one.torrent";
  std::filesystem::remove(torrent);
  ASSERT_EQ(runProgram({"mktorrent", "-l", "15", "-o", torrent.string(), (workDir() / "one" / "song.flac").string()})
                .exitCode,
            0);
  auto bytes = readFileIfExists(torrent, std::size_t{64} << 20).value();
  auto single = record("song", "song.flac");
  single.infoHashHex = TorrentMetainfo::parse(asBytes(bytes)).infoHash.hexString();
  single.saveDirectoryPath = (workDir() / "one").string();
  single.bitfieldBase64 = base64Encode(Bytes{0x80});
  // Relies on album() having created the "torrents" folder earlier in this test.
  writeFileAtomically(stateDir() / "torrents" / (single.infoHashHex + ".torrent"), bytes);
  writeQueue({single});
  auto one = runJSON({"remove", "song", "--delete-data", "--json"});
  EXPECT_EQ(one["deletedDataPath"], (workDir() / "one" / "song.flac").string());
  EXPECT_EQ(one["deletedPaths"], Json::array({(workDir() / "one" / "song.flac").string()}));
  EXPECT_FALSE(std::filesystem::exists(workDir() / "one" / "song.flac"));
}

TEST_F(CLIDeleteDataTests, NothingReachedThroughASymlinkGoes) {
  const auto saveDir = workDir() / "save";
  auto r = album(saveDir);
  // disc1 replaced by a link to a folder elsewhere holding a file of the same name.
  const auto elsewhere = workDir() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  std::ofstream(elsewhere / "a.flac") << "precious";
  // The real folder has to go first, as a link cannot be created over an existing path.
  std::filesystem::remove_all(saveDir / "Album" / "disc1");
  std::filesystem::create_directory_symlink(elsewhere, saveDir / "Album" / "disc1");
  writeQueue({r});
  auto json = runJSON({"remove", "album", "--delete-data", "--json"});
  EXPECT_EQ(json["deletedData"], true);  // b.flac went
  // The path Album/disc1/a.flac still resolves to this file, so a deletion that followed links
  // would destroy it.
  EXPECT_EQ(readFileIfExists(elsewhere / "a.flac", std::size_t{64} << 20), "precious");
  EXPECT_TRUE(std::filesystem::is_symlink(saveDir / "Album" / "disc1"));
}

TEST_F(CLIDeleteDataTests, RelativeOrMissingDataDeletesNothing) {
  const auto saveDir = workDir() / "save";
  auto r = album(saveDir);
  // run() starts the program in the work folder, where "save" would resolve to the real data. The
  // files therefore survive only if the command refuses the relative path.
  r.saveDirectoryPath = "save";  // relative: means nothing certain for this command
  writeQueue({r});
  auto json = runJSON({"remove", "album", "--delete-data", "--json"});
  EXPECT_EQ(json["deletedData"], false);
  EXPECT_FALSE(json.contains("deletedDataPath"));
  EXPECT_TRUE(std::filesystem::exists(saveDir / "Album" / "b.flac"));

  // Absolute again but the data is gone already: nothing to report.
  auto again = album(workDir() / "empty-save");
  // Removes the data but keeps the save folder, which the command must not clear away as an empty
  // leftover.
  std::filesystem::remove_all(workDir() / "empty-save" / "Album");
  writeQueue({again});
  auto none = runJSON({"remove", "album", "--delete-data", "--json"});
  EXPECT_EQ(none["deletedData"], false);
  EXPECT_TRUE(std::filesystem::exists(workDir() / "empty-save"));
}

TEST_F(CLITargetTests, OneNoticePerQueueChange) {
  PrivateSessionBus bus;
  // Listens before the first command runs, so no notice can be missed.
  BusMonitor monitor(bus, "type='signal',interface='com.halvorn.suite.Notice'");
  writeQueue({record("n1", "Noticed", TorrentStatus::completed), record("n2", "Running", TorrentStatus::downloading)});
  int expected = 0;
  // Runs one command that must succeed. With `notices` it waits until the running total reaches
  // the new count; without, it checks that the queue bytes are unchanged, and a stray notice shows
  // up in the final exact count.
  auto step = [&](const std::vector<std::string>& args, bool notices) {
    const auto before = queueBytes();
    auto r = run(args);
    ASSERT_EQ(r.exitCode, 0) << testing::PrintToString(args) << r.errors;
    if (notices) {
      ++expected;
      EXPECT_TRUE(monitor.waitForCount(kNotice, expected)) << testing::PrintToString(args);
    } else {
      EXPECT_EQ(queueBytes(), before) << testing::PrintToString(args);
    }
  };
  step({"pause", "noticed"}, false);  // completed stays completed
  step({"resume", "running"}, false);
  // Only "Running" changes, as "Noticed" is completed; a command over several torrents still sends
  // one notice.
  step({"pause", "all"}, true);
  step({"pause", "all"}, false);
  step({"resume", "all"}, true);
  step({"add", "magnet:?xt=urn:btih:" + hexHash("n3")}, true);
  step({"add", "magnet:?xt=urn:btih:" + hexHash("n3")}, false);  // duplicate
  step({"remove", "noticed"}, true);
  // Leaves time for a surplus notice to arrive, since waiting for a count ends once it is reached.
  // Four steps change the queue, so the total must be exactly 4.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(monitor.countLinesContaining(kNotice), expected);
}

}  // namespace
}  // namespace zarn::test
