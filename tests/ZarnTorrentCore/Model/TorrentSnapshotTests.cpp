/*
 * Checks the plain value types of the torrent model: how enumerations and file states turn into
 * JSON and back, and which numbers file states and snapshots derive from their raw byte and piece
 * counts. Most tests are tables whose rows hold the input fields followed by the expected results,
 * so a new edge case is usually a new row. The snapshot tests set public fields directly, while
 * the seldom used ones go through editExtras() and are read back through extras(). Magnet links
 * are checked by parsing them again instead of comparing their text. No state passes from one test
 * to the next.
 */
#include "ZarnTorrentCore/Model/TorrentSnapshot.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnTorrentCore/Metadata/MagnetURI.h"
#include "ZarnTorrentCore/Model/AddTorrentRequest.h"
#include "ZarnTorrentCore/Model/TorrentOperationReports.h"
#include "tests/support/TorrentErrorSupport.h"

namespace zarn {
namespace {

// Strings and integers are both used as raw values, and decoding is strict about type, case and
// range. A status is a string, so "Downloading" with a capital fails; a priority is an integer
// from 0 to 3, so both 4 and the string "2" fail.
TEST(TorrentEnumerations, RawValuesRoundTripAndUnknownValuesFail) {
  for (auto s : allTorrentStatuses) EXPECT_EQ(Json(s).get<TorrentStatus>(), s);
  for (auto c : allTorrentCategories) EXPECT_EQ(Json(c).get<TorrentCategory>(), c);
  for (auto p : allFilePriorities) EXPECT_EQ(Json(p).get<FilePriority>(), p);
  for (auto o : allTorrentSortOrders) EXPECT_EQ(Json(o).get<TorrentSortOrder>(), o);
  for (auto t : allTrackerStatuses) EXPECT_EQ(Json(t).get<TrackerStatus>(), t);
  EXPECT_EQ(Json(TorrentStatus::fetchingMetadata), "fetchingMetadata");
  EXPECT_EQ(Json(TorrentCategory::linuxISO), "linuxISO");
  EXPECT_EQ(Json(FilePriority::high), 3);
  // Walks the raw numbers 0 to 3 directly, which fixes the encoded number of each of these cell
  // states, so reordering the enumerators would show up here.
  for (int i = 0; i <= 3; ++i) EXPECT_EQ(Json(static_cast<PieceCellState>(i)), i);
  EXPECT_EQ(allTorrentSortOrders.size(), 9u);
  EXPECT_EQ(rawValue(TorrentQueueMoveDirection::bottom), "bottom");

  EXPECT_THROW((void)Json("Downloading").get<TorrentStatus>(), JSONDecodeError);
  EXPECT_THROW((void)Json(1).get<TorrentCategory>(), JSONDecodeError);
  EXPECT_THROW((void)Json(4).get<FilePriority>(), JSONDecodeError);
  EXPECT_THROW((void)Json(-1).get<PieceCellState>(), JSONDecodeError);
  EXPECT_THROW((void)Json("2").get<FilePriority>(), JSONDecodeError);

  // The folder name is separate from the raw value: linuxISO is stored as "linuxISO" but its
  // folder has a space. Changing either one alone affects different data.
  EXPECT_EQ(subfolderName(TorrentCategory::linuxISO), "Linux ISO");
  EXPECT_EQ(subfolderName(TorrentCategory::general), "General");
  // Runs over the whole list of statuses, so a status added to it counts as inactive here until
  // the expectation names it.
  for (auto s : allTorrentStatuses)
    EXPECT_EQ(isActive(s), s == TorrentStatus::checking || s == TorrentStatus::fetchingMetadata ||
                               s == TorrentStatus::downloading || s == TorrentStatus::seeding);
}

TEST(TorrentFileState, DerivedValues) {
  struct Case {
    TorrentFileState file;
    double progress;
    std::int64_t remainingBytes;
    double remainingProgress;
    bool isRemaining;
  };
  // The braces fill id, path, length, offset, priority and completed bytes, in that order. An
  // empty file counts as complete, 150 of 100 bytes is capped at progress 1, and a skipped file
  // keeps its progress of 0.4 while nothing of it remains. With -5 completed bytes the progress
  // stops at 0, but the remainder is 100 - (-5) = 105.
  const Case cases[] = {
      {{0, {"t", "a"}, 100, 0, FilePriority::normal, 25}, 0.25, 75, 0.75, true},
      {{1, {"t", "zero"}, 0, 0, FilePriority::normal, 0}, 1, 0, 0, false},
      {{2, {"t", "skip"}, 100, 0, FilePriority::skip, 40}, 0.4, 0, 0, false},
      {{3, {"t", "over"}, 100, 0, FilePriority::high, 150}, 1, 0, 0, false},
      {{4, {"t", "neg"}, 100, 0, FilePriority::low, -5}, 0, 105, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.fileName());
    EXPECT_DOUBLE_EQ(c.file.progress(), c.progress);
    EXPECT_EQ(c.file.remainingBytes(), c.remainingBytes);
    EXPECT_DOUBLE_EQ(c.file.remainingProgress(), c.remainingProgress);
    EXPECT_EQ(c.file.isRemaining(), c.isRemaining);
  }
  // Without path components the name falls back to "file-" plus the id, while the relative path
  // stays empty.
  TorrentFileState bare{7, {}, 1, 0, FilePriority::normal, 0};
  EXPECT_EQ(bare.fileName(), "file-7");
  EXPECT_EQ(bare.relativePath(), "");
  EXPECT_EQ((TorrentFileState{0, {"t", "d", "f"}, 1, 0, FilePriority::normal, 0}).relativePath(), "t/d/f");
}

// The last extension of the last path component decides, with letter case ignored. "clip.mp4.part"
// therefore fails because it ends in "part", and a bare "mp4" fails because it has no extension.
TEST(TorrentFileState, StreamableMediaFollowsTheFileNameOnly) {
  struct Case {
    std::vector<std::string> pathComponents;
    bool streamable;
  };
  const Case cases[] = {
      {{"t", "a.mp4"}, true},          {{"t", "Movie.MKV"}, true},   {{"t", "song.flac"}, true},
      {{"t", "notes.txt"}, false},     {{"t", "mp4"}, false},        {{"t", "clip.mp4.part"}, false},
      {{"show.mp4", "readme"}, false},  // the folder's name does not count
      {{}, false},                     // "file-0"
  };
  for (const auto& c : cases) {
    TorrentFileState file{0, c.pathComponents, 1, 0, FilePriority::normal, 0};
    EXPECT_EQ(file.isStreamableMedia(), c.streamable) << file.relativePath();
  }
}

TEST(TorrentFileState, Json) {
  TorrentFileState file{2, {"t", "f"}, 10, 20, FilePriority::low, 5};
  Json json = file;
  EXPECT_EQ(json, Json::parse(R"({"id":2,"pathComponents":["t","f"],"length":10,"offset":20,"priority":1,"completedBytes":5})"));
  EXPECT_EQ(json.get<TorrentFileState>(), file);
  // Starts from the full object in each round, so exactly one key is missing at a time and a
  // failure names the key that was wrongly treated as optional.
  for (const char* key : {"id", "pathComponents", "length", "offset", "priority", "completedBytes"}) {
    Json missing = json;
    missing.erase(key);
    EXPECT_THROW((void)missing.get<TorrentFileState>(), JSONDecodeError) << key;
  }
  // The range check of the priority also has to hold when it is decoded as part of a file.
  json["priority"] = 4;
  EXPECT_THROW((void)json.get<TorrentFileState>(), JSONDecodeError);
}

// An IPv6 host is put in brackets because its own colons would otherwise run into the one before
// the port. A peer with no flags set shows a middle dot, not an empty string.
TEST(PeerSnapshot, DisplayAddress) {
  PeerSnapshot v6;
  v6.host = "2001:db8::1";
  v6.port = 6881;
  EXPECT_EQ(v6.displayAddress(), "[2001:db8::1]:6881");
  PeerSnapshot v4;
  v4.host = "10.0.0.2";
  v4.port = 51413;
  EXPECT_EQ(v4.displayAddress(), "10.0.0.2:51413");
  EXPECT_EQ(PeerSnapshot().flags, "\u00b7");
}

// Sets just the fields that progress and remaining bytes are computed from. A wanted size of 0
// means no selection, so the total size becomes the target: 100 verified of 1000 gives 0.1.
TorrentSnapshot snapshot(TorrentStatus status, bool hasMetadata, std::int64_t total, std::int64_t wanted,
                         std::int64_t verified) {
  TorrentSnapshot s;
  s.status = status;
  s.hasMetadata = hasMetadata;
  s.totalSizeBytes = total;
  s.wantedSizeBytes = wanted;
  s.verifiedBytes = verified;
  return s;
}

TEST(TorrentSnapshot, ProgressRemainingAndRemainingDownload) {
  using S = TorrentStatus;
  struct Case {
    std::string what;
    TorrentSnapshot s;
    double progress;
    std::int64_t remainingBytes;
    bool isRemainingDownload;
  };
  // Two snapshots alike but for the checking progress. It replaces the byte ratio in progress(),
  // 0.42 instead of 0.1, yet leaves the remaining bytes at 1000 - 100 = 900.
  auto checking = snapshot(S::checking, true, 1000, 0, 100);
  checking.editExtras().checkingProgress = 0.42;
  auto checkingWithout = snapshot(S::checking, true, 1000, 0, 100);
  // With a target of 0 the status decides: seeding reads as 1, paused as 0. Otherwise the wanted
  // size comes before the total, so 100 of 400 is 0.25 with 300 left. Being complete takes a
  // paused torrent off the remaining list, but not a queued or downloading one.
  const Case cases[] = {
      {"magnet without metadata, paused", snapshot(S::paused, false, 0, 0, 0), 0, 0, true},
      {"checking uses its own progress", checking, 0.42, 900, true},
      {"checking without progress", checkingWithout, 0.1, 900, true},
      {"seeding, sizes 0", snapshot(S::seeding, true, 0, 0, 0), 1, 0, false},
      {"paused, sizes 0", snapshot(S::paused, true, 0, 0, 0), 0, 0, true},
      {"wanted target wins", snapshot(S::downloading, true, 1000, 400, 100), 0.25, 300, true},
      {"verified above target", snapshot(S::downloading, true, 1000, 0, 1500), 1, 0, true},
      {"paused and complete", snapshot(S::paused, true, 1000, 0, 1000), 1, 0, false},
      {"error with data missing", snapshot(S::error, true, 1000, 0, 10), 0.01, 990, true},
      {"completed", snapshot(S::completed, true, 1000, 0, 1000), 1, 0, false},
      {"queued", snapshot(S::queued, true, 1000, 0, 1000), 1, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_DOUBLE_EQ(c.s.progress(), c.progress);
    EXPECT_DOUBLE_EQ(c.s.remainingProgress(), 1 - c.progress);
    EXPECT_EQ(c.s.remainingBytes(), c.remainingBytes);
    EXPECT_EQ(c.s.isRemainingDownload(), c.isRemainingDownload);
  }
}

TEST(TorrentSnapshot, RatioPiecesAndFiles) {
  struct Ratio {
    std::int64_t verified, downloaded, uploaded;
    double ratio;
  };
  // The divisor is the larger of verified and downloaded bytes: 300 / max(100, 50) = 3 and 100 /
  // max(50, 200) = 0.5. When both are 0, any upload gives the fixed 99.9 and no upload gives 0,
  // which avoids a division by zero.
  for (auto r : {Ratio{0, 0, 5, 99.9}, Ratio{0, 0, 0, 0}, Ratio{100, 50, 300, 3}, Ratio{50, 200, 100, 0.5}}) {
    TorrentSnapshot s;
    s.verifiedBytes = r.verified;
    s.totalDownloadedBytes = r.downloaded;
    s.totalUploadedBytes = r.uploaded;
    EXPECT_DOUBLE_EQ(s.shareRatio(), r.ratio);
  }
  TorrentSnapshot s;
  s.pieceCount = 10;
  s.completedPieces = 4;
  EXPECT_EQ(s.effectiveTotalPieces(), 10);
  EXPECT_EQ(s.remainingPieces(), 6);
  // Once wanted counts are set they take over from the plain ones. Five completed of three wanted
  // must leave 0 pieces, not -2.
  s.wantedPiecesCount = 3;
  s.completedWantedPieces = 5;
  EXPECT_EQ(s.effectiveCompletedPieces(), 5);
  EXPECT_EQ(s.remainingPieces(), 0);

  // File 0 is complete and file 1 is skipped, so two files are wanted and just file 2 remains.
  s.files = {{0, {"t", "a"}, 10, 0, FilePriority::normal, 10}, {1, {"t", "b"}, 10, 10, FilePriority::skip, 0},
             {2, {"t", "c"}, 10, 20, FilePriority::high, 3}};
  EXPECT_EQ(s.wantedFilesCount(), 2);
  // Stops the test here on a wrong size, because the next line indexes into the result.
  ASSERT_EQ(s.remainingFiles().size(), 1u);
  EXPECT_EQ(s.remainingFiles()[0].id, 2);
}

TEST(TorrentSnapshot, TransferEstimate) {
  struct Case {
    std::int64_t remaining;
    double rate;
    std::optional<double> eta;
  };
  // An estimate needs bytes left and a rate above 128: 1290 bytes at 129 take 10 seconds, at
  // exactly 128 there is none. NaN gives none either. The quotients are exact in binary or come
  // out whole, so plain equality on the optional is enough.
  const Case cases[] = {
      {1290, 129, 10.0},         {1290, 128, std::nullopt}, {1290, 0, std::nullopt},
      {0, 1e6, std::nullopt},    {-5, 1e6, std::nullopt},   {1, 256, 1.0 / 256},
      {1000, std::nan(""), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(transferETASeconds(c.remaining, c.rate), c.eta) << c.remaining << " at " << c.rate;
}

TEST(TorrentSnapshot, MagnetLinkNamesWhatTheSnapshotHolds) {
  const std::string hex = "0123456789abcdef0123456789abcdef01234567";
  struct Case {
    std::string what;
    std::string hash;
    std::string name;
    std::vector<std::string> trackers;
    std::vector<std::string> webSeeds;
    std::vector<DirectPeerEndpoint> peers;
  };
  // The name "a b&c=d" contains the characters that separate query parameters, so it survives
  // parsing only if it was percent-encoded. The last row adds an IPv6 peer, whose colons must not
  // be confused with the port separator.
  const Case cases[] = {
      {"the hash alone", hex, "", {}, {}, {}},
      {"an upper-case hash", "0123456789ABCDEF0123456789ABCDEF01234567", "", {}, {}, {}},
      {"a name to encode", hex, "a b&c=d", {}, {}, {}},
      {"trackers in their order", hex, "x", {"udp://127.0.0.1:2/", "http://127.0.0.1:1/announce"}, {}, {}},
      {"web seeds and named peers", hex, "x", {"http://127.0.0.1:1/a"}, {"http://127.0.0.1:3/seed"},
       {{"127.0.0.1", 7001}, {"::1", 7002}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TorrentSnapshot s;
    s.infoHashHex = c.hash;
    s.name = c.name;
    for (const auto& url : c.trackers) {
      TrackerSnapshot tracker;
      tracker.url = url;
      s.trackers.push_back(tracker);
    }
    // Touches the extras only when a row needs them, so the other rows cover a snapshot on which
    // editExtras() was not called.
    if (!c.webSeeds.empty()) s.editExtras().webSeeds = c.webSeeds;
    if (!c.peers.empty()) s.editExtras().magnetPeers = c.peers;
    const auto link = MagnetURI::parse(s.magnetURI());
    EXPECT_EQ(link.infoHash, InfoHash::fromHex(c.hash));
    EXPECT_EQ(link.displayName.value_or(""), c.name);
    EXPECT_EQ(link.trackers, c.trackers);
    EXPECT_EQ(link.webSeeds, c.webSeeds);
    EXPECT_EQ(link.directPeers, c.peers);
  }
  // No link without a whole hash of hex digits, whatever else the snapshot names.
  for (const std::string& hash : {std::string(), hex.substr(1), hex + "0", std::string(40, 'g')}) {
    // Besides the empty text these are 39 digits, 41 digits and 40 letters that are not hex, so
    // both length and alphabet are tested.
    TorrentSnapshot s;
    s.infoHashHex = hash;
    s.name = "x";
    s.trackers.emplace_back().url = "http://127.0.0.1:1/announce";
    EXPECT_EQ(s.magnetURI(), "") << hash;
  }
}

// Copies must behave as independent values: editing the extras of one may not show through in the
// snapshot it was copied from, in either direction of assignment.
TEST(TorrentSnapshot, SeldomFieldsCopyAndCompareByValue) {
  TorrentSnapshot plain;
  plain.name = "a";
  auto edited = plain;
  edited.editExtras().lastError = "disk full";
  EXPECT_NE(edited, plain);
  EXPECT_FALSE(plain.extras().lastError);  // the copy it came from is untouched

  auto copy = edited;
  EXPECT_EQ(copy, edited);
  copy.editExtras().peers.emplace_back().id = "p";
  EXPECT_NE(copy, edited);
  EXPECT_TRUE(edited.extras().peers.empty());
  EXPECT_EQ(copy.extras().lastError, "disk full");

  // Set and then cleared reads as never set.
  edited.editExtras().lastError.reset();
  EXPECT_EQ(edited, plain);
  auto assigned = plain;
  assigned = copy;
  EXPECT_EQ(assigned, copy);
  // Assigning a snapshot without extras over one that has them must drop the old error and peers.
  assigned = plain;
  EXPECT_EQ(assigned, plain);
  EXPECT_TRUE(assigned.extras().peers.empty());
}

TEST(AddTorrentRequest, TheTorrentDataWinsOverTheMagnetLink) {
  AddTorrentRequest request;
  EXPECT_FALSE(request.torrentData);
  EXPECT_FALSE(request.magnetURI);
  // With neither source set, source() throws instead of picking a default.
  EXPECT_EQ(test::torrentErrorDetail(TorrentError::Kind::invalidMetainfo, [&] { (void)request.source(); }),
            "Provide either .torrent file data or a magnet URI");
  request.magnetURI = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567";
  EXPECT_EQ(request.source(), AddTorrentRequest::Source::magnetURI);
  request.torrentData = Bytes{};  // present, even empty: the engine reads it and reports what is wrong with it
  EXPECT_EQ(request.source(), AddTorrentRequest::Source::torrentData);
}

TEST(OperationReports, EqualityIsFieldByFieldAndOrdered) {
  RSSFeedCheckOutcome a{"1", "A", 1, 0, std::nullopt, 5};
  RSSFeedCheckOutcome b{"2", "B", 0, 0, "Tracker error: 500", 7};
  RSSCheckReport first{2, 1, {}, 0, false, {a, b}, 12};
  RSSCheckReport second = first;
  // Same two outcomes in the other order, so the reports differ: the list is compared as a
  // sequence.
  second.outcomes = {b, a};
  EXPECT_NE(first, second);
  RSSCheckReport blocked{0, 0, {}, 0, true, {}, 0};
  // Naming one field leaves the others at their defaults, which must equal the zeros and empty
  // lists written out above.
  EXPECT_EQ(blocked, (RSSCheckReport{.blockedByVPN = true}));
  EXPECT_EQ(PortMappingProbeResult{}.natPMPAttempted, false);
}

}  // namespace
}  // namespace zarn
