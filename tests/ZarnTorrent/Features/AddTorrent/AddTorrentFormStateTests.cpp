/*
 * Exercises the state behind the add-torrent form without an event loop or an engine. A magnet
 * text or a .torrent file goes in, the form keeps the parse result, the per-file priorities and
 * the last error, and makeRequest turns them into the engine's request. Loads go through real disk
 * reads, on files the core's creator builds in a temporary directory. Much of the checking is
 * about precedence: a valid source replaces the other one, while a failed one only sets the error.
 * The rest covers the disk space text and a file that is read and parsed first and applied to the
 * form afterwards.
 */
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"
#include "ZarnTorrent/Features/AddTorrent/AddTorrentFormState.h"
#include "ZarnTorrentCore/Metadata/TorrentCreator.h"

namespace zarn {
namespace {

// The hash has the full 40 hex digits of a v1 info hash; a magnet without a hash is refused, as
// the table below shows.
constexpr std::string_view kMagnet = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=sample";

void writeBytes(const std::filesystem::path& path, std::string_view bytes) {
  // Binary mode and the explicit length keep the bytes exact, including zero bytes, which the
  // piece hashes of a torrent may contain.
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A real .torrent of files with the given lengths, made by the core's creator.
std::filesystem::path makeTorrent(const test::TempDir& dir, const std::string& name,
                                  const std::vector<std::int64_t>& lengths) {
  const auto source = dir / name;
  std::filesystem::create_directories(source);
  // Lengths {100, 250, 4000} become file0.bin, file1.bin and file2.bin, 4350 bytes together.
  for (std::size_t i = 0; i < lengths.size(); ++i)
    writeBytes(source / ("file" + std::to_string(i) + ".bin"), std::string(static_cast<std::size_t>(lengths[i]), 'x'));
  TorrentCreationOptions options;
  options.sourceURL = source;
  options.trackers = {"http://127.0.0.1:1/announce"};
  auto created = TorrentCreator::createBlocking(options);
  const auto path = dir / (name + ".torrent");
  writeBytes(path, std::string_view(reinterpret_cast<const char*>(created.torrentData.data()), created.torrentData.size()));
  return path;
}

TEST(AddTorrentFormState, FreshFormHoldsTheDefaults) {
  AddTorrentFormState form("/srv/downloads", true);
  EXPECT_EQ(form.magnetInput, "");
  // One check for four optionals: it fails as soon as any of them holds a value.
  EXPECT_FALSE(form.loadedTorrentData || form.parsedMetainfo || form.parsedMagnet || form.parseError);
  EXPECT_EQ(form.saveDirectoryPath, "/srv/downloads");
  EXPECT_TRUE(form.sequentialDownload);
  EXPECT_EQ(form.selectedCategory, TorrentCategory::general);
  EXPECT_TRUE(form.startImmediately);
  EXPECT_TRUE(form.filePriorities.empty());
  EXPECT_FALSE(form.canSubmit());
}

// Blank text is a state of its own: no magnet, but no error either, so an empty field shows no
// complaint. The last case has the right scheme and still fails, because it carries no hash.
TEST(AddTorrentFormState, MagnetTextParsesLive) {
  struct Case {
    std::string text;
    bool parses;
    bool hasError;
  };
  const std::string magnet(kMagnet);
  const Case cases[] = {
      {"  " + magnet + "\n", true, false},
      {magnet, true, false},
      {"", false, false},
      {" \t\n ", false, false},
      {"http://example.invalid/file.torrent", false, true},
      {"magnet:?dn=no-hash", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    AddTorrentFormState form("/d", false);
    form.magnetInput = c.text;
    // The text is passed in separately from the field, so the caller sets magnetInput itself; the
    // last check of the loop relies on the two being independent.
    form.parseMagnetText(c.text);
    EXPECT_EQ(form.parsedMagnet.has_value(), c.parses);
    EXPECT_EQ(form.parseError.has_value(), c.hasError);
    EXPECT_EQ(form.canSubmit(), c.parses);
    EXPECT_EQ(form.magnetInput, c.text);  // parsing never rewrites the field
  }
}

TEST(AddTorrentFormState, InvalidMagnetMessageComesFromTheCore) {
  AddTorrentFormState form("/d", false);
  form.parseMagnetText("http://nope");
  ASSERT_TRUE(form.parseError);
  // rfind with position 0 can only match at the start, so a result of 0 means "begins with this
  // prefix".
  EXPECT_EQ(form.parseError->rfind("Invalid magnet URI: ", 0), 0u) << *form.parseError;
}

TEST(AddTorrentFormState, TorrentAndMagnetReplaceEachOther) {
  test::TempDir dir;
  const auto torrent = makeTorrent(dir, "three", {100, 250, 4000});

  // An invalid magnet keeps the loaded file; a blank text clears only the error.
  AddTorrentFormState form("/d", false);
  form.loadTorrentFile(torrent);
  ASSERT_TRUE(form.parsedMetainfo) << form.parseError.value_or("");
  // Loading gives each file an explicit entry, keyed by file id from 0.
  EXPECT_EQ(form.filePriorities, (std::map<std::int64_t, FilePriority>{
                                     {0, FilePriority::normal}, {1, FilePriority::normal}, {2, FilePriority::normal}}));
  form.parseMagnetText("not a magnet");
  EXPECT_TRUE(form.parseError);
  EXPECT_TRUE(form.parsedMetainfo);
  // An error does not block submission by itself; what counts is that a usable source is still
  // loaded.
  EXPECT_TRUE(form.canSubmit());
  EXPECT_TRUE(form.makeRequest().torrentData);
  form.parseMagnetText("   ");
  EXPECT_FALSE(form.parseError);
  EXPECT_TRUE(form.parsedMetainfo);

  // A valid magnet drops the file and its per-file choices.
  form.selectNone();
  // The selectNone just before left three skip entries, so an empty map after this call shows they
  // were dropped and not merely at their defaults.
  form.parseMagnetText(kMagnet);
  EXPECT_FALSE(form.loadedTorrentData || form.parsedMetainfo);
  EXPECT_TRUE(form.filePriorities.empty());
  auto request = form.makeRequest();
  EXPECT_FALSE(request.torrentData);
  EXPECT_EQ(request.magnetURI, std::string(kMagnet));
  EXPECT_TRUE(request.filePriorities.empty());
  EXPECT_EQ(form.selectedByteTotal(), 0);

  // Loading a file drops the magnet, empties the text, clears the error.
  form.magnetInput = std::string(kMagnet);
  // The valid magnet left no error behind, so one is planted here to make its clearing visible.
  form.parseError = "old";
  form.loadTorrentFile(torrent);
  EXPECT_FALSE(form.parsedMagnet);
  EXPECT_EQ(form.magnetInput, "");
  EXPECT_FALSE(form.parseError);
  EXPECT_FALSE(form.makeRequest().magnetURI);
}

// Every case loads a good file first, then a bad one, and expects the new error next to the old
// content. Comparing info hashes shows it is still the same torrent and not just some torrent.
TEST(AddTorrentFormState, FailedLoadsKeepWhatWasLoaded) {
  test::TempDir dir;
  const auto good = makeTorrent(dir, "good", {10});
  // Well-formed bencoding whose "info" is the integer 1 where a dictionary belongs, so the failure
  // has to come from the metadata check and not from the syntax.
  writeBytes(dir / "garbage.torrent", "d4:infoi1ee");
  // One byte above the limit; FileAtTheLimitIsReadWhole covers the other side of this boundary.
  writeBytes(dir / "big.torrent", std::string(static_cast<std::size_t>(TorrentMetainfo::maxTorrentFileBytes) + 1, 'd'));
  ASSERT_EQ(::mkfifo((dir / "fifo.torrent").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder.torrent");

  struct Case {
    std::filesystem::path path;
    std::string errorHas;
  };
  const Case cases[] = {
      {dir / "garbage.torrent", "Invalid .torrent metadata"},
      {dir / "missing.torrent", "does not exist"},
      {dir / "big.torrent", "16 MiB"},
      {dir / "fifo.torrent", "not a regular file"},  // must not block waiting for a writer
      {"/dev/zero", "not a regular file"},           // must not read without end
      {dir / "folder.torrent", "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    AddTorrentFormState form("/d", false);
    form.loadTorrentFile(good);
    ASSERT_TRUE(form.parsedMetainfo);
    // A copy, because the next load could replace the metainfo it is taken from.
    const auto before = form.parsedMetainfo->infoHash;
    form.loadTorrentFile(c.path);
    ASSERT_TRUE(form.parseError);
    EXPECT_NE(form.parseError->find(c.errorHas), std::string::npos) << *form.parseError;
    ASSERT_TRUE(form.parsedMetainfo);
    EXPECT_EQ(form.parsedMetainfo->infoHash, before);
  }
}

// Exactly the maximum is accepted and one byte more is refused. The content is no torrent at all,
// which is fine here: readTorrentFile only reads, and parsing is a later step.
TEST(AddTorrentFormState, FileAtTheLimitIsReadWhole) {
  test::TempDir dir;
  const std::string exact(static_cast<std::size_t>(TorrentMetainfo::maxTorrentFileBytes), 'x');
  writeBytes(dir / "exact", exact);
  auto read = readTorrentFile(dir / "exact");
  ASSERT_TRUE(std::holds_alternative<Bytes>(read.outcome));
  EXPECT_EQ(std::get<Bytes>(read.outcome).size(), exact.size());
}

TEST(AddTorrentFormState, SelectionAndByteTotal) {
  test::TempDir dir;
  const auto torrent = makeTorrent(dir, "sel", {100, 250, 4000});
  AddTorrentFormState form("/d", false);
  form.loadTorrentFile(torrent);
  ASSERT_TRUE(form.parsedMetainfo);
  // Files are listed by path; find which index holds which length.
  std::map<std::int64_t, std::int64_t> lengthOf;
  // Keyed by length, so the lengths in this test must stay distinct; two equal ones would keep
  // only the last id.
  for (const auto& file : form.parsedMetainfo->files) lengthOf[file.length] = file.id;

  EXPECT_EQ(form.selectedByteTotal(), 4350);
  form.selectNone();
  EXPECT_EQ(form.selectedByteTotal(), 0);
  for (const auto& [id, priority] : form.filePriorities) EXPECT_EQ(priority, FilePriority::skip) << id;
  form.setFileSelected(lengthOf[100], true);
  form.setFileSelected(lengthOf[250], true);
  EXPECT_EQ(form.selectedByteTotal(), 350);
  EXPECT_EQ(form.filePriorities[lengthOf[100]], FilePriority::normal);
  EXPECT_EQ(form.filePriorities[lengthOf[4000]], FilePriority::skip);

  // A file without an entry counts as selected; All keeps keys of other files.
  form.filePriorities.erase(lengthOf[4000]);
  // No file of this torrent has id 99.
  form.filePriorities[99] = FilePriority::skip;
  EXPECT_TRUE(form.isFileSelected(lengthOf[4000]));
  form.selectAll();
  // Back to 100 + 250 + 4000, although one file has no entry and the map holds a skip for an
  // unknown id: the missing entry counts as selected and the foreign key subtracts nothing.
  EXPECT_EQ(form.selectedByteTotal(), 4350);
  EXPECT_EQ(form.filePriorities[99], FilePriority::skip);

  // The request carries the map unchanged, as skips the engine sees.
  form.selectNone();
  form.setFileSelected(lengthOf[250], true);
  auto request = form.makeRequest();
  EXPECT_EQ(request.filePriorities, form.filePriorities);
}

TEST(AddTorrentFormState, Prefill) {
  struct Case {
    std::string magnet;
    bool withFile;
    bool expectFileRead;
    std::string expectInput;
    bool expectMagnet;
  };
  const std::string magnet(kMagnet);
  const Case cases[] = {
      {magnet, true, true, "", false},
      {magnet, false, false, magnet, true},
      {"   ", false, false, "   ", false},
      {"", false, false, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.magnet + (c.withFile ? " +file" : ""));
    AddTorrentFormState form("/d", false);
    auto file = c.withFile ? std::optional<std::filesystem::path>("/tmp/x.torrent") : std::nullopt;
    // prefill does not read the file; it hands back the path for the caller to load. The path here
    // is not created by the test, and still no error may appear. With both sources given, the file
    // wins and the magnet does not even reach the field.
    auto toRead = form.prefill(c.magnet, file);
    EXPECT_EQ(toRead.has_value(), c.expectFileRead);
    EXPECT_EQ(form.magnetInput, c.expectInput);
    EXPECT_EQ(form.parsedMagnet.has_value(), c.expectMagnet);
    EXPECT_FALSE(form.parseError);
  }
}

TEST(AddTorrentFormState, RequestMapping) {
  AddTorrentFormState form("~/Downloads/ünïcode dir", false);
  form.magnetInput = std::string(kMagnet);
  form.parseMagnetText(kMagnet);
  form.selectedCategory = TorrentCategory::linuxISO;
  form.sequentialDownload = true;
  form.startImmediately = false;
  auto request = form.makeRequest();
  EXPECT_EQ(request.saveDirectory, std::filesystem::path("~/Downloads/ünïcode dir"));  // unexpanded
  EXPECT_EQ(request.category, TorrentCategory::linuxISO);
  EXPECT_TRUE(request.sequentialDownload);
  EXPECT_FALSE(request.startImmediately);
  EXPECT_EQ(request.source(), AddTorrentRequest::Source::magnetURI);
}

}  // namespace
}  // namespace zarn

namespace zarn {
namespace {

// Unknown free space gives no banner at all. The warning needs more selected than free: 12 GB
// against 10 GB warns, 10 against 10 does not, and neither does 0 against 0. With nothing selected
// the text leaves out the selected part.
TEST(AddTorrentDiskSpaceBanner, TextsByCaseInBothLanguages) {
  struct Case {
    std::optional<std::int64_t> free;
    std::int64_t selected;
    bool shown;
    bool insufficient;
    std::string en;
    std::string tr;
  };
  const Case cases[] = {
      {std::nullopt, 5, false, false, "", ""},
      {10'000'000'000, 12'000'000'000, true, true, "Insufficient disk space: 12.00 GB selected, only 10.00 GB free",
       "Yetersiz disk alanı: 12.00 GB seçili, yalnızca 10.00 GB boş alan var"},
      {10'000'000'000, 10'000'000'000, true, false, "Selected: 10.00 GB · Available on disk: 10.00 GB",
       "Seçili: 10.00 GB · Diskte boş alan: 10.00 GB"},  // equal is enough
      {10'000'000'000, 0, true, false, "Available on disk: 10.00 GB", "Diskte boş alan: 10.00 GB"},
      {0, 0, true, false, "Available on disk: 0 B", "Diskte boş alan: 0 B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.en);
    const auto en = diskSpaceBanner(c.free, c.selected, ZarnLanguage::en);
    const auto tr = diskSpaceBanner(c.free, c.selected, ZarnLanguage::tr);
    ASSERT_EQ(en.has_value(), c.shown);
    if (!c.shown) continue;
    EXPECT_EQ(en->insufficient, c.insufficient);
    EXPECT_EQ(en->text, c.en);
    EXPECT_EQ(tr->text, c.tr);
  }
}

TEST(AddTorrentFormState, ReadAndParseTogether) {
  test::TempDir dir;
  const auto good = makeTorrent(dir, "pair", {5, 6});
  AddTorrentFormState form("/d", false);
  // Only the field is filled, nothing is parsed, so the empty field below comes from applying the
  // file.
  form.magnetInput = "typed";
  // Reading and parsing need no form; only applying the result touches it. That split lets the
  // slow half run on another thread.
  form.applyTorrentFile(loadAndParseTorrentFile(good));
  ASSERT_TRUE(form.parsedMetainfo);
  EXPECT_EQ(form.magnetInput, "");
  EXPECT_EQ(form.filePriorities.size(), 2u);
  form.applyTorrentFile(loadAndParseTorrentFile("/dev/zero"));
  EXPECT_TRUE(form.parsedMetainfo);  // kept
  ASSERT_TRUE(form.parseError);
  EXPECT_NE(form.parseError->find("not a regular file"), std::string::npos);
}

}  // namespace
}  // namespace zarn
