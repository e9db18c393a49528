#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnTorrentCore/Metadata/TorrentMetainfo.h"
#include "ZarnTorrentCore/Model/TorrentSettings.h"
#include "tests/ZarnTorrentCLI/support/CLIFixture.h"

namespace zarn::test {
namespace {

class CLIAddTests : public CLIFixture {
 protected:
  // A .torrent made by mktorrent of a small file, with the given announce tiers.
  std::filesystem::path makeTorrent(const std::string& name, const std::vector<std::string>& tiers = {}) {
    auto source = workDir() / name;
    std::ofstream(source) << "payload of " << name;
    auto out = workDir() / (name + ".torrent");
    std::vector<std::string> argv{"mktorrent", "-l", "15", "-o", out.string()};
    for (const auto& tier : tiers) {
      argv.push_back("-a");
      argv.push_back(tier);
    }
    argv.push_back(source.string());
    auto r = runProgram(argv);
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    return out;
  }
  static std::string magnet(const std::string& seed, const std::string& extra = "") {
    return "magnet:?xt=urn:btih:" + hexHash(seed) + extra;
  }
};

TEST_F(CLIAddTests, MagnetWithAndWithoutName) {
  auto text = run({"add", "  " + magnet("one", "&dn=First%20One&tr=udp%3A%2F%2Ft1%3A1&tr=udp%3A%2F%2Ft2%3A2") + "\n"});
  ASSERT_EQ(text.exitCode, 0) << text.errors;
  const auto defaults = TorrentSettings::defaults();
  EXPECT_EQ(text.output, "Queued 'First One' (" + hexHash("one").substr(0, 12) + "\u2026) -> " +
                             defaults.defaultSaveDirectoryPath + "\n");

  auto json = runJSON({"add", magnet("two"), "--json", "--paused", "--category", "movies"});
  const std::string name = "Magnet " + hexHash("two").substr(0, 12);
  EXPECT_EQ(json["name"], name);
  EXPECT_EQ(json["status"], "paused");
  EXPECT_EQ(json["added"], true);
  EXPECT_EQ(json["duplicate"], false);
  EXPECT_EQ(json["summary"],
            "Queued '" + name + "' (" + hexHash("two").substr(0, 12) + "\u2026) -> " + defaults.defaultSaveDirectoryPath);
  EXPECT_EQ(json.size(), 8u);

  auto records = queue();
  ASSERT_EQ(records.size(), 2u);
  // The newest first.
  EXPECT_EQ(records[0].infoHashHex, hexHash("two"));
  EXPECT_EQ(records[0].id, json["id"]);
  EXPECT_EQ(records[0].id.size(), 36u);
  EXPECT_EQ(records[0].category, TorrentCategory::movies);
  EXPECT_EQ(records[0].status, TorrentStatus::paused);
  EXPECT_EQ(records[1].status, TorrentStatus::queued);
  EXPECT_EQ(records[1].magnetURI, magnet("one", "&dn=First%20One&tr=udp%3A%2F%2Ft1%3A1&tr=udp%3A%2F%2Ft2%3A2"));
  EXPECT_EQ(records[1].extraTrackers, (std::vector<std::string>{"udp://t1:1", "udp://t2:2"}));
  EXPECT_TRUE(records[1].filePriorities.empty());
  EXPECT_FALSE(records[1].bitfieldBase64);
}

TEST_F(CLIAddTests, CategoryAndSaveFolderOptions) {
  struct Case {
    std::vector<std::string> options;
    TorrentCategory category;
    std::string saveDirectory;
  };
  const auto home = paths::home().string();
  const auto defaults = TorrentSettings::defaults().defaultSaveDirectoryPath;
  const std::vector<Case> cases{
      {{"--category", "movies"}, TorrentCategory::movies, defaults},
      {{"--category", "Movies"}, TorrentCategory::general, defaults},
      {{"--category", "films"}, TorrentCategory::general, defaults},
      {{"--category"}, TorrentCategory::general, defaults},
      {{"--save-dir", "~/Films"}, TorrentCategory::general, home + "/Films"},
      // Relative to where the command runs, stored absolute.
      {{"--save-dir", "rel/../here/"}, TorrentCategory::general, (workDir() / "here").string()},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::vector<std::string> args{"add", magnet("case" + std::to_string(n++))};
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    auto front = queue().front();
    EXPECT_EQ(front.category, c.category) << testing::PrintToString(c.options);
    EXPECT_EQ(front.saveDirectoryPath, c.saveDirectory) << testing::PrintToString(c.options);
  }
}

TEST_F(CLIAddTests, TorrentFileKeepsItsBytesAndEveryTier) {
  auto file = makeTorrent("tiers.bin", {"http://a1/announce,http://a2/announce", "http://b1/announce,http://b2/announce",
                                        "http://c1/announce,http://a1/announce"});
  auto bytes = readFileIfExists(file, std::size_t{64} << 20).value();
  auto metainfo = TorrentMetainfo::parse(asBytes(bytes));
  auto r = run({"add", "tiers.bin.torrent"});
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  const auto hex = metainfo.infoHash.hexString();
  auto records = queue();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].infoHashHex, hex);
  EXPECT_EQ(records[0].displayName, "tiers.bin");
  EXPECT_EQ(records[0].extraTrackers,
            (std::vector<std::string>{"http://a1/announce", "http://a2/announce", "http://b1/announce",
                                      "http://b2/announce", "http://c1/announce", "http://a1/announce"}));
  EXPECT_TRUE(records[0].magnetURI.starts_with("magnet:?xt=urn:btih:" + hex + "&dn=tiers.bin&tr="));
  EXPECT_EQ(readFileIfExists(stateDir() / "torrents" / (hex + ".torrent"), std::size_t{64} << 20), bytes);
}

