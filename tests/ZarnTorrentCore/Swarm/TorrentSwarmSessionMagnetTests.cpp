// Magnet links: metadata pieces asked of peers, assembled, checked and adopted;
// our own metadata served to others; peers that send bad metadata.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <numeric>
#include <sstream>

#include "ZarnKit/Foundation/FileDescriptor.h"
#include "ZarnTorrentCore/Wire/IncomingPeerListener.h"
#include "tests/ZarnTorrentCore/support/PeerConnectionSupport.h"
#include "tests/ZarnTorrentCore/support/SwarmSessionFixtures.h"
#include "tests/ZarnTorrentCore/support/TrackerFixtures.h"

namespace zarn {

// Drives swarm sessions through the life of a magnet link, first by calling their peer-facing
// methods directly, then against real peer processes. The probe reads private state on the
// session's strand, and the fixtures build a session with an info hash but no metadata. Peers
// offer a size, the session answers with the pieces it wants, and delivered pieces fill an
// assembler until the dictionary is complete and its hash can be checked. A match turns the
// session into an ordinary download; a failure brings either a dropped peer or a round supplied by
// one peer.
struct TorrentSwarmSessionMagnetProbe {
  template <typename T, typename F>
  static T read(TorrentSwarmSession& s, F body) {
    // The body runs on the session's strand and its result comes back by value, so a test never
    // touches session state from its own thread while a handler may be changing it.
    return test::runAwaitable(s.onStrand([&s, body]() -> Task<T> { co_return body(s); }));
  }
  static MetadataAssembler assembler(TorrentSwarmSession& s) {
    // This is a copy taken at one moment. Pieces delivered later do not show in it, so tests read
    // the assembler again after each step they check.
    return read<MetadataAssembler>(s, [](TorrentSwarmSession& t) { return t.metadataExchange().assembler(); });
  }
  static std::set<std::string> droppedPeers(TorrentSwarmSession& s) {
    return read<std::set<std::string>>(s, [](TorrentSwarmSession& t) { return t.metadataExchange().droppedPeers(); });
  }
  static bool singleSource(TorrentSwarmSession& s) {
    return read<bool>(s, [](TorrentSwarmSession& t) { return t.metadataExchange().isSingleSource(); });
  }
  static std::string magnetURI(TorrentSwarmSession& s) {
    return read<std::string>(s, [](TorrentSwarmSession& t) { return t.resolvedMagnetURI(); });
  }
  static void appendTracker(TorrentSwarmSession& s, std::string url) {
    // The helper hands back a T, so a body that only changes state returns a dummy true. The URL
    // is captured by value because the body runs inside a coroutine on the strand.
    read<bool>(s, [url](TorrentSwarmSession& t) {
      TrackerState tracker;
      tracker.url = url;
      tracker.tier = 9;
      t.trackers_.push_back(tracker);
      return true;
    });
  }
  // Lets a peer whose link just ended be dialled again at once.
  static void forgetCooldowns(TorrentSwarmSession& s) {
    read<bool>(s, [](TorrentSwarmSession& t) {
      t.links().cooldownUntil.clear();
      return true;
    });
  }
  static std::size_t activeLinks(TorrentSwarmSession& s) {
    return read<std::size_t>(s, [](TorrentSwarmSession& t) { return t.activePeers().size(); });
  }
  static std::shared_ptr<const TorrentMetainfo> metainfo(TorrentSwarmSession& s) {
    // Null until the metadata has been adopted, which is how the live tests tell a resolved
    // session from one still fetching.
    return read<std::shared_ptr<const TorrentMetainfo>>(s, [](TorrentSwarmSession& t) { return t.metainfo_; });
  }
};

namespace swarmtest {
namespace {

using MagnetProbe = TorrentSwarmSessionMagnetProbe;
constexpr std::int64_t kPiece = MetadataAssembler::pieceSize;

// What the engine hears of a resolved magnet.
struct ResolvedRecorder {
  // Held through a shared pointer, so a callback already installed in a session keeps writing to
  // its own State even after the recorder is assigned a fresh one.
  struct State {
    int calls = 0;
    std::string infoHashHex;
    Bytes torrentFile;
  };
  std::shared_ptr<State> state = std::make_shared<State>();
  void install(TorrentSessionCallbacks& callbacks) const {
    // Captures the pointer to the state and not the recorder itself, so the recorder may be
    // replaced or destroyed while a session still holds the callback. Counting calls lets tests
    // show that a magnet resolves once and not again.
    callbacks.onMetadataResolved = [s = state](std::string hex, Bytes torrent) -> Task<void> {
      ++s->calls;
      s->infoHashHex = std::move(hex);
      s->torrentFile = std::move(torrent);
      co_return;
    };
  }
};

// A torrent whose info dictionary spans several metadata pieces while its data stays small.
// With `emptyFiles`, two zero-length files ride along, one among the others.
test::SampleTorrent manyFileSample(std::uint32_t seed = 3, bool emptyFiles = false) {
  std::vector<test::FileSpec> files;
  // The names do the work here: each is 67 characters, so 420 of them come to 28,140 bytes before
  // any other part of the dictionary, already more than one metadata piece. The buffer holds the
  // 67 characters and the terminator with room to spare.
  for (int i = 0; i < 420; ++i) {
    char name[96];
    std::snprintf(name, sizeof name, "a-file-with-a-rather-long-name-so-the-info-dictionary-grows-%03d.bin", i);
    // Lengths run from 97 to 109 bytes, so all 420 files together hold only 43,242 bytes and a
    // live download stays short.
    files.push_back({{"folder", name}, 97 + i % 13});
    // Lands between files 200 and 201, and in a deeper folder of its own, so an empty file is met
    // in the middle of the list as well as at its end.
    if (emptyFiles && i == 200) files.push_back({{"folder", "nested", "empty.txt"}, 0});
  }
  if (emptyFiles) files.push_back({{"last-empty"}, 0});
  return test::makeSampleTorrent("many files", files, 16384, true, seed);
}

// Cuts the dictionary as peers would send it: full pieces, then whatever is left. 40,000 bytes
// give 16,384, 16,384 and 7,232; a size that divides evenly ends in a full piece, and empty input
// gives no pieces at all.
std::vector<Bytes> splitMetadata(const Bytes& raw) {
  std::vector<Bytes> pieces;
  for (std::size_t off = 0; off < raw.size(); off += kPiece) {
    pieces.emplace_back(raw.begin() + static_cast<std::ptrdiff_t>(off),
                        raw.begin() + static_cast<std::ptrdiff_t>(std::min(raw.size(), off + kPiece)));
  }
  return pieces;
}

// The piece numbers 0 to n-1, which is what an offer returns when nothing is held yet: range(3) is
// {0, 1, 2}.
std::vector<std::int64_t> range(std::int64_t n) {
  std::vector<std::int64_t> v(static_cast<std::size_t>(n));
  std::iota(v.begin(), v.end(), 0);
  return v;
}

Bytes garbled(Bytes bytes) {
  // XOR with a nonzero constant changes every byte but keeps the length, so a garbled piece passes
  // the length rules and is only found out when the whole dictionary is hashed.
  for (auto& b : bytes) b ^= 0x5a;
  return bytes;
}

// A many-file torrent's metadata, cut into its pieces.
struct MetadataFixture {
  // The order of these members matters: each is initialised from the ones above it, raw from
  // sample, size and pieces from raw, and count from pieces. Moving one up would make it read a
  // member that is not yet built.
  test::SampleTorrent sample = manyFileSample();
  Bytes raw = sample.metainfo->rawInfoData;
  std::int64_t size = static_cast<std::int64_t>(raw.size());
  std::vector<Bytes> pieces = splitMetadata(raw);
  std::int64_t count = static_cast<std::int64_t>(pieces.size());
  [[nodiscard]] const Bytes& piece(std::int64_t i) const { return pieces[static_cast<std::size_t>(i)]; }
};

// Plays the peers by hand: offer and deliver call the same session methods for any peer name, with
// no socket involved, so a test fixes exactly who sends which piece and in what order.
class MagnetSessionTest : public SwarmSessionTest {
 protected:
  // A magnet link for `info`: its hash and nothing else, waiting for metadata.
  std::shared_ptr<TorrentSwarmSession> makeMagnet(const TorrentMetainfo& info,
                                                  std::function<void(TorrentSwarmSession::Arguments&)> adjust = {}) {
    auto a = arguments();
    a.infoHash = info.infoHash;
    a.saveDirectory = dir_.path() / "download";
    // The recorder goes in before adjust runs, so a test can still replace other callbacks or
    // settings without having to install it itself.
    resolved_.install(a.callbacks);
    if (adjust) adjust(a);
    auto session = make(std::move(a));
    // The status is set directly and start() is not called, so the session dials nobody and hears
    // only what the test feeds it. Tests that need another status set it after this.
    Probe::setStatus(*session, TorrentStatus::fetchingMetadata);
    return session;
  }
  std::vector<std::int64_t> offer(TorrentSwarmSession& s, const std::string& peer, std::int64_t size) {
    // Returns the pieces the session wants from this peer now. An empty list means the peer is to
    // be asked for nothing, whether because its size is invalid, it was dropped, another peer is
    // the source, or the metadata is already there.
    return runAwaitable(s.peerDidOfferMetadata(peer, size));
  }
  void deliver(TorrentSwarmSession& s, const std::string& peer, std::int64_t piece, std::int64_t size, Bytes data) {
    runAwaitable(s.peerDidDeliverMetadataPiece(peer, piece, size, std::move(data)));
  }
  // `first` sends piece 0 and `rest` the others, one of them garbled: the dictionary fails.
  void mixedFailure(TorrentSwarmSession& s, const MetadataFixture& m, const std::string& first, const std::string& rest,
                    bool garbleFirst) {
    // Piece 0 alone cannot complete the set, so the hash check comes with the last piece from
    // `rest`. By then both peers have contributed, and the session cannot tell whose bytes were
    // wrong.
    deliver(s, first, 0, m.size, garbleFirst ? garbled(m.piece(0)) : m.piece(0));
    for (std::int64_t i = 1; i < m.count; ++i) deliver(s, rest, i, m.size, garbleFirst ? m.piece(i) : garbled(m.piece(i)));
  }
  void deliverAll(TorrentSwarmSession& s, const std::string& peer, const Bytes& raw) {
    const auto pieces = splitMetadata(raw);
    // Pieces go in ascending order and each claims the full size of `raw`, so no earlier offer is
    // needed: the first piece gives the assembler its size, and the last one triggers the hash
    // check.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      deliver(s, peer, static_cast<std::int64_t>(i), static_cast<std::int64_t>(raw.size()), pieces[i]);
    }
  }

