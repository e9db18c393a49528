/*
 * Checks how torrent metadata is read from Bencode, validated, made safe for disk and written
 * back. Small helpers build info dictionaries that parse as they stand. The tests alter them,
 * encode them and pass the bytes to parseInfoDictionary or, wrapped in an outer dictionary, to
 * parse. Results are compared with exact values or exact TorrentError objects, and some are also
 * held against what libtorrent, mktorrent and transmission produce. Tests that need those programs
 * skip when they are not installed, and their files live in a temporary directory.
 */
#include "ZarnTorrentCore/Metadata/TorrentMetainfo.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <regex>

#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnTorrentCore/Metadata/BencodeValue.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"
#include "tests/ZarnTorrentCore/support/HybridTorrent.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

using V = BencodeValue;
using Dict = std::map<std::string, V>;

V str(std::string_view s) { return V::string(s); }
// Builds the Bencode list form of a path, one string per component. The tracker tests reuse it for
// tiers, which are lists of strings too.
V path(std::initializer_list<std::string_view> parts) {
  V::List list;
  for (auto p : parts) list.push_back(str(p));
  return V::list(std::move(list));
}
// A SHA-1 digest is 20 bytes, so count is the number of pieces claimed. The content is filler:
// parsing checks the size of this string against the lengths and has no file data to hash.
V pieces(std::size_t count) { return V(Bytes(count * 20, 0xAB)); }

// A valid single-file info dictionary of `length` bytes in 16 KiB pieces, to vary per case.
Dict singleInfo(std::int64_t length = 40000) {
  // The digest count is the length divided by the piece size, rounded up: (40000 + 16383) / 16384
  // gives 3. A test that changes the length or piece length afterwards must also replace "pieces",
  // unless a count mismatch is what it wants.
  return Dict{{"name", str("file.bin")},
              {"piece length", V(16384)},
              {"pieces", pieces(static_cast<std::size_t>((length + 16383) / 16384))},
              {"length", V(length)}};
}

V fileEntry(std::int64_t length, V pathValue) { return V::dictionary(Dict{{"length", V(length)}, {"path", pathValue}}); }

// The default single digest covers a total of 1 to 16384 bytes. Cases with larger totals must pass
// their own count, or parsing stops at the piece count check.
Dict multiInfo(V::List files, std::size_t pieceCount = 1) {
  return Dict{{"name", str("folder")}, {"piece length", V(16384)}, {"pieces", pieces(pieceCount)},
              {"files", V::list(std::move(files))}};
}

Bytes encodeInfo(const Dict& info) { return BencodeEncoder::encode(V::dictionary(info)); }

Bytes torrentBytes(const Dict& info, Dict top = {}) {
  // Set last, so an "info" key already in top is replaced. The map keeps its keys sorted, which is
  // the order Bencode dictionaries require.
  top["info"] = V::dictionary(info);
  return BencodeEncoder::encode(V::dictionary(top));
}

// Goes through real bytes instead of handing over the dictionary, so decoding is exercised as
// well. No trackers or web seeds are given.
TorrentMetainfo parseInfo(const Dict& info) { return TorrentMetainfo::parseInfoDictionary(encodeInfo(info), {}, {}); }

// Turns a thrown TorrentError into a value that can be compared. It returns nullopt when nothing
// is thrown, so a missing failure shows up as a mismatch. Other exception types pass through and
// fail the test.
template <typename F>
std::optional<TorrentError> torrentErrorOf(F&& f) {
  try {
    f();
  } catch (const TorrentError& e) {
    return e;
  }
  return std::nullopt;
}