TEST_F(CLIAddTests, DuplicateWritesNothing) {
  auto file = makeTorrent("dup.bin");
  auto metainfo = TorrentMetainfo::parse(asBytes(readFileIfExists(file, std::size_t{64} << 20).value()));
  auto existing = record("x", "Already here");
  existing.infoHashHex = metainfo.infoHash.hexString();
  for (auto& c : existing.infoHashHex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  writeQueue({existing});
  const auto before = queueBytes();

  auto r = run({"add", file.string()});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "Torrent already in queue: dup.bin (" + metainfo.infoHash.hexString().substr(0, 12) + "\u2026)\n");
  EXPECT_EQ(queueBytes(), before);
  // Checked before the .torrent would be stored.
  EXPECT_FALSE(std::filesystem::exists(stateDir() / "torrents" / (metainfo.infoHash.hexString() + ".torrent")));

  auto json = runJSON({"add", "--json", file.string()});
  EXPECT_EQ(json, (Json{{"added", false},
                        {"duplicate", true},
                        {"infoHashHex", metainfo.infoHash.hexString()},
                        {"name", "dup.bin"},
                        {"summary", "Torrent already in queue: dup.bin (" +
                                        metainfo.infoHash.hexString().substr(0, 12) + "\u2026)"}}));
  EXPECT_EQ(queueBytes(), before);
}