  ResolvedRecorder resolved_;
};

// MARK: - Assembler

struct InsertStep {
  std::int64_t piece;
  std::int64_t totalSize;
  std::int64_t length;
  // True when this very insert completes the set and hands back the whole dictionary, not merely
  // when the piece is accepted.
  bool assembles;
};

// The steps feed one assembler in turn; totalSize and missing describe it after the last step. For
// the 16 MiB case missing is left empty here and only the number of missing pieces is checked.
struct AssemblerCase {
  const char* name;
  std::vector<InsertStep> steps;
  std::int64_t totalSize;
  std::vector<std::int64_t> missing;
};

TEST(MagnetAssemblerRules, PiecesMustFitTheFirstAcceptedSizeExactly) {
  // For 40,000 bytes pieces 0 and 1 must hold exactly 16,384 bytes and piece 2 exactly 7,232. The
  // first valid size stays in force whatever later senders claim: with a claim of 50,000, piece 2
  // would be a full one, yet 16,384 bytes are refused and 7,232 accepted. A differing claim alone
  // does not cause a piece to be refused.
  const std::vector<AssemblerCase> cases = {
      {"three pieces in any order", {{2, 40000, 7232, false}, {0, 40000, 16384, false}, {1, 40000, 16384, true}}, 40000, {}},
      {"a short middle piece is dropped",
       {{0, 40000, 16384, false}, {1, 40000, 16383, false}, {2, 40000, 7232, false}},
       40000,
       {1}},
      {"a long last piece is dropped", {{2, 40000, 7233, false}, {2, 40000, 16384, false}}, 40000, {0, 1, 2}},
      {"a piece may be replaced by a later copy", {{0, 20000, 16384, false}, {0, 20000, 16384, false}}, 20000, {1}},
      {"sizes outside 1 byte to 16 MiB are not accepted",
       {{0, 0, 1, false}, {0, 16'777'217, 16384, false}, {0, -1, 1, false}},
       0,
       {}},
      {"the first valid size wins",
       {{0, 40000, 16384, false}, {1, 50000, 16384, false}, {2, 50000, 7232, true}},
       40000,
       {}},
      {"the last piece follows the first size, not the sender's",
       {{0, 40000, 16384, false}, {1, 40000, 16384, false}, {2, 50000, 16384, false}},
       40000,
       {2}},
      {"pieces outside the range are dropped", {{3, 40000, 16384, false}, {-1, 40000, 16384, false}}, 40000, {0, 1, 2}},
      {"a size of exactly 16 MiB is accepted", {{1023, 16'777'216, 16384, false}}, 16'777'216, {}},
      {"a one-byte dictionary", {{0, 1, 1, true}}, 1, {}},
      {"a dictionary of exactly one full piece", {{0, 16384, 16384, true}}, 16384, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MetadataAssembler assembler;
    for (const auto& step : c.steps) {
      // The index is masked to one byte so that out-of-range cases such as piece -1 still give a
      // valid fill value. Only the length matters to these rules.
      Bytes data(static_cast<std::size_t>(step.length), static_cast<std::uint8_t>(step.piece & 0xff));
      auto result = assembler.insert(step.piece, step.totalSize, data);
      EXPECT_EQ(result.has_value(), step.assembles) << "piece " << step.piece;
      if (result) {
        // A finished dictionary is exactly as long as the accepted size, also when the piece that
        // completed it claimed a different one.
        EXPECT_EQ(static_cast<std::int64_t>(result->size()), assembler.totalSize);
      }
    }
    // A total size of 0 means no size has been accepted yet. The list of missing pieces is then
    // empty too, so an empty list alone does not mean the dictionary is complete.
    EXPECT_EQ(assembler.totalSize, c.totalSize);
    auto missing = assembler.missingPieces();
    // 16,777,216 bytes make 1,024 pieces of 16,384. Only the last, number 1023, was inserted, so
    // 1,023 remain; counting them spares the table a list that long.
    if (c.totalSize == 16'777'216) {
      EXPECT_EQ(missing.size(), 1023u);
    } else {
      EXPECT_EQ(missing, c.missing);
    }
  }
}

TEST(MagnetAssemblerRules, JoinsPiecesInOrder) {
  MetadataAssembler assembler;
  Bytes raw(40000);
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 13);
  auto pieces = splitMetadata(raw);
  // Pieces arrive last to first. The first two inserts return nothing, and piece 0 closes the gap
  // and yields the joined bytes.
  EXPECT_FALSE(assembler.insert(2, 40000, pieces[2]));
  EXPECT_FALSE(assembler.insert(1, 40000, pieces[1]));
  EXPECT_EQ(assembler.insert(0, 40000, pieces[0]), raw);
}

// MARK: - Offers and pieces

TEST_F(MagnetSessionTest, MagnetOffersFollowTheFirstValidSize) {
  struct Case {
    std::int64_t size;
    std::size_t pieces;
  };
  // Each size gets a session of its own, because the first valid size sticks and would decide the
  // answers for all later cases. Sizes of zero, below zero or one byte over 16 MiB ask for
  // nothing, while exactly 16 MiB asks for all 1,024 pieces.
  for (auto c : std::vector<Case>{{40000, 3}, {0, 0}, {16'777'217, 0}, {-3, 0}, {16'777'216, 1024}, {1, 1}}) {
    SCOPED_TRACE(c.size);
    auto session = makeMagnet(*sample());
    EXPECT_EQ(offer(*session, "A", c.size).size(), c.pieces);
  }
  auto session = makeMagnet(*sample());
  EXPECT_EQ(offer(*session, "A", 40000), (std::vector<std::int64_t>{0, 1, 2}));
  // With piece 1 held, the next peer is asked only for 0 and 2. Its own size of 50,000 would make
  // four pieces, but the list still follows the 40,000 accepted first.
  deliver(*session, "A", 1, 40000, Bytes(16384, 1));
  // A later, different size changes nothing.
  EXPECT_EQ(offer(*session, "B", 50000), (std::vector<std::int64_t>{0, 2}));
  EXPECT_EQ(MagnetProbe::assembler(*session).totalSize, 40000);
}

TEST_F(MagnetSessionTest, MagnetSessionWithMetadataAsksNothingAndIgnoresPieces) {
  auto a = arguments();
  // Given the metainfo from the start, the session has nothing to fetch. The assembler must stay
  // unsized, so a delivered piece may not even set its total size.
  a.metainfo = sample();
  a.infoHash = a.metainfo->infoHash;
  auto session = make(std::move(a));
  EXPECT_TRUE(offer(*session, "A", 40000).empty());
  deliver(*session, "A", 0, 40000, Bytes(16384, 1));
  EXPECT_EQ(MagnetProbe::assembler(*session).totalSize, 0);
  EXPECT_TRUE(MagnetProbe::assembler(*session).pieces.empty());
}

TEST_F(MagnetSessionTest, MagnetResolvesFromDeliveredPiecesAndBecomesADownload) {
  auto sample = manyFileSample();
  const auto& raw = sample.metainfo->rawInfoData;
  // With a single piece the garbled copy sent first would already be the whole dictionary and
  // would be hashed at once, and the replacement below would never be tried.
  ASSERT_GE(raw.size(), 2 * kPiece) << "the dictionary should span several pieces";
  auto pieces = splitMetadata(raw);
  const auto size = static_cast<std::int64_t>(raw.size());
  // The tracker is known only from the link, not from the info dictionary. It has to turn up again
  // in the torrent file handed to the callback.
  auto session = makeMagnet(*sample.metainfo, [](auto& a) { a.initialTrackers = {{"http://127.0.0.1:1/announce"}}; });
  const auto before = MagnetProbe::magnetURI(*session);
  EXPECT_NE(before.find("dn=magnet"), std::string::npos) << before;

  EXPECT_EQ(offer(*session, "A", size), range(static_cast<std::int64_t>(pieces.size())));
  // A bad copy of the last piece is replaced by a good one; nothing assembles early.
  deliver(*session, "A", static_cast<std::int64_t>(pieces.size()) - 1, size, garbled(pieces.back()));
  // Replacing the piece is what saves the round: had the first copy been kept, the finished
  // dictionary would fail its hash. The total stays incomplete here because the other pieces are
  // still missing.
  deliver(*session, "A", static_cast<std::int64_t>(pieces.size()) - 1, size, pieces.back());
  // Stops one short because the last piece is already held. The check inside runs before each
  // delivery, so only the final one may resolve the magnet.
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    EXPECT_EQ(resolved_.state->calls, 0);
    deliver(*session, "B", static_cast<std::int64_t>(i), size, pieces[i]);
  }