TEST(TorrentMetainfo, ValidationFailuresWithExactTexts) {
  auto meta = [](std::string detail) { return TorrentError::invalidMetainfo(std::move(detail)); };
  // Takes the dictionary by value and returns the changed copy, so calls can be nested to alter
  // several keys. A nullopt value removes the key instead of setting it.
  auto with = [](Dict info, std::string key, std::optional<V> value) {
    if (value) info[key] = *value; else info.erase(key);
    return info;
  };
  struct Case {
    std::string what;
    Dict info;
    TorrentError error;
  };
  // The numeric cases sit right at the limits: piece lengths 1023 and 67108865 are one outside the
  // accepted range, and 3 * 16384 - 1 bytes still need 3 digests. The cases also fix which error
  // wins when several could apply. A v2-only torrent is named as such and not reported for lacking
  // "pieces", and a total of INT64_MAX + 1 is reported as overflow before its piece count is
  // compared.
  const std::vector<Case> cases = {
      {"no name", with(singleInfo(), "name", std::nullopt), meta("Missing 'info.name'")},
      {"empty name", with(singleInfo(), "name", str("")), meta("Missing 'info.name'")},
      {"integer name", with(singleInfo(), "name", V(5)), meta("Missing 'info.name'")},
      {"empty name.utf-8 beside name", with(singleInfo(), "name.utf-8", str("")), meta("Missing 'info.name'")},
      {"name ..", with(singleInfo(), "name", str("..")), TorrentError::unsafeFilePath("..")},
      {"piece length 1023", with(singleInfo(), "piece length", V(1023)), meta("Invalid 'info.piece length'")},
      {"piece length too big", with(singleInfo(), "piece length", V(67108865)), meta("Invalid 'info.piece length'")},
      {"piece length as text", with(singleInfo(), "piece length", str("16384")), meta("Invalid 'info.piece length'")},
      {"no pieces", with(singleInfo(), "pieces", std::nullopt),
       meta("'info.pieces' must be a non-empty multiple of 20 bytes")},
      {"v2 only: a file tree and no pieces",
       with(with(with(singleInfo(), "pieces", std::nullopt), "meta version", V(2)), "file tree", V::dictionary(Dict{})),
       meta("v2-only torrents are not supported")},
      {"empty pieces", with(singleInfo(), "pieces", str("")),
       meta("'info.pieces' must be a non-empty multiple of 20 bytes")},
      {"pieces of 21 bytes", with(singleInfo(), "pieces", V(Bytes(21))),
       meta("'info.pieces' must be a non-empty multiple of 20 bytes")},
      {"pieces as list", with(singleInfo(), "pieces", V::list()),
       meta("'info.pieces' must be a non-empty multiple of 20 bytes")},
      {"zero length, one digest", with(with(singleInfo(), "length", V(0)), "pieces", pieces(1)), meta("Piece count mismatch: expected 0, found 1")},
      {"one digest short", with(singleInfo(3 * 16384 - 1), "pieces", pieces(2)),
       meta("Piece count mismatch: expected 3, found 2")},
      {"negative length", with(singleInfo(), "length", V(-1)), meta("Missing both 'length' and 'files' in 'info'")},
      {"no length", with(singleInfo(), "length", std::nullopt), meta("Missing both 'length' and 'files' in 'info'")},
      {"files as text without length", with(with(singleInfo(), "files", str("x")), "length", std::nullopt),
       meta("Missing both 'length' and 'files' in 'info'")},
      {"empty files", multiInfo({}), meta("Multi-file torrent has empty 'files' list")},
      {"file without length", multiInfo({fileEntry(1, path({"a"})), V::dictionary(Dict{{"path", path({"b"})}})}),
       meta("Invalid file length at index 1")},
      {"file entry not a dict", multiInfo({V(1)}), meta("Invalid file length at index 0")},
      {"negative file length", multiInfo({fileEntry(-1, path({"a"}))}), meta("Invalid file length at index 0")},
      {"no path", multiInfo({V::dictionary(Dict{{"length", V(1)}})}), meta("Missing file path at index 0")},
      {"empty path", multiInfo({fileEntry(1, V::list())}), meta("Missing file path at index 0")},
      {"path.utf-8 not a list",
       multiInfo({V::dictionary(Dict{{"length", V(1)}, {"path", path({"a"})}, {"path.utf-8", str("a")}})}),
       meta("Missing file path at index 0")},
      {"integer path component", multiInfo({fileEntry(1, V::list({str("a"), V(1)}))}),
       meta("Non-string file path component")},
      {"dot-dot component", multiInfo({fileEntry(1, path({"a", ".."}))}), TorrentError::unsafeFilePath("..")},
      {"slash component", multiInfo({fileEntry(1, path({"a/b"}))}), TorrentError::unsafeFilePath("a/b")},
      {"backslash component", multiInfo({fileEntry(1, path({"a\\b"}))}), TorrentError::unsafeFilePath("a\\b")},
      {"length overflow",
       multiInfo({fileEntry(INT64_MAX, path({"a"})), fileEntry(1, path({"b"}))}),
       meta("Total torrent byte length overflows Int64")},
      {"piece count overflow", with(singleInfo(), "length", V(INT64_MAX)),
       meta("Piece count computation overflows Int64")},
      // Each of these would have two entries write to one place on disk.
      {"duplicate path", multiInfo({fileEntry(1, path({"a", "b"})), fileEntry(1, path({"a", "b"}))}),
       meta("Duplicate file path at index 1")},
      {"duplicate after trimming", multiInfo({fileEntry(1, path({"a"})), fileEntry(1, path({"a\u200b"}))}),
       meta("Duplicate file path at index 1")},
      {"duplicate after replacing", multiInfo({fileEntry(1, path({"a_b"})), fileEntry(1, path({"a\nb"}))}),
       meta("Duplicate file path at index 1")},
      {"file then folder", multiInfo({fileEntry(1, path({"a"})), fileEntry(1, path({"a", "b"}))}),
       meta("Conflicting file path at index 1")},
      {"folder then file", multiInfo({fileEntry(1, path({"a", "b", "c"})), fileEntry(1, path({"a", "b"}))}),
       meta("Conflicting file path at index 1")},
      {"component over 255 bytes", multiInfo({fileEntry(1, path({std::string(256, 'x')}))}),
       TorrentError::unsafeFilePath(std::string(256, 'x'))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto error = torrentErrorOf([&] { parseInfo(c.info); });
    // Stops here when parsing succeeded, since the next line dereferences the optional.
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, c.error) << error->what();
  }
  // The outer layer has its own failures: a dictionary without "info", a root that is a list, an
  // "info" that is an integer, and input cut off after the key. The last one is a Bencode error
  // and not a metadata error, at offset 7 because "d4:info" is seven bytes long.
  EXPECT_EQ(torrentErrorOf([] { TorrentMetainfo::parse(BencodeEncoder::encode(V::dictionary(Dict{{"x", V(1)}}))); }),
            meta("Missing 'info' dictionary"));
  EXPECT_EQ(torrentErrorOf([] { TorrentMetainfo::parse(asBytes("li1ee")); }), meta("Missing 'info' dictionary"));
  EXPECT_EQ(torrentErrorOf([] { TorrentMetainfo::parse(asBytes("d4:infoi1ee")); }), meta("'info' must be a Bencode dictionary"));
  EXPECT_EQ(torrentErrorOf([] { TorrentMetainfo::parse(asBytes("d4:info")); }),
            TorrentError::invalidBencode("Unexpected end of input at offset 7"));
}