TEST_F(CLIAddTests, FailuresAndTheirCodes) {
  std::ofstream(workDir() / "junk.torrent") << "not bencode";
  std::filesystem::create_directories(workDir() / "folder.torrent");
  {
    // Sparse: larger than any .torrent, and refused without being read.
    std::ofstream big(workDir() / "big.torrent");
    big.seekp(TorrentMetainfo::maxTorrentFileBytes);
    big << 'x';
  }
  const std::string usage =
      "Usage: zarntorrent add <magnet-or-.torrent-path> [--save-dir DIR] [--category CAT] [--paused]";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;  // a prefix of it
  };
  const std::vector<Case> cases{
      {{"add"}, 2, usage},
      {{"add", "--save-dir", "x"}, 2, usage},
      // A folder left out or blank would be resolved wherever the engine runs.
      {{"add", magnet("a"), "--save-dir"}, 2, "--save-dir needs a value. " + usage},
      {{"add", magnet("a"), "--save-dir", ""}, 2, "--save-dir needs a value. " + usage},
      {{"add", magnet("a"), "--save-dir", " \n"}, 2, "--save-dir needs a value. " + usage},
      {{"add", magnet("a"), "--save-dir", "/dl", "--save-dir", ""}, 2, "--save-dir needs a value. " + usage},
      {{"add", "missing.torrent"}, 1, "cannot open " + (workDir() / "missing.torrent").string() + ": No such file"},
      {{"add", "folder.torrent"}, 1, "cannot read " + (workDir() / "folder.torrent").string() + ": Is a directory"},
      {{"add", "junk.torrent"}, 1, "Invalid Bencode data"},
      {{"add", "big.torrent"}, 1, "File is too large to be a .torrent"},
      // A link that does not parse reports the link's error, not a missing file.
      {{"add", "magnet:?xt=urn:btih:nothex"}, 1, "Invalid"},
      {{"add", "MAGNET:?dn=nohash"}, 1, "Invalid"},
  };
  for (const auto& c : cases) expectFailure(c.args, c.code, c.message);
  EXPECT_FALSE(std::filesystem::exists(queueFile()));
}

TEST_F(CLIAddTests, QueueThatCannotBeReadWholeIsNeverWrittenOver) {
  for (const std::string& damaged :
       {std::string("{\"not\" : \"a list\"}"), std::string("[{\"id\" : 1}]"), std::string("[ truncated")}) {
    std::filesystem::create_directories(stateDir());
    writeFileAtomically(queueFile(), damaged);
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"add", magnet("d")}, {"pause", "all"}, {"resume", "all"}, {"remove", "x"}}) {
      auto r = run(args);
      EXPECT_EQ(r.exitCode, 1) << damaged << testing::PrintToString(args);
      EXPECT_TRUE(r.errors.starts_with("Error: Cannot read " + queueFile().string() + " whole")) << r.errors;
      EXPECT_EQ(queueBytes(), damaged);
    }
  }
}