  ASSERT_EQ(resolved_.state->calls, 1);
  EXPECT_EQ(resolved_.state->infoHashHex, sample.metainfo->infoHash.hexString());
  auto torrent = TorrentMetainfo::parse(resolved_.state->torrentFile);
  // The raw bytes must come through unchanged, since the info hash is taken over exactly these
  // bytes and any re-encoding that altered them would name a different torrent.
  EXPECT_EQ(torrent.rawInfoData, raw);
  EXPECT_EQ(torrent.trackerTiers, (std::vector<std::vector<std::string>>{{"http://127.0.0.1:1/announce"}}));
  EXPECT_EQ(runAwaitable(session->currentStatus()), TorrentStatus::downloading);
  auto snap = runAwaitable(session->snapshot(0));
  EXPECT_TRUE(snap.hasMetadata);
  EXPECT_EQ(snap.name, "many files");
  EXPECT_EQ(snap.pieceCount, sample.metainfo->pieceCount());
  // The name changed, and the link with it.
  EXPECT_NE(snap.magnetURI(), before);
  EXPECT_NE(snap.magnetURI().find("dn=many"), std::string::npos) << snap.magnetURI();
  EXPECT_EQ(MagnetProbe::magnetURI(*session), snap.magnetURI());
  EXPECT_TRUE(Probe::pieceManager(*session));
  // Once resolved, the session treats offers and pieces like one that had its metadata from the
  // start: nothing is asked, and a late piece does not fire the callback a second time.
  EXPECT_TRUE(offer(*session, "C", size).empty());
  deliver(*session, "C", 0, size, pieces[0]);
  EXPECT_EQ(resolved_.state->calls, 1);
  // Resolving the metadata is not completing the download: no file data has arrived, so the
  // completion hook stays silent.
  EXPECT_EQ(counter_.completed->load(), 0);
}

TEST_F(MagnetSessionTest, MagnetMetadataOfOnePeerThatFailsTheHashDropsItForGood) {
  auto sample = manyFileSample();
  const auto raw = sample.metainfo->rawInfoData;
  const auto size = static_cast<std::int64_t>(raw.size());
  const auto count = static_cast<std::int64_t>(splitMetadata(raw).size());
  const std::string bad = "127.0.0.9:7001";
  // Naming the peer in the link puts it among the known peers, so that its removal from there can
  // be checked. The key is the address and port joined by a colon.
  auto session = makeMagnet(*sample.metainfo, [&](auto& a) { a.initialDirectPeers = {{"127.0.0.9", 7001}}; });
  EXPECT_EQ(offer(*session, bad, size), range(count));
  auto wrong = raw;
  // One flipped bit leaves every piece at its right length, so all of them are accepted and only
  // the hash of the whole fails. Since one peer sent everything, the blame is certain.
  wrong[10] ^= 1;
  deliverAll(*session, bad, wrong);

  EXPECT_EQ(resolved_.state->calls, 0);
  EXPECT_EQ(MagnetProbe::droppedPeers(*session), std::set<std::string>{bad});
  EXPECT_FALSE(Probe::knownPeers(*session).contains(bad));
  // The failed pieces are thrown away and the size with them, so the next peer's offer sizes the
  // assembler afresh.
  EXPECT_EQ(MagnetProbe::assembler(*session).totalSize, 0);
  // Never asked again, and what it sends is ignored; others start over.
  EXPECT_TRUE(offer(*session, bad, size).empty());
  // These are the correct bytes, and they still must not resolve anything: a dropped peer is
  // ignored whatever it sends.
  deliverAll(*session, bad, raw);
  EXPECT_EQ(resolved_.state->calls, 0);
  EXPECT_EQ(offer(*session, "good", size), range(count));
  deliverAll(*session, "good", raw);
  EXPECT_EQ(resolved_.state->calls, 1);
}

TEST_F(MagnetSessionTest, MagnetMixedFailureTakesTheNextRoundFromOnePeerAtATime) {
  const MetadataFixture m;
  // The names are references into `m`. The tuple made by std::tie is a temporary, but binding it
  // to a const reference keeps it alive for the rest of the test.
  const auto& [raw, size, count] = std::tie(m.raw, m.size, m.count);
  auto session = makeMagnet(*m.sample.metainfo);
  Probe::addActivePeer(*session, "honest", "127.0.0.3");
  Probe::addActivePeer(*session, "liar", "127.0.0.4");
  offer(*session, "honest", size);
  offer(*session, "liar", size);
  // The honest peer sends a good piece 0 and the liar garbles the rest, so the dictionary fails
  // with two contributors.
  mixedFailure(*session, m, "honest", "liar", false);

  // Who lied is unknown: nobody is dropped, and one peer supplies the next round.
  EXPECT_TRUE(MagnetProbe::droppedPeers(*session).empty());
  EXPECT_TRUE(MagnetProbe::singleSource(*session));
  // The first peer to offer after the failure becomes the source and is asked for the whole range,
  // since nothing from the mixed round is kept. Here that is the liar, which shows that the choice
  // does not depend on who was right.
  EXPECT_EQ(offer(*session, "liar", size), range(count));
  EXPECT_TRUE(offer(*session, "honest", size).empty());
  deliver(*session, "honest", 0, size, m.piece(0));  // not the source: ignored
  EXPECT_TRUE(MagnetProbe::assembler(*session).pieces.empty());
  // Now every piece comes from the liar, so the failure can be pinned on it, which the mixed round
  // did not allow.
  deliverAll(*session, "liar", garbled(raw));
  EXPECT_EQ(MagnetProbe::droppedPeers(*session), std::set<std::string>{"liar"});

  // The honest peer was turned away while the liar was the source, but not blamed, so its next
  // offer is answered in full.
  EXPECT_EQ(offer(*session, "honest", size), range(count));
  deliverAll(*session, "honest", raw);
  EXPECT_EQ(resolved_.state->calls, 1);
}

TEST_F(MagnetSessionTest, MagnetSourceThatStallsOrLeavesGivesWay) {
  const MetadataFixture m;
  const auto& [raw, size, count] = std::tie(m.raw, m.size, m.count);
  const auto& pieces = m.pieces;
  auto session = makeMagnet(*m.sample.metainfo);
  // Here the first sender is the one that garbles and the other is right, the reverse of the
  // previous test. Either way the session must go over to a single source.
  mixedFailure(*session, m, "one", "two", true);
  ASSERT_TRUE(MagnetProbe::singleSource(*session));

  // "slow" becomes the source, delivers one piece and then nothing.
  Probe::addActivePeer(*session, "slow", "127.0.0.5");
  Probe::addActivePeer(*session, "next", "127.0.0.6");
  EXPECT_EQ(offer(*session, "slow", size), range(count));
  deliver(*session, "slow", 0, size, pieces[0]);
  // The source has now been silent for one second less than the limit, so another peer's offer
  // still gets nothing.
  clock_->advance(TorrentSwarmSession::metadataSourceStall - std::chrono::seconds(1));
  EXPECT_TRUE(offer(*session, "next", size).empty());
  // This brings the silence to exactly the limit, which is already enough for the source to be
  // replaced.
  clock_->advance(std::chrono::seconds(1));
  EXPECT_EQ(offer(*session, "next", size), range(count));
  // Keeping piece 0 from the old source would mix two senders again, and a failure could then not
  // be blamed on one. The new source therefore supplies everything.
  EXPECT_TRUE(MagnetProbe::assembler(*session).pieces.empty()) << "the stalled source's pieces are dropped";
  // Roles have changed: the former source now waits like any other peer. It is not dropped,
  // because stalling proves nothing about its data, and it can become the source again below.
  EXPECT_TRUE(offer(*session, "slow", size).empty());
  EXPECT_TRUE(MagnetProbe::droppedPeers(*session).empty());

  // A source whose link ended gives way at once.
  deliver(*session, "next", 0, size, pieces[0]);
  // The clock is not moved here. The end of the link frees the place by itself, without waiting
  // for the stall limit.
  runAwaitable(session->peerDidDisconnect("next"));
  EXPECT_EQ(offer(*session, "slow", size), range(count));
  deliverAll(*session, "slow", raw);
  EXPECT_EQ(resolved_.state->calls, 1);
}

TEST_F(MagnetSessionTest, MagnetPiecesOfTheWrongLength) {
  auto sample = manyFileSample();
  const auto raw = sample.metainfo->rawInfoData;
  const auto size = static_cast<std::int64_t>(raw.size());
  auto pieces = splitMetadata(raw);
  struct Case {
    const char* name;
    std::int64_t sizerSize;     // offered by "sizer"; 0: nobody offers first
    std::int64_t senderSize;    // the total size the bad piece claims
    std::int64_t lengthChange;  // added to the right length of piece 0
    bool sizerSends;            // the bad piece comes from the sizer itself
    bool dropped;
  };
  // A peer that claims the accepted size but sends a length that size rules out contradicts itself
  // and is dropped. One that claims another size may be honest, with the first size being the
  // wrong one, so it is kept and the session goes over to a single source.
  const std::vector<Case> cases = {
      {"the sizer contradicts itself", size, size, 1, true, true},
      {"the first piece sizes and contradicts itself", 0, size, -1, true, true},
      {"a sender that agrees on the size", size, size, 5, false, true},
      {"a sender that disagrees on the size", size, size + 20000, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = makeMagnet(*sample.metainfo);
    // With no earlier offer, the bad piece itself brings the size, and its own length is then
    // measured against it: 16,383 bytes where piece 0 must have 16,384.
    if (c.sizerSize) offer(*session, "sizer", c.sizerSize);
    const std::string sender = c.sizerSends ? "sizer" : "other";
    // A disagreeing sender's last piece is as long as its own size makes it.
    const auto piece = c.senderSize == size ? 0 : static_cast<std::int64_t>(pieces.size()) - 1;
    auto data = pieces[static_cast<std::size_t>(piece)];
    // The claimed size is 20,000 bytes larger, more than one full piece, so by the sender's own
    // count this piece is not the last and holds 16,384 bytes. It is right by its own size and
    // wrong only by the accepted one.
    if (c.senderSize != size) data.resize(static_cast<std::size_t>(std::min<std::int64_t>(kPiece, c.senderSize - piece * kPiece)));
    data.resize(static_cast<std::size_t>(static_cast<std::int64_t>(data.size()) + c.lengthChange));
    deliver(*session, sender, piece, c.senderSize, data);
    EXPECT_TRUE(MagnetProbe::assembler(*session).pieces.empty());
    EXPECT_EQ(MagnetProbe::droppedPeers(*session).contains(sender), c.dropped);
    // The two outcomes exclude each other in these cases: either the sender is to blame and goes,
    // or blame is open and one peer at a time supplies the metadata.
    EXPECT_EQ(MagnetProbe::singleSource(*session), !c.dropped);
  }
}

TEST_F(MagnetSessionTest, MagnetLinkFollowsItsTrackers) {
  const std::vector<DirectPeerEndpoint> peers = {{"127.0.0.1", 7001}, {"::1", 7002}};
  auto session = makeMagnet(*sample(), [&](auto& a) {
    a.webSeeds = {"http://127.0.0.1:1/seed"};
    a.initialDirectPeers = peers;
  });
  const auto first = MagnetProbe::magnetURI(*session);
  // The peers the link named stay in it: a magnet saved and restored still dials them.
  EXPECT_EQ(MagnetURI::parse(first).directPeers, peers) << first;
  // Reading the link twice with nothing changed between must give the same text.
  EXPECT_EQ(MagnetProbe::magnetURI(*session), first);
  EXPECT_NE(first.find("ws="), std::string::npos) << first;
  // The tracker goes straight into the session's list after the link has already been read, so the
  // next read has to follow the list as it stands now and not repeat the earlier text.
  MagnetProbe::appendTracker(*session, "http://127.0.0.1:2/announce");
  const auto second = MagnetProbe::magnetURI(*session);
  EXPECT_NE(second, first);
  EXPECT_NE(second.find("tr="), std::string::npos) << second;
  // The snapshot and the saved record must carry the same link as the session, or a restored
  // magnet would lose the added tracker.
  EXPECT_EQ(runAwaitable(session->snapshot(0)).magnetURI(), second);
  EXPECT_EQ(runAwaitable(session->persistedRecord()).magnetURI, second);
  EXPECT_EQ(MagnetURI::parse(second).directPeers, peers) << second;
}

// MARK: - Adoption

// Every start asks the peers the link names again, also one whose last link just
// ended (on the manual clock its cool-down never runs out by itself).
TEST_F(MagnetSessionTest, EveryStartDialsThePeersTheLinkNames) {
  // A loopback listener that takes each dial and ends it at once.
  FileDescriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  // The port stays zero, so the system picks a free one when the socket is bound; getsockname then
  // writes it back into the same structure for the link to use.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 16), 0);
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  int dials = 0;
  auto takeDials = [&] {
    // The listener does not block, so accept4 returns -1 as soon as no dial is waiting and the
    // loop ends. Each accepted link is closed at once, which the session sees as a link that
    // ended.
    for (int fd; (fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
      ::close(fd);
      ++dials;
    }
    return dials;
  };
  MetadataFixture m;
  auto session = makeMagnet(*m.sample.metainfo, [&](auto& a) {
    a.initialDirectPeers = {{"127.0.0.1", ntohs(address.sin_port)}};
  });
  // Dials are counted over all rounds, so after the nth start at least n must have come in. Rounds
  // two and three start just after a link to the same peer ended.
  for (int start = 1; start <= 3; ++start) {
    SCOPED_TRACE(start);
    runAwaitable(session->start());
    ASSERT_TRUE(pumpUntil([&] { return takeDials() >= start; })) << "the named peer was not dialled";
    // The ended link is taken in (the peer held off) before the pause.
    ASSERT_TRUE(pumpUntil([&] { return MagnetProbe::activeLinks(*session) == 0; }));
    runAwaitable(session->pause(false));
  }
}

TEST_F(MagnetSessionTest, MagnetWithItsDataAlreadyWantedOrNotGoesStraightToSeeding) {
  struct Case {
    const char* name;
    bool filesOnDisk;
    bool skipAll;
    TorrentStatus expected;
  };
  const std::vector<Case> cases = {
      {"every file on disk", true, false, TorrentStatus::seeding},
      {"every file skipped", false, true, TorrentStatus::seeding},
      {"nothing on disk", false, false, TorrentStatus::downloading},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The two files hold 70,005 bytes together. The sample is made again for each case, while the
    // folder and the counter are new, so no case sees files or completions of another.
    auto sample = test::makeSampleTorrent("ondisk", {{{"a.bin"}, 70000}, {{"b.bin"}, 5}}, 16384, true, 9);
    test::TempDir dir;
    if (c.filesOnDisk) test::writeSampleFiles(sample, dir.path());
    Counter counter;
    // Replaces only the completion hook and the save folder; the recorder for resolved metadata
    // installed by makeMagnet stays.
    auto session = makeMagnet(*sample.metainfo, [&](auto& a) {
      a.saveDirectory = dir.path();
      a.callbacks.onCompleted = counter.callbacks().onCompleted;
      // Priorities are given by file index before the session knows which files there are. They
      // have to be kept and applied once the metadata arrives.
      if (c.skipAll) a.filePriorities = {{0, FilePriority::skip}, {1, FilePriority::skip}};
    });
    deliverAll(*session, "A", sample.metainfo->rawInfoData);
    EXPECT_EQ(runAwaitable(session->currentStatus()), c.expected);
    // Going straight to seeding counts as a completion, also when every file is skipped and
    // nothing was wanted. The hook runs once and the snapshot has a completion time; a session
    // left downloading has neither.
    EXPECT_EQ(counter.completed->load(), c.expected == TorrentStatus::seeding ? 1 : 0);
    auto snap = runAwaitable(session->snapshot(0));
    EXPECT_EQ(snap.completedAt.has_value(), c.expected == TorrentStatus::seeding);
    if (c.filesOnDisk) {
      EXPECT_EQ(snap.verifiedBytes, sample.metainfo->totalLength);
    }
    // The priorities chosen before the metadata hold.
    if (c.skipAll) {
      EXPECT_EQ(snap.wantedSizeBytes, 0);
    }
  }
}

// Paused while its metadata was adopted, with everything on disk: nothing is
// reported then; the completion is announced and reported once, when it first seeds.
TEST_F(MagnetSessionTest, MagnetCompleteOnDiskWhilePausedReportsCompletionWhenItFirstSeeds) {
  auto sample = test::makeSampleTorrent("ondisk", {{{"a.bin"}, 70000}, {{"b.bin"}, 5}}, 16384, true, 9);
  test::TempDir dir;
  test::writeSampleFiles(sample, dir.path());
  test::ScriptedHTTPTracker tracker;
  tracker.script({{200, test::ScriptedHTTPTracker::peersReply(900, {})}});
  Counter counter;
  auto session = makeMagnet(*sample.metainfo, [&](auto& a) {
    a.saveDirectory = dir.path();
    a.callbacks.onCompleted = counter.callbacks().onCompleted;
    a.initialTrackers = {{tracker.announceURL()}};
  });
  // Overrides the fetching status set by makeMagnet, so the metadata is adopted while the session
  // is paused and must leave it paused.
  Probe::setStatus(*session, TorrentStatus::paused);
  deliverAll(*session, "A", sample.metainfo->rawInfoData);
  EXPECT_EQ(runAwaitable(session->currentStatus()), TorrentStatus::paused);
  EXPECT_EQ(counter.completed->load(), 0);
  // Counts the tracker requests that carry the completed event, so announces of other kinds do not
  // disturb the result.
  auto completedAnnounces = [&] {
    int n = 0;
    for (const auto& line : tracker.requests()) n += line.find("event=completed") != std::string::npos;
    return n;
  };
  EXPECT_EQ(completedAnnounces(), 0);

  runAwaitable(session->start());
  EXPECT_EQ(runAwaitable(session->currentStatus()), TorrentStatus::seeding);
  // The status is seeding before the hook and the announce have necessarily run, so both are
  // waited for and not read at once.
  EXPECT_TRUE(pumpUntil([&] { return counter.completed->load() == 1; }));
  EXPECT_TRUE(pumpUntil([&] { return completedAnnounces() == 1; }));
  // Once only.
  runAwaitable(session->pause(false));
  runAwaitable(session->start());
  // The condition is never true, so this simply lets the session run for 300 ms. A second report
  // after the restart would show up in that time.
  pumpUntil([] { return false; }, 300ms);
  EXPECT_EQ(counter.completed->load(), 1);
  EXPECT_EQ(completedAnnounces(), 1);
  runAwaitable(session->pause(false));
}

// MARK: - Serving

TEST_F(MagnetSessionTest, MagnetServesSlicesOfItsMetadata) {
  auto sample = manyFileSample();
  const auto& raw = sample.metainfo->rawInfoData;
  const auto size = static_cast<std::int64_t>(raw.size());
  // The index of the last piece. Taking one off first matters when the size divides evenly: 16,384
  // bytes give 0, where a plain division would give 1, a piece that does not exist.
  const auto last = (size - 1) / kPiece;
  auto a = arguments();
  a.metainfo = sample.metainfo;
  a.infoHash = sample.metainfo->infoHash;
  auto session = make(std::move(a));
  struct Case {
    std::int64_t piece;
    std::optional<std::int64_t> length;
  };
  // The last piece is as long as the remainder, and the index after it gets no answer. For the two
  // huge indexes a byte offset of index times 16,384 does not fit in 64 bits, so they must be
  // refused before such an offset is relied on.
  const std::vector<Case> cases = {{0, kPiece},
                                   {last, size - last * kPiece},
                                   {last + 1, std::nullopt},
                                   {-1, std::nullopt},
                                   {std::numeric_limits<std::int64_t>::max() / 2, std::nullopt},
                                   {std::numeric_limits<std::int64_t>::max(), std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.piece);
    auto slice = runAwaitable(session->peerRequestedMetadataSlice(c.piece));
    ASSERT_EQ(slice.has_value(), c.length.has_value());
    if (!slice) continue;
    // The first half of the answer is the size of the whole dictionary, not of the slice; a peer
    // needs it to know how many pieces there are.
    EXPECT_EQ(slice->first, size);
    ASSERT_EQ(static_cast<std::int64_t>(slice->second.size()), *c.length);
    EXPECT_TRUE(std::equal(slice->second.begin(), slice->second.end(), raw.begin() + c.piece * kPiece));
  }
  auto magnet = makeMagnet(*sample.metainfo);
  // A magnet still waiting for its metadata has nothing to serve, even for piece 0.
  EXPECT_FALSE(runAwaitable(magnet->peerRequestedMetadataSlice(0)));
}

// MARK: - Real peers

std::optional<Bytes> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives no value, while an empty one gives an empty buffer, so
  // callers can tell the two apart.
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  auto s = text.str();
  return Bytes(s.begin(), s.end());
}

std::vector<std::string> logLines(const std::filesystem::path& path, const std::string& prefix) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    // Matches only at the start of a line. A log that does not exist yet gives an empty list, so a
    // test can poll before the peer has written anything.
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  }
  return lines;
}