TEST(TorrentMetainfo, PieceLengthBoundsAndSizes) {
  // Both ends of the accepted range are included. The digest count is worked out again for each:
  // 100000 bytes take 98 pieces of 1024 bytes but a single piece of 67108864.
  for (std::int64_t length : {1024, 67108864}) {
    auto info = singleInfo(100000);
    info["piece length"] = V(length);
    info["pieces"] = pieces(static_cast<std::size_t>((100000 + length - 1) / length));
    EXPECT_EQ(parseInfo(info).pieceLength, length);
  }
  // 40000 bytes fill two pieces of 16384 and leave 7232 for the last. An index outside 0 to 2
  // gives size 0 instead of an error.
  auto partial = parseInfo(singleInfo(40000));
  EXPECT_EQ(partial.pieceCount(), 3);
  EXPECT_EQ(partial.pieceSize(0), 16384);
  EXPECT_EQ(partial.pieceSize(2), 40000 - 2 * 16384);
  EXPECT_EQ(partial.pieceSize(-1), 0);
  EXPECT_EQ(partial.pieceSize(3), 0);
  // When the length is an exact multiple, the last piece is a full one; a bare remainder would
  // give 0 here.
  auto exact = parseInfo(singleInfo(2 * 16384));
  EXPECT_EQ(exact.pieceSize(1), 16384);
}

TEST(TorrentMetainfo, FilesNamesAndFlags) {
  // Offsets are running sums of the lengths before: 0, then 10, then 10 again, because the empty
  // file takes no room. A zero-length file therefore shares its offset with the file after it, and
  // an offset alone does not identify a file.
  auto multi = parseInfo(multiInfo({fileEntry(10, path({"dir", "a.txt"})), fileEntry(0, path({"empty"})),
                                    fileEntry(5, path({"b\t"}))}));
  EXPECT_TRUE(multi.isMultiFile);
  EXPECT_EQ(multi.totalLength, 15);
  ASSERT_EQ(multi.files.size(), 3u);
  // In a multi-file torrent the torrent's name becomes the first path component, so the files land
  // in a folder of their own.
  EXPECT_EQ(multi.files[0], (TorrentFileDescriptor{0, {"folder", "dir", "a.txt"}, 10, 0}));
  EXPECT_EQ(multi.files[1], (TorrentFileDescriptor{1, {"folder", "empty"}, 0, 10}));
  EXPECT_EQ(multi.files[2], (TorrentFileDescriptor{2, {"folder", "b_"}, 5, 10}));
  EXPECT_EQ(multi.files[0].relativePath(), "folder/dir/a.txt");
  EXPECT_EQ(multi.files[0].fileName(), "a.txt");
  // With no components there is no last name to return, so one is made from the id.
  EXPECT_EQ((TorrentFileDescriptor{3, {}, 0, 0}).fileName(), "file-3");

  auto single = parseInfo(singleInfo());
  EXPECT_FALSE(single.isMultiFile);
  // A single file has the torrent's name as its whole path, with no folder above it.
  EXPECT_EQ(single.files, (std::vector<TorrentFileDescriptor>{{0, {"file.bin"}, 40000, 0}}));

  // "files" that is not a list gives a single file; a files list wins over "length".
  auto info = singleInfo();
  info["files"] = str("x");
  EXPECT_FALSE(parseInfo(info).isMultiFile);
  auto both = multiInfo({fileEntry(3, path({"a"}))});
  // The 999999 would need 62 pieces against the one digest given, so this parses only if "length"
  // is ignored whenever a files list is present.
  both["length"] = V(999999);
  EXPECT_EQ(parseInfo(both).totalLength, 3);

  // "name.utf-8" is preferred when it is text and passed over when it is not. An empty text there
  // is still taken and refused, as the validation table shows, without falling back to "name".
  auto utf8Name = singleInfo();
  utf8Name["name.utf-8"] = str("caf\u00e9");
  EXPECT_EQ(parseInfo(utf8Name).name, "caf\u00e9");
  utf8Name["name.utf-8"] = V(1);  // not text: passed over
  EXPECT_EQ(parseInfo(utf8Name).name, "file.bin");
  auto latin1 = singleInfo();
  // A lone 0xE9 at the end is not valid UTF-8, so the bytes are read as Latin-1, where it is the
  // letter é. The resulting name is proper UTF-8.
  latin1["name"] = V(Bytes{'c', 'a', 'f', 0xE9});
  EXPECT_EQ(parseInfo(latin1).name, "caf\u00e9");

  // "path.utf-8" wins over "path". Unlike the name, a value of the wrong type there is an error
  // and does not fall back.
  auto pathUTF8 = multiInfo({V::dictionary(Dict{{"length", V(1)}, {"path", path({"old"})}, {"path.utf-8", path({"new"})}})});
  EXPECT_EQ(parseInfo(pathUTF8).files[0].pathComponents.back(), "new");

  // Just the integer 1 marks a torrent as private; another number or the text "1" does not, and
  // neither does a missing key.
  for (auto [value, expected] : std::vector<std::pair<V, bool>>{{V(1), true}, {V(2), false}, {str("1"), false}}) {
    auto priv = singleInfo();
    priv["private"] = value;
    EXPECT_EQ(parseInfo(priv).isPrivate, expected);
  }
  EXPECT_FALSE(parseInfo(singleInfo()).isPrivate);
}

