/*
 * Exercises the create and inspect commands end to end in a temporary work folder, mostly with
 * random content. Torrents written by create are read back with the project's own parser and with
 * transmission-show, and their info hashes are compared with those of mktorrent and libtorrent, so
 * a mistake shared by our writer and reader would still show. The inspect tests compare text and
 * JSON output with those readers or with exact strings, for .torrent files and magnet links. The
 * last tests cover failures, their exit codes and what is left on disk.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnTorrentCore/Metadata/MagnetURI.h"
#include "ZarnTorrentCore/Metadata/TorrentMetainfo.h"
#include "tests/ZarnTorrentCLI/support/CLIFixture.h"
#include "tests/ZarnTorrentCore/support/HybridTorrent.h"

namespace zarn::test {
namespace {

namespace fs = std::filesystem;

// Trackers that create announces when none are given and the torrent is not private. The order
// matters: it is compared as a list and goes into the expected magnet URI.
const std::vector<std::string> kBoosters{
    "udp://tracker.opentrackr.org:1337/announce", "udp://open.stealth.si:80/announce",
    "udp://tracker.torrent.eu.org:451/announce", "udp://exodus.desync.com:6969/announce"};

// What transmission-show, an independent reader, sees in a .torrent.
struct Shown {
  // A field stays empty, or 0, when its line is missing from the output. The privacy text is kept
  // as printed, for example "Private torrent".
  std::string name, hash, privacy;
  int pieceCount = 0;
  std::vector<std::string> trackers, files;
};

// Reads the printed report line by line, remembering the section it is in. The exit code is
// checked with EXPECT because ASSERT needs a function that returns void.
Shown transmissionShow(const fs::path& torrent) {
  auto r = runProgram({"transmission-show", torrent.string()});
  EXPECT_EQ(r.exitCode, 0) << r.errors;
  Shown shown;
  std::istringstream in(r.output);
  std::string section, line;
  std::smatch m;
  while (std::getline(in, line)) {
    // An unindented line is a section heading. Indented lines belong to the last heading seen;
    // blank lines fall through and match no pattern.
    if (!line.empty() && line[0] != ' ') {
      section = line;
      continue;
    }
    if (section == "GENERAL") {
      if (std::regex_match(line, m, std::regex("  Name: (.*)"))) shown.name = m[1];
      if (std::regex_match(line, m, std::regex("  Hash: (.*)"))) shown.hash = m[1];
      if (std::regex_match(line, m, std::regex("  Privacy: (.*)"))) shown.privacy = m[1];
      if (std::regex_match(line, m, std::regex("  Piece Count: (\\d+)"))) shown.pieceCount = std::stoi(m[1]);
    } else if (section == "TRACKERS") {
      // The pattern wants a scheme and "://", so other indented lines in this section are passed
      // over. Trackers of all tiers end up in one flat list.
      if (std::regex_match(line, m, std::regex("  (\\S+://.*)"))) shown.trackers.push_back(m[1]);
    } else if (section == "FILES") {
      // The greedy group drops just the last parenthesised part, the size: "a (1).txt (100 B)"
      // gives "a (1).txt".
      if (std::regex_match(line, m, std::regex("  (.*) \\([^)]*\\)"))) shown.files.push_back(m[1]);
    }
  }
  return shown;
}

class CLIInspectCreateTests : public CLIFixture {
 protected:
  // Creates missing parent folders, then fills the file with random bytes. Info hashes therefore
  // differ from run to run, and the tests read them back instead of hard-coding them.
  static void writeRandom(const fs::path& file, std::size_t size) {
    fs::create_directories(file.parent_path());
    auto bytes = secureRandomBytes(size);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
  }
  // The files our inspect lists, in order (text mode).
  std::vector<std::string> inspectedFiles(const fs::path& torrent) {
    // Text mode lists at most 20 files, so this suits small torrents only.
    auto r = run({"inspect", torrent.string()});
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    std::vector<std::string> files;
    std::istringstream in(r.output);
    std::smatch m;
    for (std::string line; std::getline(in, line);)
      if (std::regex_match(line, m, std::regex("  - (.*) \\([^)]*\\)"))) files.push_back(m[1]);
    return files;
  }
};

TEST_F(CLIInspectCreateTests, CreateAnnouncesBoostersOrTheGivenTrackers) {
  // 40000 bytes at 16 KiB a piece make the 3 pieces expected below: two full ones and one of 7232
  // bytes.
  writeRandom(workDir() / "small.bin", 40000);
  auto text = run({"create", "small.bin"});
  ASSERT_EQ(text.exitCode, 0) << text.errors;
  auto meta = TorrentMetainfo::parse(asBytes(readFileIfExists(workDir() / "small.bin.torrent", std::size_t{64} << 20).value()));
  // The hash comes from the file on disk, so the printed hash and magnet link must agree with what
  // was really written.
  EXPECT_EQ(text.output, "Created small.bin.torrent (" + meta.infoHash.hexString() + ", 3 pieces)\nMagnet: " +
                             MagnetURI::buildURI(meta.infoHash, "small.bin", kBoosters, {}) + "\n");
  EXPECT_EQ(transmissionShow(workDir() / "small.bin.torrent").trackers, kBoosters);
  // A private torrent announces only to the trackers given: none here.
  ASSERT_EQ(run({"create", "small.bin", "--private", "-o", "private.torrent"}).exitCode, 0);
  const auto privateShown = transmissionShow(workDir() / "private.torrent");
  EXPECT_EQ(privateShown.privacy, "Private torrent");
  EXPECT_EQ(privateShown.trackers, std::vector<std::string>{});
  // An empty list above could also come from lines the pattern did not match; the parser confirms
  // that there are no tracker tiers at all.
  EXPECT_TRUE(TorrentMetainfo::parse(asBytes(readFileIfExists(workDir() / "private.torrent", 1 << 20).value())).trackerTiers.empty());

  // The folder must exist first: create does not make the output's parent folder, as the no-folder
  // case in FailuresAndTheirCodes shows.
  fs::create_directories(workDir() / "out");
  // Two trackers, "-o" over "--output".
  auto json = runJSON({"create", "small.bin", "--tracker", "http://one/announce", "--output", "ignored.torrent", "-o",
                       "out/chosen.torrent", "--tracker", "udp://two:2/announce", "--comment", "  a comment ", "--private",
                       "--json"});
  EXPECT_FALSE(fs::exists(workDir() / "ignored.torrent"));
  const auto chosen = workDir() / "out" / "chosen.torrent";
  // The relative -o path is reported in full, joined to the working folder, while the summary
  // gives the file name alone.
  EXPECT_EQ(json["outputPath"], chosen.string());
  EXPECT_EQ(json["pieceCount"], 3);
  EXPECT_EQ(json["totalBytes"], 40000);
  EXPECT_TRUE(json["magnetURI"].get<std::string>().starts_with("magnet:?xt=urn:btih:"));
  EXPECT_EQ(json["summary"], "Created chosen.torrent (" + json["infoHashHex"].get<std::string>() + ", 3 pieces)");
  auto shown = transmissionShow(chosen);
  EXPECT_EQ(shown.trackers, (std::vector<std::string>{"http://one/announce", "udp://two:2/announce"}));
  EXPECT_EQ(shown.privacy, "Private torrent");
  EXPECT_EQ(shown.hash, json["infoHashHex"]);
  auto chosenMeta = TorrentMetainfo::parse(asBytes(readFileIfExists(chosen, std::size_t{64} << 20).value()));
  // The blanks around the comment are kept as given.
  EXPECT_EQ(chosenMeta.comment, "  a comment ");
}

// The info hash covers the name, piece length, piece hashes and file order, so all three tools
// must agree on each of them. Trackers lie outside the hashed part, so ours may carry the default
// ones while the others have none.
TEST_F(CLIInspectCreateTests, SameInfoHashAsMktorrentAndLibtorrent) {
  // Large enough for 64 KiB pieces, which mktorrent can make too.
  writeRandom(workDir() / "big.bin", 17 * 1024 * 1024 + 123);
  // The folder tests a piece that crosses files: a.bin ends 7 bytes into its 145th piece, and
  // b.bin from the subfolder supplies the rest.
  writeRandom(workDir() / "Folder" / "a.bin", 9 * 1024 * 1024 + 7);
  writeRandom(workDir() / "Folder" / "sub" / "b.bin", 8 * 1024 * 1024 + 9);
  for (const std::string source : {"big.bin", "Folder"}) {
    auto ours = runJSON({"create", source, "--json"});
    // "-l 16" is the exponent: 2^16 is 65536 bytes, the size also passed to libtorrent. The
    // .mk.torrent name keeps this file from replacing the one create just wrote.
    auto made = runProgram({"mktorrent", "-l", "16", "-o", (workDir() / (source + ".mk.torrent")).string(),
                            (workDir() / source).string()});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    auto theirs = transmissionShow(workDir() / (source + ".mk.torrent"));
    EXPECT_EQ(ours["infoHashHex"], theirs.hash) << source;

    // v1_only leaves out the v2 keys, which would change the info dictionary and so its hash.
    // set_piece_hashes is given the parent folder because the stored paths already begin with the
    // source's name.
    auto lt = runProgram({"/usr/bin/python3", "-c",
                          "import libtorrent as lt, sys\n"
                          "fs = lt.file_storage(); lt.add_files(fs, sys.argv[1])\n"
                          "ct = lt.create_torrent(fs, 65536, flags=lt.create_torrent.v1_only)\n"
                          "lt.set_piece_hashes(ct, sys.argv[2])\n"
                          "print(lt.torrent_info(ct.generate()).info_hashes().v1)\n",
                          (workDir() / source).string(), workDir().string()});
    ASSERT_EQ(lt.exitCode, 0) << lt.errors;
    EXPECT_EQ(ours["infoHashHex"].get<std::string>() + "\n", lt.output) << source;

    // inspect reads both files as transmission-show does.
    for (const auto& torrent : {workDir() / (source + ".torrent"), workDir() / (source + ".mk.torrent")}) {
      // Ours has the default trackers and mktorrent was given none, so a filled and an empty list
      // are both compared.
      auto shown = transmissionShow(torrent);
      auto json = runJSON({"inspect", torrent.string(), "--json"});
      EXPECT_EQ(json["infoHashHex"], shown.hash);
      EXPECT_EQ(json["name"], shown.name);
      EXPECT_EQ(json["pieceCount"], shown.pieceCount);
      EXPECT_EQ(json["isPrivate"], shown.privacy == "Private torrent");
      EXPECT_EQ(json["trackers"].get<std::vector<std::string>>(), shown.trackers);
      std::vector<std::string> paths;
      for (const auto& f : json["files"]) paths.push_back(f["path"]);
      EXPECT_EQ(paths, shown.files) << torrent;
      EXPECT_EQ(inspectedFiles(torrent), shown.files);
    }
  }
}

TEST_F(CLIInspectCreateTests, InspectListsTwentyFilesThenTheRest) {
  // 20 is the largest count listed in full, with no closing line; 25 passes the limit by 5.
  for (int count : {20, 25}) {
    const auto folder = workDir() / ("Many" + std::to_string(count));
    // The leading zero makes name order equal number order (f02 before f10), which the expected
    // listing relies on.
    for (int i = 0; i < count; ++i) writeRandom(folder / ("f" + std::string(i < 10 ? "0" : "") + std::to_string(i)), 100);
    // --private leaves out the default trackers and yields the "Private" line expected below. The
    // source is a full path, yet the torrent lands in the working folder.
    auto created = run({"create", folder.string(), "--private"});
    ASSERT_EQ(created.exitCode, 0) << created.errors;
    const auto torrent = workDir() / (folder.filename().string() + ".torrent");
    auto meta = TorrentMetainfo::parse(asBytes(readFileIfExists(torrent, std::size_t{64} << 20).value()));
    auto text = run({"inspect", torrent.string()});
    // Sizes use steps of 1000 with one decimal, worked out in integers: 2000 bytes give "2.0 KB"
    // and 2500 give "2.5 KB".
    std::string expected = folder.filename().string() + " \u00b7 " + std::to_string(count * 100 / 1000) + "." +
                           std::to_string(count * 100 % 1000 / 100) + " KB \u00b7 " + std::to_string(count) +
                           " file(s) \u00b7 1 pieces (" + meta.infoHash.hexString() + ")\nInfoHash: " +
                           meta.infoHash.hexString() + "\nPrivate: Yes (BEP 27)\n";
    for (int i = 0; i < std::min(count, 20); ++i)
      expected += "  - " + folder.filename().string() + "/f" + (i < 10 ? "0" : "") + std::to_string(i) + " (100 B)\n";
    if (count > 20) expected += "  \u2026 +5 more file(s)\n";
    EXPECT_EQ(text.output, expected);
    // The limit of 20 applies to text only; JSON lists every file.
    EXPECT_EQ(runJSON({"inspect", torrent.string(), "--json"})["files"].size(), static_cast<std::size_t>(count));
  }
}

// A v1+v2 torrent made by python3-libtorrent: its padding is neither listed nor counted.
TEST_F(CLIInspectCreateTests, InspectLeavesPaddingOut) {
  if (!haveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  // Each file starts on a piece boundary: 100001 bytes take 7 pieces, 1697 take 1 and 5000 take 1,
  // which gives 9. The same 106698 bytes without padding would fit in 7.
  auto hybrid = makeHybridTorrent(workDir() / "hybrid", "H", {{"a.bin", 100001}, {"b.bin", 1697}, {"c.bin", 5000}}, 16384);
  ASSERT_TRUE(hybrid);
  // Without padding in the input, the checks below would prove nothing.
  ASSERT_GT(hybrid->metainfo->paddingLength, 0);
  const auto hex = hybrid->metainfo->infoHash.hexString();
  auto json = runJSON({"inspect", hybrid->torrentPath.string(), "--json"});
  EXPECT_EQ(json["totalBytes"], 106698);
  EXPECT_EQ(json["files"], Json::parse(R"([{"path":"H/a.bin","length":100001},{"path":"H/b.bin","length":1697},)"
                                       R"({"path":"H/c.bin","length":5000}])"));
  EXPECT_EQ(json["summary"], "H \u00b7 106.7 KB \u00b7 3 file(s) \u00b7 9 pieces (" + hex + ")");
  auto text = run({"inspect", hybrid->torrentPath.string()});
  EXPECT_EQ(text.output.find(".pad"), std::string::npos) << text.output;
}

TEST_F(CLIInspectCreateTests, InspectMagnetLinks) {
  const std::string hash = hexHash("m");
  auto text = run({"inspect", "magnet:?xt=urn:btih:" + hash + "&tr=udp%3A%2F%2Fa%3A1&tr=http%3A%2F%2Fb%2Fannounce"});
  EXPECT_EQ(text.exitCode, 0);
  EXPECT_EQ(text.output, "Magnet '" + hash + "' (" + hash +
                             ", 2 tracker(s))\n  Tracker: udp://a:1\n  Tracker: http://b/announce\n");
  // The flag may come before the link. The whole object is compared, so a link without dn must
  // give no "name" key, while an empty tracker list is still present.
  auto json = runJSON({"inspect", "--json", "magnet:?xt=urn:btih:" + hash + "&ws=http%3A%2F%2Fseed%2F"});
  EXPECT_EQ(json, (Json{{"type", "magnet"},
                        {"infoHashHex", hash},
                        {"trackers", Json::array()},
                        {"webSeeds", {"http://seed/"}},
                        {"summary", "Magnet '" + hash + "' (" + hash + ", 0 tracker(s))"}}));
  EXPECT_EQ(runJSON({"inspect", "magnet:?xt=urn:btih:" + hash + "&dn=Named", "--json"})["name"], "Named");
  // A name from outside never reaches the terminal as an escape sequence or a C1 control;
  // the JSON form keeps it exact.
  const std::string hostile = "magnet:?xt=urn:btih:" + hash + "&dn=a%1B%5B2Jb%C2%9Bc%09d";
  // %1B is ESC and %C2%9B is the UTF-8 form of U+009B. Each becomes one U+FFFD, while the tab from
  // %09 and the plain text "[2J" stay.
  EXPECT_EQ(run({"inspect", hostile}).output,
            "Magnet 'a\uFFFD[2Jb\uFFFDc\td' (" + hash + ", 0 tracker(s))\n");
  EXPECT_EQ(runJSON({"inspect", hostile, "--json"})["name"], "a\x1b[2Jb\u009bc\td");
}

// Code 2 stands for wrong usage, such as a missing argument or option value; code 1 for a
// well-formed command whose work fails.
TEST_F(CLIInspectCreateTests, FailuresAndTheirCodes) {
  writeRandom(workDir() / "source.bin", 1000);
  std::ofstream(workDir() / "empty.bin");
  fs::create_directories(workDir() / "nothing-inside");
  fs::create_symlink(workDir() / "source.bin", workDir() / "link-to-source");
  {
    // Seeking to the limit and writing one character makes the file exactly one byte too large
    // without writing the rest. The inner scope closes it before a command reads it.
    std::ofstream big(workDir() / "big.torrent");
    big.seekp(TorrentMetainfo::maxTorrentFileBytes);
    big << 'x';
  }
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;  // a prefix of it
  };
  // Two inputs show how arguments are read: " MAGNET:?dn=x" is taken as a magnet link despite the
  // blank and the capitals, and "absent/../gone" is reduced to "gone" although "absent" does not
  // exist.
  const std::vector<Case> cases{
      {{"inspect"}, 2, "Provide a .torrent file path or magnet:? URI."},
      {{"inspect", "missing.torrent"}, 1, "cannot open " + (workDir() / "missing.torrent").string()},
      {{"inspect", "source.bin"}, 1, "Invalid Bencode data"},
      {{"inspect", "big.torrent"}, 1, "File is too large to be a .torrent"},
      // A broken link is reported as a link, not as a missing file.
      {{"inspect", "magnet:?xt=urn:btih:zz"}, 1, "Invalid BitTorrent info_hash: zz"},
      {{"inspect", "magnet:?xt=urn:btih:1234"}, 1, "Invalid BitTorrent info_hash: 1234"},
      {{"inspect", " MAGNET:?dn=x"}, 1, "Invalid magnet URI: "},
      {{"create"}, 2, "Usage: zarntorrent create <file-or-folder> [-o out.torrent] [--private] [--tracker URL]"},
      {{"create", "-o", "x.torrent"}, 2, "Usage: zarntorrent create"},
      {{"create", "absent/../gone"}, 1, "Source path does not exist: " + (workDir() / "gone").string()},
      {{"create", "empty.bin"}, 1, "Failed to create .torrent file: Cannot create a torrent for empty (0-byte) content"},
      {{"create", "nothing-inside"}, 1, "Failed to create .torrent file: Directory contains no regular files"},
      {{"create", "source.bin", "-o", "no-folder/x.torrent"}, 1,
       "cannot create temporary file for " + (workDir() / "no-folder" / "x.torrent").string() + ": No such file"},
      {{"create", "source.bin", "-o", "source.bin"}, 1, "The output file is the source itself"},
      // An option left without its value is refused, not taken as the current folder or
      // as leave to use the public trackers.
      {{"create", "source.bin", "-o"}, 2, "-o needs a value. Usage: zarntorrent create"},
      {{"create", "source.bin", "--output", ""}, 2, "--output needs a value. Usage: zarntorrent create"},
      {{"create", "source.bin", "--tracker", "http://one/announce", "--tracker"}, 2,
       "--tracker needs a value. Usage: zarntorrent create"},
      {{"create", "source.bin", "--tracker", " "}, 2, "--tracker needs a value. Usage: zarntorrent create"},
      {{"create", "source.bin", "-o", "link-to-source"}, 1, "The output file is the source itself"},
  };
  // Two cases name the source as output, directly and through a symlink. Comparing its bytes
  // before and after all cases shows that neither refusal came after a write.
  const auto sourceBytes = readFileIfExists(workDir() / "source.bin", std::size_t{64} << 20);
  for (const auto& c : cases) expectFailure(c.args, c.code, c.message);
  EXPECT_EQ(readFileIfExists(workDir() / "source.bin", std::size_t{64} << 20), sourceBytes);
  // These are the default output names, so a failed create must neither leave a file there nor
  // fall back to that name when -o lacks its value.
  for (const auto* left : {"empty.bin.torrent", "nothing-inside.torrent", "gone.torrent", "source.bin.torrent"})
    EXPECT_FALSE(fs::exists(workDir() / left)) << left;
}

TEST_F(CLIInspectCreateTests, DefaultOutputReplacesAFileInTheCurrentFolder) {
  writeRandom(workDir() / "src" / "Photos" / "p.jpg", 3000);
  const auto elsewhere = workDir() / "elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "Photos.torrent") << "old";
  // The second argument sets the working folder. The torrent belongs there, not beside the source
  // in src.
  auto r = run({"create", (workDir() / "src" / "Photos").string()}, elsewhere);
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  EXPECT_TRUE(r.output.starts_with("Created Photos.torrent ("));
  // "old" is not valid Bencode, so a successful parse proves that the earlier content was
  // replaced.
  EXPECT_NO_THROW(TorrentMetainfo::parse(asBytes(readFileIfExists(elsewhere / "Photos.torrent", std::size_t{64} << 20).value())));
}

}  // namespace
}  // namespace zarn::test