// The hostile peer's requests since it was last dialled.
std::size_t requestsOnLastLink(const std::filesystem::path& path) {
  std::size_t count = 0;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    // Each connect line starts the count again. A log of connect, request, request, connect gives
    // 0: the two requests belong to the earlier link.
    if (line == "connect") count = 0;
    if (line.rfind("request", 0) == 0) ++count;
  }
  return count;
}

std::vector<std::string> aria2SeedCommand(const std::filesystem::path& torrent, const std::filesystem::path& dataDir,
                                         std::uint16_t port) {
  // The integrity check makes aria2 hash the files already in place and so seed them, and a ratio
  // of 0.0 keeps it seeding however much it has sent. DHT, local discovery and peer exchange are
  // off, so the two sides meet only when our session dials it.
  return std::vector<std::string>{
      "aria2c", "--dir=" + dataDir.string(), "--check-integrity=true", "--seed-ratio=0.0",
      "--listen-port=" + std::to_string(port), "--enable-dht=false", "--enable-dht6=false", "--bt-enable-lpd=false",
      "--enable-peer-exchange=false", "--quiet=true", torrent.string()};
}

class MagnetLiveTest : public MagnetSessionTest {
 protected:
  // A magnet session on the real clock that dials `peers`.
  std::shared_ptr<TorrentSwarmSession> startMagnet(const test::SampleTorrent& sample,
                                                   std::vector<DirectPeerEndpoint> peers) {
    auto session = makeMagnet(*sample.metainfo, [&](auto& a) {
      // Real peers answer in real time, so the manual clock of the other tests will not do. The
      // seeding limit is cleared so that reaching a share ratio cannot end the session in the
      // middle of a test.
      a.clock = systemClock();
      a.settings.stopSeedingAtRatio.reset();
      a.initialDirectPeers = std::move(peers);
    });
    runAwaitable(session->start());
    EXPECT_EQ(runAwaitable(session->currentStatus()), TorrentStatus::fetchingMetadata);
    return session;
  }
  void expectResolvedAs(const test::SampleTorrent& sample) {
    // A failed ASSERT leaves only this helper, not the test that called it. It also keeps the
    // parse below from running on an empty torrent file.
    ASSERT_EQ(resolved_.state->calls, 1);
    EXPECT_EQ(resolved_.state->infoHashHex, sample.metainfo->infoHash.hexString());
    EXPECT_EQ(TorrentMetainfo::parse(resolved_.state->torrentFile).rawInfoData, sample.metainfo->rawInfoData);
  }
  // Waits for both the callback and the adopted metainfo, so callers need not know which of the
  // two comes first.
  bool resolved(TorrentSwarmSession& s) { return resolved_.state->calls > 0 && MagnetProbe::metainfo(s) != nullptr; }
  void resolveAndDownloadFrom(bool aria2);
};