TEST(TorrentMetainfo, SanitizePathComponent) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // Trimming of format characters comes before the check for dot names, so a zero-width space
  // ahead of ".." is refused. Control characters are replaced, not removed, so "\t..\t" becomes
  // the harmless "_.._" and is accepted. The limit of 255 counts bytes.
  const Case cases[] = {
      {"name", "name"},
      {" spaced ", " spaced "},
      // Each control character becomes "_" wherever it stands, as other clients name
      // such files; only format characters are trimmed at the ends.
      {"tab\t", "tab_"},
      {"\x01lead", "_lead"},
      {"in\x01" "side", "in_side"},
      {"esc\x1b[31m", "esc_[31m"},
      {"line\nbreak\r", "line_break_"},
      {"del\x7f", "del_"},
      {"\x01\x02", "__"},
      {"\t..\t", "_.._"},
      {std::string("a\0b", 3), "a_b"},
      {"\u200bzero-width\u200b", "zero-width"},
      {".hidden", ".hidden"},
      {std::string(255, 'x'), std::string(255, 'x')},
      {std::string(256, 'x'), std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"\u200b..", std::nullopt},
      {"a/b", std::nullopt},
      {"a\\b", std::nullopt},
  };
  for (const auto& c : cases) {
    if (c.out) {
      EXPECT_EQ(TorrentMetainfo::sanitizePathComponent(c.in), *c.out);
    } else {
      // The error carries the component as it was passed in, before trimming or replacing.
      EXPECT_EQ(torrentErrorOf([&] { TorrentMetainfo::sanitizePathComponent(c.in); }), TorrentError::unsafeFilePath(c.in));
    }
  }
}