TEST_F(CLIAddTests, FailedWritesExitOneWithoutSuccessLine) {
  PrivateSessionBus bus;
  BusMonitor monitor(bus, "type='signal',interface='com.halvorn.suite.Notice'");
  auto file = makeTorrent("blocked.bin");
  auto hex = TorrentMetainfo::parse(asBytes(readFileIfExists(file, std::size_t{64} << 20).value())).infoHash.hexString();
  writeQueue({record("k", "Kept")});
  const auto before = queueBytes();

  // The .torrent cannot be stored: the queue stays as it was.
  std::filesystem::create_directories(stateDir() / "torrents" / (hex + ".torrent"));
  auto torrentFailure = run({"add", file.string()});
  EXPECT_EQ(torrentFailure.exitCode, 1);
  EXPECT_EQ(torrentFailure.output, "");
  EXPECT_TRUE(torrentFailure.errors.starts_with("Error: Could not save a .torrent file: ")) << torrentFailure.errors;
  EXPECT_EQ(queueBytes(), before);

  // The queue cannot be saved: its folder is blocked by a file.
  std::filesystem::remove_all(stateDir() / "torrents");
  writeFileAtomically(stateDir() / "torrents", "blocker");
  for (const auto& args : std::vector<std::vector<std::string>>{{"add", magnet("m")}, {"pause", "Kept"}, {"remove", "Kept"}}) {
    auto r = run(args);
    EXPECT_EQ(r.exitCode, 1) << testing::PrintToString(args);
    EXPECT_EQ(r.output, "");
    EXPECT_TRUE(r.errors.starts_with("Error: Could not create the state folder: ")) << r.errors;
    EXPECT_EQ(queueBytes(), before);
  }
  // A successful add afterwards is the only notice.
  std::filesystem::remove(stateDir() / "torrents");
  ASSERT_EQ(run({"add", magnet("m")}).exitCode, 0);
  EXPECT_TRUE(monitor.waitForCount("com.halvorn.suite.datachanged.zarntorrent", 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(monitor.countLinesContaining("com.halvorn.suite.datachanged.zarntorrent"), 1);
}

// Two torrents naming the same file with other bytes, the second saved into the first's
// folder reached another way: through a link, or a bind mount of it (in a mount
// namespace of the test's own). The second add is refused, naming the first.
TEST_F(CLIAddTests, AFolderReachedAnotherWayIsTheSameFolder) {
  auto torrentOf = [&](const std::string& tag) {
    const auto folder = workDir() / tag;
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "doc.txt") << "the bytes of " << tag;
    const auto out = workDir() / (tag + ".torrent");
    auto r = runProgram({"mktorrent", "-l", "15", "-o", out.string(), (folder / "doc.txt").string()});
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    return out.string();
  };
  const auto first = torrentOf("one");
  const auto second = torrentOf("two");
  const auto real = workDir() / "real";
  const auto alias = workDir() / "alias";
  std::filesystem::create_directories(real);
  const bool canMount = runProgram({"unshare", "-m", "true"}).exitCode == 0;
  struct Case {
    const char* name;
    std::string prepare;  // shell words run before the adds, in the adds' mount namespace
  };
  const Case cases[] = {
      {"a link", "ln -s \"$1\" \"$2\""},
      {"a bind mount", "mkdir \"$2\" && mount --bind \"$1\" \"$2\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "a bind mount" && !canMount) continue;
    writeQueue({});
    std::filesystem::remove(alias);
    const std::string script = c.prepare +
                               " && \"$3\" add \"$4\" --save-dir \"$1\" >/dev/null"
                               " && exec \"$3\" add \"$5\" --save-dir \"$2\"";
    std::vector<std::string> argv{"sh", "-c", script, "sh", real.string(), alias.string(), program(), first, second};
    if (canMount) argv.insert(argv.begin(), {"unshare", "-m"});
    auto r = runProgram(argv);
    EXPECT_EQ(r.exitCode, 1) << r.output << r.errors;
    EXPECT_NE(r.errors.find("Not added: its files would overlap those of 'doc.txt'"), std::string::npos) << r.errors;
    EXPECT_EQ(queue().size(), 1u);
  }
}

// Files whose names differ only by case are one file in a folder that does not tell case
// apart (a FAT image through FUSE, in a mount namespace of the test's own): there such a
// torrent is refused, naming the two, and the folder is left as it was; where the folder
// tells them apart, or no two names fold alike, the torrent is added. A name already in
// the folder answers whether it folds case; without one (a name of no letters) a probe
// file of its own does, and goes again.
TEST_F(CLIAddTests, NamesThatDifferOnlyByCaseAreOneFileInAFolderThatFoldsCase) {
  if (auto why = whyNoFATFolder()) GTEST_SKIP() << "no FAT folder can be made here: " << *why;
  struct Case {
    const char* name;
    std::vector<std::string> files;  // under the torrent's folder "set"
    const char* present;             // in the folder before the add
    const char* clash;               // the file refused on FAT (mktorrent sorts the files), or none
    const char* other;               // what it would land on there
  };
  const Case cases[] = {
      {"two files", {"a/Readme.txt", "a/README.txt"}, "Keep", "a/Readme.txt", "a/README.txt"},
      {"two files, no name to ask", {"a/Readme.txt", "a/README.txt"}, "1", "a/Readme.txt", "a/README.txt"},
      {"a file and a folder", {"Doc", "doc/x.txt"}, "Keep", "doc/x.txt", "Doc"},
      {"two folders, other files", {"Sub/x.txt", "sub/y.txt"}, "Keep", nullptr, nullptr},
      {"no names alike", {"x.txt", "y.txt"}, "Keep", nullptr, nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto source = workDir() / ("source" + std::to_string(++n)) / "set";
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      std::filesystem::create_directories((source / c.files[i]).parent_path());
      std::ofstream(source / c.files[i]) << "the bytes of file " << i;
    }
    const auto torrent = workDir() / ("case" + std::to_string(n) + ".torrent");
    auto made = runProgram({"mktorrent", "-l", "15", "-o", torrent.string(), source.string()});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    for (const bool fat : {true, false}) {
      SCOPED_TRACE(fat ? "on FAT" : "on a folder that tells case apart");
      writeQueue({});
      const auto image = workDir() / "fat.img";
      const auto folder = workDir() / (fat ? "fat" : ("plain" + std::to_string(n)));
      std::filesystem::remove(image);
      std::filesystem::create_directories(folder);
      const std::string script = (fat ? mountFATFolder(image, folder) : "") + "touch '" +
                                 (folder / c.present).string() + "' && '" + program() + "' add '" + torrent.string() +
                                 "' --save-dir '" + (folder / "dl").string() + "' >/dev/null; status=$?; echo; ls -A '" +
                                 folder.string() + "'; exit $status";
      auto r = runProgram({"unshare", "-m", "sh", "-c", script});
      if (fat && c.clash) {
        EXPECT_EQ(r.exitCode, 1) << r.output << r.errors;
        EXPECT_NE(r.errors.find("Not added: Duplicate file path at " + (folder / "dl/set" / c.clash).string() +
                                ": the folder does not tell upper from lower case, so it is " +
                                (folder / "dl/set" / c.other).string() + "."),
                  std::string::npos)
            << r.errors;
        EXPECT_TRUE(queue().empty());
      } else {
        EXPECT_EQ(r.exitCode, 0) << r.output << r.errors;
        EXPECT_EQ(queue().size(), 1u);
      }
      EXPECT_NE(r.output.find("\n" + std::string(c.present) + "\n"), std::string::npos) << r.output;
      EXPECT_EQ(r.output.find(".zarn-case-probe"), std::string::npos) << r.output;
    }
  }
}

// A state disk with room for a .torrent but not for the queue: the add fails, and the
// .torrent it stored goes again, as no record names it.
TEST_F(CLIAddTests, AnAddWhoseQueueCannotBeSavedLeavesNoTorrentFile) {
  std::vector<PersistedTorrentRecord> many;
  for (int i = 0; i < 300; ++i) many.push_back(record("r" + std::to_string(i), "Torrent " + std::to_string(i)));
  writeQueue(many);
  const auto file = makeTorrent("late.bin");
  const auto torrents = (stateDir() / "torrents").string();
  auto result = runOnFullStateDisk(
      {{"add", file.string()}, {"sh", "echo torrents=$(ls -A '" + torrents + "' 2>/dev/null | wc -l)"}}, 64);
  if (!result) GTEST_SKIP() << "no mount namespace here";
  EXPECT_NE(result->errors.find("Error: Could not save queue.json"), std::string::npos) << result->errors;
  EXPECT_NE(result->output.find("exit=1\ntorrents=0\n"), std::string::npos) << result->output;
}

TEST_F(CLIAddTests, FiftyParallelAddsBesideAnotherWriterLoseNothing) {
  writeQueue({record("engine", "Engine's own")});
  std::atomic<bool> done{false};
  // Stands in for the desktop program's engine saving the queue over and over.
  std::thread engine([&] {
    TorrentPersistenceStore store;
    std::int64_t tick = 0;
    while (!done) {
      store.updateRecords([&](std::vector<PersistedTorrentRecord>& records) {
        for (auto& r : records)
          if (r.displayName == "Engine's own") r.totalDownloadedBytes = ++tick;
      });
      // Saving back to back would hold the lock nearly all the time.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::vector<std::thread> adders;
  std::vector<int> codes(50, -1);
  for (int i = 0; i < 50; ++i)
    adders.emplace_back([&, i] {
      // Fifty sanitized programs at once start slowly on a busy machine.
      codes[i] = run({"add", magnet("parallel" + std::to_string(i))}, {}, std::chrono::minutes(5)).exitCode;
    });
  for (auto& t : adders) t.join();
  done = true;
  engine.join();
  EXPECT_EQ(codes, std::vector<int>(50, 0));
  auto records = queue();
  EXPECT_EQ(records.size(), 51u);
  std::set<std::string> hashes;
  for (const auto& r : records) hashes.insert(r.infoHashHex);
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(hashes.contains(hexHash("parallel" + std::to_string(i)))) << i;
  EXPECT_GT(records.back().totalDownloadedBytes, 0);
}

}  // namespace
}  // namespace zarn::test