// A magnet link resolves from one independent seed, then downloads from it.
void MagnetLiveTest::resolveAndDownloadFrom(bool aria2) {
  auto sample = manyFileSample(aria2 ? 5 : 4, true);
  test::TempDir work;
  const auto torrentPath = writeTorrentFile(sample, work.path() / "seed.torrent");
  test::writeSampleFiles(sample, work.path() / "seed");
  std::optional<test::ServerProcess> seed;
  std::uint16_t port = 0;
  if (aria2) {
    // aria2 is told which port to use, so one is picked beforehand and then polled until it
    // accepts. The libtorrent script goes the other way and reports its port through a status
    // file.
    port = test::freeLoopbackPort();
    seed.emplace(aria2SeedCommand(torrentPath, work.path() / "seed", port));
    ASSERT_TRUE(test::waitForPort(port, 60s)) << "aria2c did not start seeding";
  } else {
    seed.emplace(std::vector<std::string>{"/usr/bin/python3",
                                          ::zarn::test::sourcePath("/tests/support/peers/libtorrent_torrent_seed.py"),
                                          torrentPath.string(), (work.path() / "seed").string(),
                                          (work.path() / "lt.json").string()});
    auto p = waitForStatusPort(work.path() / "lt.json");
    ASSERT_TRUE(p) << "the libtorrent seed did not start";
    port = *p;
  }
  auto session = startMagnet(sample, {{"127.0.0.1", port}});
  ASSERT_TRUE(pumpUntil([&] { return resolved(*session); }, 90s)) << "the metadata did not arrive";
  expectResolvedAs(sample);
  // Seeding comes before the "completed" announce and hook have run: wait for the hook.
  ASSERT_TRUE(pumpUntil([&] { return counter_.completed->load() == 1; }, 120s))
      << "the download did not complete: " << runAwaitable(session->snapshot(0)).verifiedBytes << " bytes";
  EXPECT_EQ(test::readTorrentFiles(*sample.metainfo, dir_.path() / "download"), sample.content);
  // The zero-length files as well, which no piece writes.
  for (const auto& file : sample.metainfo->files) {
    if (file.length != 0) continue;
    auto path = dir_.path() / "download";
    // The path is a list of folder names ending in the file name, joined here one by one below the
    // download folder.
    for (const auto& component : file.pathComponents) path /= component;
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
  }
  // Checked again after the files were compared, so a second completion arriving in the meantime
  // would be noticed.
  EXPECT_EQ(counter_.completed->load(), 1);
  runAwaitable(session->pause(false));
}