// Where an older run, which kept control characters inside names (trimming them only at
// the ends), wrote each file whose name is another now.
TEST(TorrentMetainfo, EarlierDiskPathsOfNamesWithControlCharacters) {
  using Paths = std::vector<std::pair<std::size_t, std::vector<std::string>>>;
  // A padding entry for the middle of a list. Its path changes with the torrent's name like the
  // others, but it must not be reported as an earlier file.
  auto padded = V::dictionary(Dict{{"length", V(1)}, {"path", path({".pad", "1"})}, {"attr", str("p")}});
  struct Case {
    const char* what;
    Dict info;
    Paths expected;
  };
  auto named = [](Dict info, std::string name) {
    info["name"] = str(name);
    return info;
  };
  // An empty list means the names are the same then and now. Slots index the full file table, so
  // with padding at slot 1 the two real files are 0 and 2. Literals such as "c\x01" "d" are split
  // because a hex escape would otherwise swallow the d as another digit.
  const Case cases[] = {
      {"plain names", multiInfo({fileEntry(1, path({"a"})), fileEntry(1, path({"b", "c"}))}), {}},
      {"control inside a file name",
       multiInfo({fileEntry(1, path({"a"})), fileEntry(1, path({"b", "c\x01" "d"}))}),
       {{1, {"folder", "b", "c\x01" "d"}}}},
      {"control inside the torrent's name: every file",
       named(multiInfo({fileEntry(1, path({"a"})), padded, fileEntry(1, path({"b"}))}), "x\x1by"),
       {{0, {"x\x1by", "a"}}, {2, {"x\x1by", "b"}}}},
      {"trailing control was trimmed", named(singleInfo(), "file.bin\t"), {{0, {"file.bin"}}}},
      {"leading control was trimmed", multiInfo({fileEntry(1, path({"\nz"}))}), {{0, {"folder", "z"}}}},
      // Refused then, so nothing of it can be on disk.
      {"controls only", multiInfo({fileEntry(1, path({"\x01\x02"})), fileEntry(1, path({"q\tr"}))}),
       {{1, {"folder", "q\tr"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Paths got;
    // Reduces the results to slot and components, so the comparison also fixes their order and
    // that no extra entries appear.
    for (auto& earlier : parseInfo(c.info).earlierDiskPaths()) got.emplace_back(earlier.slot, earlier.pathComponents);
    EXPECT_EQ(got, c.expected);
  }
}

// The names a web seed is asked for: the torrent's own bytes, kept beside the safe
// names only for the files whose names making them safe changed.
TEST(TorrentMetainfo, NamedPathsKeepTheTorrentsOwnBytesWhereTheSafeNamesDiffer) {
  using Paths = std::vector<std::pair<std::size_t, std::vector<std::string>>>;
  auto padded = V::dictionary(Dict{{"length", V(1)}, {"path", path({".pad", "1"})}, {"attr", str("p")}});
  // The key can be chosen so that a case can set "name.utf-8" beside "name". The dictionary is
  // copied, as in the other helpers.
  auto named = [](Dict info, V name, const char* key = "name") {
    info[key] = std::move(name);
    return info;
  };
  struct Case {
    const char* what;
    Dict info;
    Paths expected;
  };
  // The expected components hold the text before any trimming or replacing: the tab stays on
  // "file.bin\t", the zero-width space stays in front of z, and the Latin-1 name keeps its single
  // byte 0xE9 although the safe name is converted to UTF-8. When "name.utf-8" is the name in use,
  // the bytes come from it.
  const Case cases[] = {
      {"plain names", multiInfo({fileEntry(1, path({"a"})), fileEntry(1, path({"b", "c"}))}), {}},
      {"control inside a file name",
       multiInfo({fileEntry(1, path({"a"})), fileEntry(1, path({"b", "c\001d"}))}),
       {{1, {"folder", "b", "c\001d"}}}},
      {"control inside the torrent's name: every file but padding",
       named(multiInfo({fileEntry(1, path({"a"})), padded, fileEntry(1, path({"b"}))}), str("x\x1by")),
       {{0, {"x\x1by", "a"}}, {2, {"x\x1by", "b"}}}},
      {"a single file with a trailing tab", named(singleInfo(), str("file.bin\t")), {{0, {"file.bin\t"}}}},
      {"format character trimmed", multiInfo({fileEntry(1, path({"\u200bz"}))}), {{0, {"folder", "\u200bz"}}}},
      {"Latin-1 bytes", named(singleInfo(), V(Bytes{'c', 'a', 'f', 0xE9})), {{0, {"caf\xe9"}}}},
      {"name.utf-8 is the name used",
       named(named(singleInfo(), str("plain")), str("u\001"), "name.utf-8"),
       {{0, {"u\001"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto meta = parseInfo(c.info);
    Paths got;
    for (const auto& p : meta.namedPaths) got.emplace_back(p.slot, p.pathComponents);
    EXPECT_EQ(got, c.expected);
    // Asks for every slot, including those without an entry in namedPaths, where
    // namedPathComponents must fall back to the safe components of the file.
    for (std::size_t slot = 0; slot < meta.files.size(); ++slot) {
      auto it = std::find_if(c.expected.begin(), c.expected.end(), [&](const auto& e) { return e.first == slot; });
      EXPECT_EQ(meta.namedPathComponents(slot), it == c.expected.end() ? meta.files[slot].pathComponents : it->second)
          << slot;
    }
  }
}

// Another client names the files of a torrent with control characters as we do, so
// data it downloaded or seeds from is found in the same folder.
TEST(TorrentMetainfo, ControlCharactersInNamesGiveTheFilesAnotherClientWrites) {
  if (!test::haveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  test::TempDir dir;
  // Control characters stand at the start, inside and at the end of components, and the torrent's
  // name has one too, so both folder and file names are compared.
  auto info = multiInfo({fileEntry(1, path({"a\tb.txt"})), fileEntry(1, path({"sub\x1b" "dir", "c\rd"})),
                         fileEntry(1, path({"\x01lead", "trail\n"})), fileEntry(1, path({"plain"}))});
  info["name"] = str("Ctl\x01Name");
  const auto torrent = dir / "names.torrent";
  const auto bytes = torrentBytes(info);
  // The temporary stream closes at the end of this statement, so the bytes are on disk before the
  // other program opens the file.
  std::ofstream(torrent, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Has libtorrent load the same file and print its paths as a JSON array in file order, which
  // survives unusual characters better than plain lines would.
  auto result = test::runProgram(
      {"/usr/bin/python3", "-c",
       "import sys, json, libtorrent as lt\n"
       "fs = lt.torrent_info(sys.argv[1]).files()\n"
       "print(json.dumps([fs.file_path(i) for i in range(fs.num_files())]))\n",
       torrent.string()});
  // Without a clean exit the output is not JSON worth parsing, so the test stops and shows the
  // program's error text.
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  const auto theirs = parseJSON(result.output).get<std::vector<std::string>>();
  std::vector<std::string> ours;
  for (const auto& file : parseInfo(info).files) ours.push_back(file.relativePath());
  EXPECT_EQ(ours, theirs);
  // The literal list is checked as well, because agreement between the two alone would not show
  // which names were chosen.
  EXPECT_EQ(ours, (std::vector<std::string>{"Ctl_Name/a_b.txt", "Ctl_Name/sub_dir/c_d", "Ctl_Name/_lead/trail_",
                                            "Ctl_Name/plain"}));
}

TEST(TorrentMetainfo, TopLevelKeys) {
  auto parse = [](Dict top) { return TorrentMetainfo::parse(torrentBytes(singleInfo(), std::move(top))); };
  V::List tiers{path({" http://a/ ", "", "http://b/"}), V(1), path({""}), V::list({V(5)}), path({"http://a/"})};
  auto meta = parse(Dict{{"announce-list", V::list(tiers)}, {"announce", str("http://b/")}});
  EXPECT_EQ(meta.trackerTiers, (std::vector<std::vector<std::string>>{{"http://a/", "http://b/"}, {"http://a/"}}));
  EXPECT_EQ(meta.allTrackers(), (std::vector<std::string>{"http://a/", "http://b/"}));

  // An announce URL missing from the tiers gets a tier of its own in front of them. It is trimmed
  // first, so stray whitespace cannot make it look like a different tracker.
  auto front = parse(Dict{{"announce-list", V::list({path({"http://x/"})})}, {"announce", str(" http://y/\n")}});
  EXPECT_EQ(front.trackerTiers, (std::vector<std::vector<std::string>>{{"http://y/"}, {"http://x/"}}));
  auto onlyAnnounce = parse(Dict{{"announce-list", V::list({path({""})})}, {"announce", str(" http://y/ ")}});
  EXPECT_EQ(onlyAnnounce.trackerTiers, (std::vector<std::vector<std::string>>{{"http://y/"}}));
  EXPECT_TRUE(parse(Dict{{"announce-list", str("http://x/")}}).trackerTiers.empty());

  // Web seeds may be one string or a list. Both are trimmed, unusable list entries are skipped,
  // and another type gives an empty list without failing the parse.
  EXPECT_EQ(parse(Dict{{"url-list", str(" http://s/ ")}}).webSeeds, std::vector<std::string>{"http://s/"});
  EXPECT_EQ(parse(Dict{{"url-list", V::list({str("http://1/"), V(1), str(" "), str("http://2/")})}}).webSeeds,
            (std::vector<std::string>{"http://1/", "http://2/"}));
  EXPECT_TRUE(parse(Dict{{"url-list", V(1)}}).webSeeds.empty());

  // Unlike URLs, these texts are kept untouched: an empty comment is present but empty, distinct
  // from no comment, and the spaces in " tool " remain. Negative dates are valid; -86400 is one
  // day before the epoch.
  auto texts = parse(Dict{{"comment", str("")}, {"created by", str(" tool ")}, {"creation date", V(-86400)}});
  EXPECT_EQ(texts.comment, "");
  EXPECT_EQ(texts.createdBy, " tool ");
  EXPECT_EQ(texts.creationDate, Date(std::chrono::seconds(-86400)));
  EXPECT_EQ(parse(Dict{{"creation date", str("1700000000")}}).creationDate, std::nullopt);
  // A date the clock cannot hold is left out instead of overflowing.
  EXPECT_EQ(parse(Dict{{"creation date", V(INT64_MAX)}}).creationDate, std::nullopt);
  EXPECT_EQ(parse(Dict{}).comment, std::nullopt);
}

TEST(TorrentMetainfo, RawInfoIsKeptAndHashedAsReceived) {
  // Keys out of order and a "+" integer: a re-encoding would change the hash.
  std::string info = "d6:lengthi+40000e4:name8:file.bin12:piece lengthi16384e6:pieces60:" + std::string(60, 'x') + "e";
  // Bytes after the end of the outer dictionary are ignored, and must not leak into the raw info.
  std::string torrent = "d8:announce9:http://t/4:info" + info + "eTRAILING";
  auto meta = TorrentMetainfo::parse(asBytes(torrent));
  EXPECT_EQ(std::string(asChars(meta.rawInfoData)), info);
  EXPECT_EQ(meta.infoHash, InfoHash::sha1(asBytes(info)));
  // Writing copies the raw info bytes instead of encoding the dictionary again, so "+40000" and
  // the key order survive. The outer part is rebuilt: the trailing bytes are gone and the single
  // announce URL also appears as a one-tier announce-list.
  auto written = meta.serializedTorrentData();
  EXPECT_EQ(std::string(asChars(written)),
            "d8:announce9:http://t/13:announce-listll9:http://t/ee4:info" + info + "e");
  EXPECT_EQ(TorrentMetainfo::parse(written).infoHash, meta.infoHash);
}

TEST(TorrentMetainfo, EachPieceHasItsOwnDigestFromTheInfoBytes) {
  // Five different digests: a digest taken from the wrong place or in the wrong order shows.
  Bytes digests;
  // Gives the bytes 0 to 99 in sequence, so no two digests share a byte. Digest 2, for example, is
  // 40 to 59.
  for (std::uint8_t piece = 0; piece < 5; ++piece)
    for (std::uint8_t i = 0; i < 20; ++i) digests.push_back(static_cast<std::uint8_t>(piece * 20 + i));
  auto info = singleInfo(5 * 16384);
  info["pieces"] = V(digests);
  // Keys before "pieces" that hold the first digest, and all of them, as text of their own.
  auto echoed = info;
  // Uses bytes 1 to 19 of the first digest, none of which is a slash or backslash, so the name is
  // accepted once its control characters are replaced. Both "comment" and "name" sort before
  // "pieces", so a search for the digest bytes from the start would stop at the wrong copy.
  echoed["name"] = str(std::string(asChars(ByteView(digests.data() + 1, 19))));
  echoed["comment"] = V(digests);
  const Dict top{{"announce", str("http://t/")}, {"comment", V(digests)}};
  struct Case {
    const char* name;
    TorrentMetainfo meta;
  };
  // Covers the digests being located from the info bytes alone, inside a larger file, with decoys
  // in front, and after a write and second read. The last two entries are compared by index below,
  // so their positions matter.
  const std::vector<Case> cases = {
      {"info dictionary", TorrentMetainfo::parseInfoDictionary(encodeInfo(info), {}, {})},
      {".torrent", TorrentMetainfo::parse(torrentBytes(info, top))},
      {"digests also elsewhere in the info", TorrentMetainfo::parseInfoDictionary(encodeInfo(echoed), {}, {})},
      {"digests also elsewhere in the .torrent", TorrentMetainfo::parse(torrentBytes(echoed, top))},
      {".torrent written back and read",
       TorrentMetainfo::parse(TorrentMetainfo::parse(torrentBytes(echoed, top)).serializedTorrentData())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.meta.pieceCount(), 5);
    for (std::size_t piece = 0; piece < 5; ++piece) {
      SHA1Digest expected;
      // Takes the expected digest straight from the source bytes: piece 3 starts at 3 * 20 = 60.
      std::copy_n(digests.begin() + static_cast<std::ptrdiff_t>(piece * 20), 20, expected.begin());
      EXPECT_EQ(c.meta.pieceHash(piece), expected) << piece;
    }
    // What peers are served and the .torrent holds are still the bytes as read.
    EXPECT_EQ(c.meta.infoHash, InfoHash::sha1(c.meta.rawInfoData));
  }
  // The whole object must survive a write and read, not just the digests.
  EXPECT_EQ(cases[4].meta, cases[3].meta);
}

TEST(TorrentMetainfo, SerializationRoundTrip) {
  auto info = encodeInfo(multiInfo({fileEntry(7, path({"a"}))}));
  // The extra 750 milliseconds show what happens to a fraction of a second, since the file stores
  // whole seconds.
  Date when = Date(std::chrono::seconds(1700000000)) + std::chrono::milliseconds(750);
  auto meta = TorrentMetainfo::parseInfoDictionary(info, {{"http://a/", "http://b/"}, {"http://c/"}}, {"http://s/"},
                                                   "note", "maker", when);
  auto bytes = meta.serializedTorrentData();
  auto text = std::string(asChars(bytes));
  // Fixed key order, announce first.
  std::vector<std::string> keys = {"8:announce", "13:announce-list", "7:comment", "10:created by", "13:creation date",
                                   "4:info", "8:url-list"};
  std::size_t last = 0;
  // Looks for each key with its length prefix, so "8:announce" cannot match inside
  // "13:announce-list". The first positions must not go backwards.
  for (const auto& key : keys) {
    auto at = text.find(key);
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GE(at, last) << key;
    last = at;
  }
  auto back = TorrentMetainfo::parse(bytes);
  auto expected = meta;
  // The fraction is lost in writing, so it is removed from the expectation; every other compared
  // field must come back equal.
  expected.creationDate = Date(std::chrono::seconds(1700000000));
  EXPECT_EQ(back, expected);

  // Empty comment and creator texts are left out when writing and so come back as absent. With no
  // trackers, seeds or date either, the file is nothing but the info dictionary in its wrapper.
  auto bare = TorrentMetainfo::parseInfoDictionary(info, {}, {}, "", "", std::nullopt);
  auto bareBack = TorrentMetainfo::parse(bare.serializedTorrentData());
  EXPECT_EQ(bareBack.comment, std::nullopt);
  EXPECT_EQ(bareBack.createdBy, std::nullopt);
  EXPECT_EQ(std::string(asChars(bare.serializedTorrentData())), "d4:info" + std::string(asChars(info)) + "e");

  // A single web seed is still written as a list.
  auto oneSeed = TorrentMetainfo::parseInfoDictionary(info, {}, {"http://s/"});
  EXPECT_NE(std::string(asChars(oneSeed.serializedTorrentData())).find("8:url-listl9:http://s/e"), std::string::npos);
}

TEST(TorrentFileDescriptor, JsonRoundTrip) {
  // A component with a slash inside shows that components are stored as an array and not joined
  // and split again.
  TorrentFileDescriptor file{2, {"n", "a/b"}, 10, 20};
  Json json = file;
  EXPECT_EQ(json, Json::parse(R"({"id":2,"pathComponents":["n","a/b"],"length":10,"offset":20})"));
  EXPECT_EQ(json.get<TorrentFileDescriptor>(), file);
  // The first file's JSON has no padding key and still decodes to a non-padding file, so this one
  // checks that a true flag is written and read back.
  TorrentFileDescriptor padding{3, {"n", ".pad", "6"}, 6, 30, true};
  EXPECT_EQ(Json(padding).get<TorrentFileDescriptor>(), padding);
  json.erase("offset");
  // A missing offset must throw rather than default to 0, which would place the file at the start
  // of the torrent.
  EXPECT_THROW((void)json.get<TorrentFileDescriptor>(), JSONDecodeError);
}

// MARK: - Files made by independent tools

std::string run(const std::string& command) {
  // Returns the standard output of a shell command. It is empty if the pipe cannot be opened, and
  // the exit status is discarded, so callers must check that the text holds what they need.
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buffer;
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  ::pclose(pipe);
  return out;
}

Bytes readFileBytes(const std::filesystem::path& p) {
  // Binary mode and stream buffer iterators keep each byte, whitespace included. A file that
  // cannot be opened gives an empty result, which then fails to parse.
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Fills the file from a small xorshift generator, so a given size and seed produce the same
// content on every run. Missing parent folders are created first.
void writeRandomFile(const std::filesystem::path& p, std::size_t size, unsigned seed) {
  std::filesystem::create_directories(p.parent_path());
  std::string data(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : data) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  std::ofstream(p, std::ios::binary) << data;
}

TEST(TorrentMetainfo, ReadsFilesOfMktorrentAndTransmissionCreate) {
  if (!test::haveProgram("mktorrent") || !test::haveProgram("transmission-create") ||
      !test::haveProgram("transmission-show"))
    GTEST_SKIP() << "mktorrent / transmission-cli not installed";
  test::TempDir dir;
  // The sizes matter below: the multi folder holds 70000 + 5000 + 1 + 100000 = 175001 bytes. The
  // names "b" and "b.txt" are there to test the sorting of paths.
  writeRandomFile(dir / "single.bin", 300000, 1);
  writeRandomFile(dir / "multi" / "A.bin", 70000, 2);
  writeRandomFile(dir / "multi" / "b" / "c.txt", 5000, 3);
  writeRandomFile(dir / "multi" / "b.txt", 1, 4);
  writeRandomFile(dir / "multi" / "z.dat", 100000, 5);

  struct Made {
    std::string label;
    std::string command;
    std::filesystem::path file;
    bool multi;
    std::size_t trackers;
  };
  // Quotes a path for the shell. It works as long as the path has no single quote of its own.
  auto s = [&](const std::filesystem::path& p) { return "'" + p.string() + "'"; };
  std::vector<Made> made = {
      {"mktorrent single, tracker", "mktorrent -l 15 -a http://127.0.0.1:1/announce -o " + s(dir / "m1.torrent") + " " + s(dir / "single.bin"), dir / "m1.torrent", false, 1},
      {"mktorrent multi, two trackers", "mktorrent -l 16 -a http://127.0.0.1:1/announce -a udp://127.0.0.1:2 -c hello -o " + s(dir / "m2.torrent") + " " + s(dir / "multi"), dir / "m2.torrent", true, 2},
      {"mktorrent multi, private, web seed", "mktorrent -p -a http://127.0.0.1:1/announce -w http://127.0.0.1:3/ -o " + s(dir / "m3.torrent") + " " + s(dir / "multi"), dir / "m3.torrent", true, 1},
      {"transmission single, no tracker", "transmission-create -o " + s(dir / "t1.torrent") + " " + s(dir / "single.bin"), dir / "t1.torrent", false, 0},
      {"transmission multi, tracker", "transmission-create -t http://127.0.0.1:1/announce -c note -o " + s(dir / "t2.torrent") + " " + s(dir / "multi"), dir / "t2.torrent", true, 1},
      {"transmission multi, no tracker", "transmission-create -s 32 -o " + s(dir / "t3.torrent") + " " + s(dir / "multi"), dir / "t3.torrent", true, 0},
  };
  for (const auto& m : made) {
    SCOPED_TRACE(m.label);
    // The tool must succeed before its file is read. Its own output is thrown away.
    ASSERT_EQ(std::system((m.command + " >/dev/null 2>&1").c_str()), 0);
    Bytes data = readFileBytes(m.file);
    auto meta = TorrentMetainfo::parse(data);
    std::smatch match;
    std::string shown = run("transmission-show " + s(m.file));
    // The hash printed by transmission-show is an independent reference. The match points into
    // shown, so that string has to stay alive until match[1] has been read.
    ASSERT_TRUE(std::regex_search(shown, match, std::regex("Hash: ([0-9a-f]{40})")));
    EXPECT_EQ(meta.infoHash.hexString(), match[1].str());
    EXPECT_EQ(meta.isMultiFile, m.multi);
    EXPECT_EQ(meta.allTrackers().size(), m.trackers);
    EXPECT_EQ(meta.totalLength, m.multi ? 175001 : 300000);

    // The raw info is byte-exact: it appears verbatim inside the file.
    auto at = std::search(data.begin(), data.end(), meta.rawInfoData.begin(), meta.rawInfoData.end());
    EXPECT_NE(at, data.end());
    // Writing the torrent again must not change its identity, whichever tool made it.
    EXPECT_EQ(TorrentMetainfo::parse(meta.serializedTorrentData()).infoHash, meta.infoHash);
  }
  auto m3 = TorrentMetainfo::parse(readFileBytes(dir / "m3.torrent"));
  EXPECT_TRUE(m3.isPrivate);
  EXPECT_EQ(m3.webSeeds, std::vector<std::string>{"http://127.0.0.1:3/"});
  auto m2 = TorrentMetainfo::parse(readFileBytes(dir / "m2.torrent"));
  EXPECT_EQ(m2.comment, "hello");
  std::vector<std::string> paths;
  for (const auto& f : m2.files) paths.push_back(f.relativePath());
  // "." sorts before "/": the whole relative path is compared, not component by component.
  EXPECT_EQ(paths, (std::vector<std::string>{"multi/A.bin", "multi/b.txt", "multi/b/c.txt", "multi/z.dat"}));
}

// Padding entries (attr holding "p") keep their place in the table, so every file
// keeps its offset and id, but they are no content: never a path conflict, never
// counted in the content length.
TEST(TorrentMetainfo, PaddingEntriesKeepTheirPlaceButAreNoContent) {
  // Names the entry after its length, so two entries of equal length share one path. The attribute
  // is a parameter because only a "p" in it makes the entry padding.
  auto pad = [](std::int64_t length, std::string attr) {
    return V::dictionary(Dict{{"length", V(length)}, {"path", path({".pad", std::to_string(length)})}, {"attr", str(attr)}});
  };
  struct Case {
    std::string what;
    V::List files;
    std::vector<bool> padding;
    std::int64_t contentLength;
  };
  // 6384 bytes fill up the piece that a file of 10000 bytes leaves open, since 10000 + 6384 =
  // 16384. In the second case both padding entries have the path .pad/6384, which would be refused
  // as a duplicate for ordinary files. The last case has no "p", so its total of 16387 is content.
  const std::vector<Case> cases = {
      {"one padding entry", {fileEntry(10000, path({"a"})), pad(6384, "p"), fileEntry(100, path({"b"}))},
       {false, true, false}, 10100},
      {"two alike, and padding at the end",
       {fileEntry(10000, path({"a"})), pad(6384, "p"), fileEntry(10000, path({"b"})), pad(6384, "p")},
       {false, true, false, true}, 20000},
      {"other attributes beside p", {fileEntry(10000, path({"a"})), pad(6384, "xp"), fileEntry(1, path({"c"}))},
       {false, true, false}, 10001},
      {"executable and hidden files are content",
       {fileEntry(10000, path({"a"})), pad(6384, "x"), fileEntry(1, path({"c"})), pad(2, "h")},
       {false, false, false, false}, 16387},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::int64_t total = 0;
    // Padding counts towards the pieces, so the digest count comes from the full total. In the
    // first case 10000 + 6384 + 100 = 16484 bytes need 2 digests.
    for (const auto& f : c.files) total += *f["length"]->intValue();
    auto meta = parseInfo(multiInfo(c.files, static_cast<std::size_t>((total + 16383) / 16384)));
    ASSERT_EQ(meta.files.size(), c.padding.size());
    std::int64_t offset = 0;
    for (std::size_t i = 0; i < c.padding.size(); ++i) {
      EXPECT_EQ(meta.files[i].isPadding, c.padding[i]) << i;
      // The expected offset also advances over padding, so b in the first case starts at 16384 and
      // not at 10000.
      EXPECT_EQ(meta.files[i].offset, offset) << i;
      offset += meta.files[i].length;
    }
    EXPECT_EQ(meta.totalLength, total);
    EXPECT_EQ(meta.contentLength(), c.contentLength);
  }

  // A real v1+v2 torrent of files that end off the piece boundaries, two of them
  // alike in length, so that two padding entries share one path.
  if (!test::haveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  test::TempDir dir;
  // a.bin reaches into its seventh piece, and 7 * 16384 - 100001 leaves 14687 to fill. b.bin
  // leaves 16384 - 1697 = 14687 as well, hence the shared padding path. Together that is 8 full
  // pieces, 131072 bytes, of which 101698 are content.
  auto hybrid = test::makeHybridTorrent(dir.path(), "H", {{"a.bin", 100001}, {"b.bin", 1697}, {"c.bin", 0}}, 16384);
  ASSERT_TRUE(hybrid);
  const auto& meta = *hybrid->metainfo;
  std::vector<std::string> content, padding;
  // Sorts the paths into two lists in table order, so the checks below also cover the order within
  // each kind.
  for (const auto& f : meta.files) (f.isPadding ? padding : content).push_back(f.relativePath());
  EXPECT_EQ(content, (std::vector<std::string>{"H/a.bin", "H/b.bin", "H/c.bin"}));
  EXPECT_EQ(padding, (std::vector<std::string>{"H/.pad/14687", "H/.pad/14687"}));
  EXPECT_EQ(meta.contentLength(), 101698);
  EXPECT_EQ(meta.totalLength, 131072);
  EXPECT_EQ(meta.pieceCount(), 8);
}

}  // namespace
}  // namespace zarn
