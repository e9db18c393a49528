/*
 * Checks the create-torrent form as plain values, with no window or hashing involved. Raw field
 * text goes in, and the cleaned options, the percent number, the status and toast texts and the
 * request that starts seeding come out. A form has nothing to offer until a source is set, and
 * beginCreating and finishCreating bracket each run, sharing one error message between them. Most
 * checks walk a table of cases, with a trace naming the case that failed.
 */
#include <gtest/gtest.h>

#include "ZarnTorrent/Features/CreateTorrent/CreateTorrentFormState.h"

namespace zarn {
namespace {

using Strings = std::vector<std::string>;

TEST(CreateTorrentFormState, FreshFormHoldsTheDefaults) {
  CreateTorrentFormState form({"udp://a.example:1337/announce", "http://b.example/announce"});
  EXPECT_EQ(form.trackersText, "udp://a.example:1337/announce\nhttp://b.example/announce");
  EXPECT_FALSE(form.sourceURL);
  EXPECT_EQ(form.webSeedURL, "");
  EXPECT_EQ(form.comment, "");
  EXPECT_FALSE(form.isPrivate);
  EXPECT_EQ(form.pieceSizeChoice, 0);
  EXPECT_TRUE(form.seedImmediately);
  EXPECT_FALSE(form.isCreating);
  EXPECT_FALSE(form.errorMessage);
  EXPECT_FALSE(form.creationOptions());  // nothing to create without a source
}

TEST(CreateTorrentFormState, TrackersOnePerLine) {
  struct Case {
    std::string name;
    std::string text;
    Strings expected;
  };
  // Each line break ends an entry, entries are trimmed and blank ones dropped, so the first text
  // yields two trackers from four lines. Unicode breaks count too, written here as UTF-8 bytes.
  // Those literals are cut in two because a hex escape swallows every hex digit after it: "\x85b"
  // would be read as one oversized escape.
  const Case cases[] = {
      {"crlf, blank line, spaces", "  http://a/announce \r\n\r\n\thttp://b/announce  \r\n", {"http://a/announce", "http://b/announce"}},
      {"comma stays inside", "http://a/x,http://b/y", {"http://a/x,http://b/y"}},
      {"repeats kept", "http://a\nhttp://a", {"http://a", "http://a"}},
      {"only blanks", " \n\r\n \t \n", {}},
      {"lone cr", "a\rb", {"a", "b"}},
      {"vertical tab and form feed", "a\vb\fc", {"a", "b", "c"}},
      {"next line", "a\xC2\x85" "b", {"a", "b"}},
      {"line and paragraph separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9" "c", {"a", "b", "c"}},
      {"not a url is kept", "not a url; really", {"not a url; really"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trackersFromText(c.text), c.expected);
  }
}

TEST(CreateTorrentFormState, OptionsFromFields) {
  struct Case {
    std::string name;
    std::string webSeed;
    std::string comment;
    std::int64_t pieceSize;
    Strings expectedSeeds;
    std::optional<std::int64_t> expectedOverride;
  };
  // A blank web seed gives an empty list, not a list holding one empty string. Choice 0 means
  // automatic and must come out as no override; 16384 passes through unchanged.
  const Case cases[] = {
      {"auto, blank seed", "   ", "   ", 0, {}, std::nullopt},
      {"16 KB, trimmed seed", "  http://seed/x \n", "hi", 16384, {"http://seed/x"}, 16384},
      {"8 MB", "", "", 8388608, {}, 8388608},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CreateTorrentFormState form({});
    form.sourceURL = "/data/folder";
    form.trackersText = "http://t/announce";
    form.webSeedURL = c.webSeed;
    form.comment = c.comment;
    form.pieceSizeChoice = c.pieceSize;
    form.isPrivate = true;
    auto options = form.creationOptions();
    ASSERT_TRUE(options);
    EXPECT_EQ(options->sourceURL, std::filesystem::path("/data/folder"));
    EXPECT_EQ(options->trackers, Strings{"http://t/announce"});
    EXPECT_EQ(options->webSeeds, c.expectedSeeds);
    EXPECT_EQ(options->comment, c.comment);  // untrimmed
    EXPECT_TRUE(options->isPrivate);
    EXPECT_EQ(options->pieceLengthOverride, c.expectedOverride);
  }
}

TEST(CreateTorrentFormState, PieceSizeChoicesAreThePowersOffered) {
  // Order matters as well as content, since the sheet picks a size by its index: 1 is 16 KB and 2
  // is 64 KB.
  const std::pair<std::string_view, std::int64_t> expected[] = {
      {"Auto", 0},          {"16 KB", 16 * 1024},   {"64 KB", 64 * 1024}, {"256 KB", 256 * 1024},
      {"512 KB", 512 * 1024}, {"1 MB", 1024 * 1024}, {"4 MB", 4 << 20},   {"8 MB", 8 << 20}};
  // Fatal on purpose: the loop indexes both tables by the size of one, so unequal lengths could
  // read past the end.
  ASSERT_EQ(std::size(expected), pieceSizeOptions.size());
  for (std::size_t i = 0; i < pieceSizeOptions.size(); ++i) {
    EXPECT_EQ(pieceSizeOptions[i].label, expected[i].first);
    EXPECT_EQ(pieceSizeOptions[i].bytes, expected[i].second);
  }
}

TEST(CreateTorrentFormState, PercentCutsTowardZero) {
  // The fraction is dropped, not rounded: 0.999 gives 99, so 100 is not shown before the work is
  // done. Values outside 0 to 1 are clamped, -0.1 to 0 and 1.5 to 100.
  const std::pair<double, int> cases[] = {{0, 0}, {0.5, 50}, {0.999, 99}, {0.0099, 0}, {0.291, 29}, {1.0, 100},
                                          {-0.1, 0}, {1.5, 100}};
  for (auto [progress, percent] : cases) EXPECT_EQ(creationPercent(progress), percent) << progress;
}

TEST(CreateTorrentFormState, CreationStates) {
  CreateTorrentFormState form({});
  // Leftovers from an earlier run, so that the reset in beginCreating can be seen.
  form.errorMessage = "earlier failure";
  form.progress = 0.7;
  form.beginCreating();
  EXPECT_TRUE(form.isCreating);
  EXPECT_EQ(form.progress, 0);
  EXPECT_FALSE(form.errorMessage);
  form.finishCreating("Source is empty");
  EXPECT_FALSE(form.isCreating);
  EXPECT_EQ(form.errorMessage, "Source is empty");
  form.sourceURL = "/other";  // choosing another source keeps the message
  EXPECT_EQ(form.errorMessage, "Source is empty");
  form.beginCreating();
  form.finishCreating(std::nullopt);
  EXPECT_FALSE(form.isCreating);
  EXPECT_FALSE(form.errorMessage);
}

}  // namespace
}  // namespace zarn

namespace zarn {
namespace {

TEST(CreateTorrentSheetTexts, StatusNamesToastAndSeedingRequest) {
  EXPECT_EQ(creationStatusText(42, ZarnLanguage::en), "Hashing SHA-1 pieces… 42%");
  EXPECT_EQ(creationStatusText(42, ZarnLanguage::tr), "SHA-1 parçaları hesaplanıyor… %42");
  EXPECT_EQ(createdTorrentToast("Photos.torrent", ZarnLanguage::en), "Created Photos.torrent & copied Magnet URI");
  EXPECT_EQ(createdTorrentToast("Photos.torrent", ZarnLanguage::tr),
            "Photos.torrent oluşturuldu ve Magnet linki kopyalandı");
  struct Case {
    std::filesystem::path source;
    std::string name;
    std::filesystem::path folder;
  };
  // The trailing slash is the tricky case: std::filesystem gives "/home/u/Photos/" an empty
  // filename and "/home/u/Photos" as parent, which would suggest ".torrent" and seed from inside
  // the folder.
  const Case cases[] = {
      {"/home/u/Photos", "Photos.torrent", "/home/u"},
      {"/home/u/Photos/", "Photos.torrent", "/home/u"},
      {"/home/u/clip.mkv", "clip.mkv.torrent", "/home/u"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.string());
    EXPECT_EQ(suggestedTorrentFileName(c.source), c.name);
    // The save directory is the parent of the source because the torrent carries the last path
    // part as its own name: "/home/u" plus "Photos" finds the existing content again.
    const auto request = seedingRequest(Bytes{1, 2}, c.source);
    EXPECT_EQ(request.saveDirectory, c.folder);
    EXPECT_EQ(request.torrentData, (Bytes{1, 2}));
    EXPECT_FALSE(request.magnetURI);
    EXPECT_EQ(request.category, TorrentCategory::general);
    EXPECT_TRUE(request.filePriorities.empty());
    EXPECT_FALSE(request.sequentialDownload);
    EXPECT_TRUE(request.startImmediately);
  }
}

}  // namespace
}  // namespace zarn