TEST_F(MagnetLiveTest, MagnetResolvesFromALibtorrentSeedAndTheDownloadCompletes) {
  if (!haveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  resolveAndDownloadFrom(false);
}

TEST_F(MagnetLiveTest, MagnetResolvesFromAnAria2SeedAndTheDownloadCompletes) {
  if (!test::haveProgram("aria2c")) GTEST_SKIP() << "aria2c is not installed";
  resolveAndDownloadFrom(true);
}

TEST_F(MagnetLiveTest, Aria2FetchesOnlyTheMetadataFromUs) {
  if (!test::haveProgram("aria2c")) GTEST_SKIP() << "aria2c is not installed";
  if (!test::haveProgram("opentracker")) GTEST_SKIP() << "opentracker is not installed";
  auto sample = manyFileSample(6);
  const auto hex = sample.metainfo->infoHash.hexString();
  test::OpenTrackerServer tracker({hex});
  test::writeSampleFiles(sample, dir_.path() / "ours");
  auto a = liveArguments(sample, dir_.path() / "ours");
  // Claims every piece from the outset, so the session seeds as soon as it starts and has the
  // metadata to serve.
  a.initialBitfield = allPieces(sample.metainfo->pieceCount());
  auto session = make(std::move(a));
  runAwaitable(session->start());
  ASSERT_EQ(runAwaitable(session->currentStatus()), TorrentStatus::seeding);

  auto [listener, port] = listenFor(session, blocklist_);
  // The tracker learns our address as our announces would give it.
  TrackerAnnounceRequest r;
  r.trackerURL = tracker.httpAnnounceURL();
  r.infoHash = sample.metainfo->infoHash;
  // A peer ID is 20 bytes long in the BitTorrent protocol. This announce stands apart from the
  // session's own and gives the listener's port, with nothing left to download.
  r.peerID = Bytes(20, 'p');
  r.listenPort = port;
  r.left = 0;
  r.event = TrackerAnnounceEvent::started;
  runAwaitable(HTTPTrackerClient(10).announce(r, std::nullopt));

  const auto out = dir_.path() / "aria2-out";
  std::filesystem::create_directories(out);
  // The tracker address is itself a URL inside a query, so it is percent-encoded; otherwise its
  // own reserved characters could be read as part of the magnet link.
  const auto magnet = "magnet:?xt=urn:btih:" + hex + "&tr=" + percentEncode(tracker.httpAnnounceURL(), PercentSet::unreserved);
  // aria2 is told to fetch only the metadata and save it as a torrent file, named after the info
  // hash in hex. Its peers can come only from the tracker, as the other ways of finding them are
  // off.
  test::ServerProcess aria2(std::vector<std::string>{
      "aria2c", "--dir=" + out.string(), "--bt-metadata-only=true", "--bt-save-metadata=true",
      "--listen-port=" + std::to_string(test::freeLoopbackPort()), "--enable-dht=false", "--enable-dht6=false",
      "--bt-enable-lpd=false", "--enable-peer-exchange=false", "--bt-tracker-interval=1", "--quiet=true", magnet});
  const auto saved = out / (hex + ".torrent");
  // The file may exist before anything is in it, so its size is checked as well.
  const bool done = pumpUntil([&] { return std::filesystem::exists(saved) && readFile(saved)->size() > 0; }, 90s);
  auto snap = runAwaitable(session->snapshot(0));
  ASSERT_TRUE(done) << "aria2 saved no metadata; peers seen: " << snap.connectedPeers;
  pumpUntil([] { return false; }, 500ms);  // let the file be written out
  auto torrent = TorrentMetainfo::parse(*readFile(saved));
  EXPECT_EQ(torrent.infoHash, sample.metainfo->infoHash);
  EXPECT_EQ(torrent.rawInfoData, sample.metainfo->rawInfoData);
  runAwaitable(listener->stop());
  runAwaitable(session->pause(false));
}

// A hostile peer alone is dropped after its bad metadata; when it turns up again
// beside an honest seed it is not asked again, and the magnet resolves.
TEST_F(MagnetLiveTest, MagnetPeerSendingBadMetadataIsDroppedAndNotAskedAgain) {
  if (!haveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  for (const std::string mode : {"wrong-content", "wrong-length", "wrong-size"}) {
    SCOPED_TRACE(mode);
    // Gives each mode a recorder whose count starts at zero. This has to come before the session
    // is made, because the callback holds on to whichever state is current at that point.
    resolved_ = {};
    auto sample = manyFileSample(7);
    test::TempDir work;
    const auto log = work.path() / "hostile.log";
    test::ServerProcess hostile({"/usr/bin/python3", ::zarn::test::sourcePath("/tests/support/peers/bad_metadata_peer.py"),
                                 "127.0.0.2", mode, std::to_string(sample.metainfo->rawInfoData.size()),
                                 (work.path() / "hostile.json").string(), log.string()});
    auto hostilePort = waitForStatusPort(work.path() / "hostile.json");
    ASSERT_TRUE(hostilePort) << "the hostile peer did not start";
    const std::string hostileKey = "127.0.0.2:" + std::to_string(*hostilePort);

    auto session = startMagnet(sample, {{"127.0.0.2", *hostilePort}});
    ASSERT_TRUE(pumpUntil([&] { return MagnetProbe::droppedPeers(*session).contains(hostileKey); }, 60s))
        << "the hostile peer was not dropped; requests: " << logLines(log, "request").size();
    EXPECT_GE(logLines(log, "request").size(), 1u);
    EXPECT_EQ(resolved_.state->calls, 0);

    // Found again (say by a tracker), it is dialled but asked for nothing.
    MagnetProbe::forgetCooldowns(*session);
    runAwaitable(session->injectDiscoveredPeers({{"127.0.0.2", *hostilePort}}));
    // The second connect proves that the peer was really dialled again; without it, a count of
    // zero requests would say nothing.
    ASSERT_TRUE(pumpUntil([&] { return logLines(log, "connect").size() >= 2; }, 30s)) << "not dialled again";
    // Leaves 1.5 seconds for a request to arrive on the new link before the log is checked for
    // none.
    pumpUntil([] { return false; }, 1500ms);
    EXPECT_EQ(requestsOnLastLink(log), 0u);

    const auto torrentPath = writeTorrentFile(sample, work.path() / "seed.torrent");
    test::writeSampleFiles(sample, work.path() / "seed");
    auto seed = startLibtorrentSeed(torrentPath, work.path() / "seed", work.path() / "lt.json");
    auto seedPort = waitForStatusPort(work.path() / "lt.json");
    ASSERT_TRUE(seedPort) << "the libtorrent seed did not start";
    // The honest seed joins only now. Until this point the hostile peer was the sole source of
    // metadata, so its failure could be blamed on it without a mixed round.
    runAwaitable(session->injectDiscoveredPeers({{"127.0.0.1", *seedPort}}));
    ASSERT_TRUE(pumpUntil([&] { return resolved(*session); }, 90s)) << "the magnet did not resolve";
    expectResolvedAs(sample);
    EXPECT_EQ(requestsOnLastLink(log), 0u);
    runAwaitable(session->pause(false));
    pumpUntil([] { return false; }, 100ms);
  }
}

// Both at once: pieces from both may be mixed, and the magnet still resolves.
TEST_F(MagnetLiveTest, MagnetResolvesBesideAHostilePeerFromTheStart) {
  if (!haveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  auto sample = manyFileSample(8);
  test::TempDir work;
  test::ServerProcess hostile({"/usr/bin/python3", ::zarn::test::sourcePath("/tests/support/peers/bad_metadata_peer.py"),
                               "127.0.0.2", "wrong-content", std::to_string(sample.metainfo->rawInfoData.size()),
                               (work.path() / "hostile.json").string(), (work.path() / "hostile.log").string()});
  auto hostilePort = waitForStatusPort(work.path() / "hostile.json");
  ASSERT_TRUE(hostilePort) << "the hostile peer did not start";
  const auto torrentPath = writeTorrentFile(sample, work.path() / "seed.torrent");
  test::writeSampleFiles(sample, work.path() / "seed");
  auto seed = startLibtorrentSeed(torrentPath, work.path() / "seed", work.path() / "lt.json");
  auto seedPort = waitForStatusPort(work.path() / "lt.json");
  ASSERT_TRUE(seedPort) << "the libtorrent seed did not start";

  // Both peers are named from the start, so which one delivers which piece depends on timing. The
  // test must hold for a clean first round as well as a mixed one.
  auto session = startMagnet(sample, {{"127.0.0.2", *hostilePort}, {"127.0.0.1", *seedPort}});
  ASSERT_TRUE(pumpUntil([&] { return resolved(*session); }, 90s)) << "the magnet did not resolve";
  expectResolvedAs(sample);
  // Only the honest seed is checked. The hostile peer need not have been dropped: if the seed
  // supplied every piece first, there was never a failure to blame on anyone.
  EXPECT_FALSE(MagnetProbe::droppedPeers(*session).contains("127.0.0.1:" + std::to_string(*seedPort)));
  ASSERT_TRUE(pumpUntil([&] { return runAwaitable(session->currentStatus()) == TorrentStatus::seeding; }, 120s));
  EXPECT_EQ(test::readTorrentFiles(*sample.metainfo, dir_.path() / "download"), sample.content);
  runAwaitable(session->pause(false));
}

}  // namespace
}  // namespace swarmtest
}  // namespace zarn
