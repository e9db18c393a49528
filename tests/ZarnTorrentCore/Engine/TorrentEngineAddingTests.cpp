/*
 * Adds torrents to a real engine, from .torrent data or magnet links, and checks what the add
 * returns, what the engine then holds and what is on disk. A typical test writes any plug-in or
 * catalogue files first, makes the engine with chosen settings, runs the add to its end and
 * compares the snapshot with the engine state and the store. Engines made in a loop share the
 * fixture's folder, so cases either wipe the state or use hashes of their own. The last test
 * downloads from live seeds through a tracker.
 */
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Runtime/AsyncGroup.h"
#include "ZarnTorrentCore/Metadata/BencodeValue.h"
#include "ZarnTorrentCore/Metadata/MagnetURI.h"
#include "tests/ZarnTorrentCore/Engine/EngineFixtures.h"
#include "tests/ZarnTorrentCore/support/PluginExecutorFixtures.h"
#include "tests/ZarnTorrentCore/support/TrackerFixtures.h"
#include "tests/support/NetworkServers.h"
#include "tests/support/TorrentErrorSupport.h"

namespace zarn {
namespace addingtest {

using namespace enginetest;

// The .torrent file of `meta` with these tracker tiers (none: no announce key), made
// private when asked (which changes its info hash).
Bytes torrentFile(const TorrentMetainfo& meta, const std::vector<std::vector<std::string>>& tiers,
                  bool makePrivate = false) {
  // The info hash covers the info dictionary alone, so files built from one meta with different
  // tiers share a key. The dictionary is decoded and encoded again here so that an entry can be
  // added.
  auto info = BencodeDecoder::decode(meta.rawInfoData);
  auto entries = *info.dictionaryValue();
  if (makePrivate) entries[Bytes{'p', 'r', 'i', 'v', 'a', 't', 'e'}] = BencodeValue::integer(1);
  std::map<std::string, BencodeValue> torrent{{"info", BencodeValue::dictionary(entries)}};
  if (!tiers.empty()) {
    // The first URL of the first tier doubles as the single announce, so a first tier that is
    // given must not be empty.
    torrent["announce"] = BencodeValue::string(tiers[0][0]);
    BencodeValue::List list;
    for (const auto& tier : tiers) {
      BencodeValue::List urls;
      for (const auto& url : tier) urls.push_back(BencodeValue::string(url));
      list.push_back(BencodeValue::list(urls));
    }
    torrent["announce-list"] = BencodeValue::list(list);
  }
  return BencodeEncoder::encode(BencodeValue::dictionary(torrent));
}

std::string keyOf(const Bytes& torrent) { return TorrentMetainfo::parse(torrent).infoHash.hexString(); }

// Joins URL and tier so that one comparison covers text, order and tier: tiers {t1, t2}, {t3} read
// as t1@0, t2@0, t3@1.
std::vector<std::string> trackerURLs(const TorrentSnapshot& snapshot) {
  std::vector<std::string> urls;
  for (const auto& tracker : snapshot.trackers) urls.push_back(tracker.url + "@" + std::to_string(tracker.tier));
  return urls;
}

// One request's input, named for the case it belongs to.
struct Input {
  const char* what;
  std::optional<Bytes> data;
  std::optional<std::string> magnet;
};

// Goes through the JSON form so that a failed comparison prints a word instead of a number.
std::string statusName(TorrentStatus status) {
  Json json = status;
  return json.get<std::string>();
}

class Adding : public EngineTest {
 protected:
  // Not starting is the default, which is why most adds below end up paused.
  AddTorrentRequest request(std::optional<Bytes> data, std::optional<std::string> magnet, bool start = false) {
    AddTorrentRequest r;
    r.torrentData = std::move(data);
    r.magnetURI = std::move(magnet);
    r.saveDirectory = dir_ / "downloads";
    r.startImmediately = start;
    return r;
  }
  // Blocks until the add has finished; an error inside the coroutine comes out here as an
  // exception.
  TorrentSnapshot add(AddTorrentRequest r) { return runAwaitable(engine_->addTorrent(std::move(r))); }
  // The error an add of `input` (asked to start) fails with; none when it succeeds.
  std::optional<TorrentError> refusal(const Input& input) {
    try {
      // Asks for a start, so a refused add that still touched a present torrent could show up as a
      // changed status. Errors of another type are not caught and fail the test.
      add(request(input.data, input.magnet, true));
    } catch (const TorrentError& e) {
      return e;
    }
    return std::nullopt;
  }

  // A tracker-list plug-in, enabled, announcing `trackers`; read by the next engine made.
  void writeTrackerPlugin(const std::vector<std::string>& trackers) {
    const Json manifest = {{"apiVersion", 2},         {"id", "extra-trackers"}, {"name", "Extra trackers"},
                           {"version", "1.0"},        {"author", "T"},          {"category", "tracker"},
                           {"descriptionEN", "d"},    {"kind", "trackerList"},  {"trackers", trackers}};
    const auto folder = dir_ / "state" / "plugins" / "extra-trackers";
    std::filesystem::create_directories(folder);
    test::writeFile(folder / "plugin.json", writeJSON(manifest));
    // The whole configuration is rewritten from this member, which gathers entries over calls. A
    // test that wipes the state folder has to reset it too.
    pluginConfig_["extra-trackers"] = {{"isEnabled", true}, {"values", Json::object()}};
    test::writeFile(dir_ / "state" / "plugins-config.json", writeJSON(pluginConfig_));
  }
  // The discover catalogue's public trackers as a synced catalogue left them.
  void writeCatalogTrackers(const std::vector<std::string>& trackers) {
    const Json document = {{"catalogVersion", "9"},
                           {"publicTrackers", trackers},
                           {"items", Json::array({Json{{"id", "i"},
                                                       {"title", "Only Item"},
                                                       {"downloadURL", "magnet:?xt=urn:btih:" + hashOf('9')}}})}};
    // The caller may just have removed the state folder.
    std::filesystem::create_directories(dir_ / "state");
    test::writeFile(dir_ / "state" / "discover-catalog.json", writeJSON(document));
  }

  // 70000 bytes in pieces of 16384 make five pieces, the last of 4464 bytes. The first two end at
  // 32768, inside a.bin; the third runs across the boundary at 40000 into b.bin.
  test::SampleTorrent sample_ = test::makeSampleTorrent("sample", {{{"a.bin"}, 40000}, {{"b.bin"}, 30000}}, 16384);
  Json pluginConfig_ = Json::object();
};

TEST_F(Adding, InputsGiveTheTorrentsIdentityTrackersAndName) {
  const std::string hash = hashOf('a');
  const std::string t1 = "http://127.0.0.1:1/one", t2 = "udp://127.0.0.1:2", t3 = "http://127.0.0.1:3/three";
  const auto data = torrentFile(*sample_.metainfo, {{t1, t2}, {t3}});
  const auto dataKey = keyOf(data);
  struct Case {
    Input input;
    std::string key;
    std::string name;
    std::vector<std::string> trackers;
    bool stored;
    std::int64_t size;
  };
  // A .torrent keeps its tiers, while each tr of a magnet link opens a tier of its own. The link
  // without a name also shows the hash being lowered to b and its first 12 digits serving as the
  // name.
  const Case cases[] = {
      {{".torrent", data, std::nullopt}, dataKey, "sample", {t1 + "@0", t2 + "@0", t3 + "@1"}, true, 70000},
      {{"magnet with name and three trackers", std::nullopt,
        "magnet:?xt=urn:btih:" + hash + "&dn=Named&tr=" + t1 + "&tr=" + t2 + "&tr=" + t3},
       hash,
       "Named",
       {t1 + "@0", t2 + "@1", t3 + "@2"},
       false,
       0},
      {{"magnet without a name", std::nullopt, "magnet:?xt=urn:btih:" + hashOf('B')}, hashOf('b'), "Magnet bbbbbbbbbbbb",
       {}, false, 0},
      {{"both: the data wins", data, "magnet:?xt=urn:btih:" + hashOf('c') + "&dn=Ignored"}, dataKey, "sample",
       {t1 + "@0", t2 + "@0", t3 + "@1"}, true, 70000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.what);
    // Each case has a fresh engine and, through the cleanup at the end of the loop, a fresh state
    // folder. Position 0 and an order of exactly one key depend on that.
    make(settings());
    auto snapshot = add(request(c.input.data, c.input.magnet));
    EXPECT_EQ(snapshot.infoHashHex, c.key);
    EXPECT_EQ(snapshot.name, c.name);
    EXPECT_EQ(snapshot.queuePosition, 0);
    EXPECT_EQ(snapshot.status, TorrentStatus::paused);
    EXPECT_EQ(snapshot.totalSizeBytes, c.size);
    EXPECT_EQ(trackerURLs(snapshot), c.trackers);
    EXPECT_EQ(snapshot.saveDirectoryPath, (dir_ / "downloads").string());
    EXPECT_EQ(runAwaitable(engine_->state()).sessionOrder, std::vector<std::string>{c.key});
    // A magnet link brings no metadata, so there is nothing to store for it yet.
    EXPECT_EQ(std::filesystem::exists(store_->torrentFileURL(c.key)), c.stored);
    if (c.stored) {
      // The stored file is the input byte for byte, not a new encoding of what was parsed.
      EXPECT_EQ(store_->loadTorrentFile(c.key), c.input.data);
    }
    // Read without waiting: the record must be on disk by the time the add returns.
    auto saved = store_->loadRecords();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].infoHashHex, c.key);
    EXPECT_EQ(saved[0].status, TorrentStatus::paused);
    // The engine is stopped before its state folder is taken away.
    runAwaitable(engine_->shutdown());
    std::filesystem::remove_all(dir_ / "state");
  }
}

TEST_F(Adding, MagnetDirectPeersReachTheSession) {
  make(settings());
  auto snapshot = add(request(std::nullopt, "magnet:?xt=urn:btih:" + hashOf('d') +
                                                "&ws=http://127.0.0.1:5/seed&x.pe=127.0.0.1:6881&x.pe=127.0.0.1:6882"));
  // The two x.pe addresses count as peers; the ws address is a web seed and does not.
  EXPECT_EQ(snapshot.knownPeers, 2);
}

TEST_F(Adding, BadInputIsThrownUnchangedAndChangesNothing) {
  struct Case {
    Input input;
    TorrentError::Kind kind;
    std::string message;
  };
  // In the last case the data decides alone: a valid link beside it is no fallback. The byte named
  // in its message is 'x', 0x78, the first of the input.
  const Case cases[] = {
      {{"neither", std::nullopt, std::nullopt}, TorrentError::Kind::invalidMetainfo,
       "Invalid .torrent metadata: Provide either .torrent file data or a magnet URI"},
      {{"not a magnet link", std::nullopt, "http://127.0.0.1/x"}, TorrentError::Kind::invalidMagnetURI,
       "Invalid magnet URI: URI must begin with 'magnet:?'"},
      {{"empty link", std::nullopt, ""}, TorrentError::Kind::invalidMagnetURI,
       "Invalid magnet URI: URI must begin with 'magnet:?'"},
      {{"not bencode, beside a good link", Bytes{'x', 'y'}, "magnet:?xt=urn:btih:" + hashOf('a')},
       TorrentError::Kind::invalidBencode, "Invalid Bencode data: Unexpected byte 0x78 at offset 0"},
  };
  // One engine takes all the bad inputs, so the checks after the loop cover their combined effect.
  make(settings());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.what);
    auto error = refusal(c.input);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), c.kind) << error->what();
    EXPECT_EQ(std::string(error->what()), c.message);
  }
  auto state = runAwaitable(engine_->state());
  EXPECT_TRUE(state.sessionOrder.empty());
  // No records were saved at any point, which is stronger than finding an empty queue.
  EXPECT_FALSE(state.lastPersistedRecords);
  EXPECT_FALSE(std::filesystem::exists(store_->queueFileURL()));
  EXPECT_FALSE(std::filesystem::exists(store_->baseDirectory() / "torrents"));
}

// A torrent already held is refused before anything is written: neither its session
// nor its stored .torrent file takes anything from the second input.
TEST_F(Adding, DuplicatesAreRefusedAndLeaveThePresentTorrentAlone) {
  const auto first = torrentFile(*sample_.metainfo, {{"http://127.0.0.1:1/first"}});
  const auto second = torrentFile(*sample_.metainfo, {{"http://127.0.0.1:2/second"}});
  const auto key = keyOf(first);
  // The cases rest on this: other trackers, same torrent.
  ASSERT_EQ(key, keyOf(second));
  const std::string magnet = "magnet:?xt=urn:btih:" + hashOf('e') + "&tr=http://127.0.0.1:3/a";
  make(settings());
  add(request(first, std::nullopt));
  add(request(std::nullopt, magnet));
  // Compared as text at the end, so even a rewrite that changed a single field would show.
  const auto queueBefore = readText(store_->queueFileURL());

  struct Case {
    Input input;
    std::string key;
  };
  // Identity is the hash alone, so a magnet link is also a duplicate of a torrent that came as a
  // file. The new trackers in the inputs are there to show that nothing is merged.
  const Case cases[] = {
      {{"same .torrent, other trackers", second, std::nullopt}, key},
      {{"magnet of the stored .torrent", std::nullopt, "magnet:?xt=urn:btih:" + key + "&tr=http://127.0.0.1:4/b"}, key},
      {{"same magnet, another tracker", std::nullopt, "magnet:?xt=urn:btih:" + hashOf('e') + "&tr=http://127.0.0.1:5/c"},
       hashOf('e')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.what);
    auto error = refusal(c.input);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), TorrentError::Kind::duplicateTorrent);
    // The detail carries the full key for code to use, while the message shows its first 8 digits.
    EXPECT_EQ(error->detail(), c.key);
    EXPECT_EQ(std::string(error->what()), "Torrent is already in the queue (" + c.key.substr(0, 8) + "\u2026).");
  }
  EXPECT_EQ(store_->loadTorrentFile(key), first) << "the refused add replaced the stored file";
  EXPECT_EQ(readText(store_->queueFileURL()), queueBefore);
  // The magnet link was added second and new torrents go to the front, so it comes first.
  EXPECT_EQ(runAwaitable(engine_->state()).sessionOrder, (std::vector<std::string>{hashOf('e'), key}));
  auto held = runAwaitable(runAwaitable(engine_->session(key))->snapshot(0));
  EXPECT_EQ(trackerURLs(held), std::vector<std::string>{"http://127.0.0.1:1/first@0"});
  auto heldMagnet = runAwaitable(runAwaitable(engine_->session(hashOf('e')))->snapshot(0));
  EXPECT_EQ(trackerURLs(heldMagnet), std::vector<std::string>{"http://127.0.0.1:3/a@0"});
  // The refused adds asked for a start; the present torrent must not have been started by them.
  EXPECT_EQ(statusOf(key), TorrentStatus::paused);
}

// Adds started at once by the watch folder, RSS and the user may meet: one wins.
TEST_F(Adding, ConcurrentAddsOfOneTorrentMakeOneSession) {
  make(settings());
  const auto data = torrentFile(*sample_.metainfo, {{"http://127.0.0.1:1/announce"}});
  const auto key = keyOf(data);
  // Engine and request are taken by value so that the coroutine's frame owns them while it is
  // suspended. Nothing is captured, so the task does not refer back to the lambda.
  auto attempt = [](std::shared_ptr<TorrentEngine> engine, AddTorrentRequest r) -> Task<std::string> {
    try {
      auto snapshot = co_await engine->addTorrent(std::move(r));
      co_return "added " + snapshot.infoHashHex;
    } catch (const TorrentError& e) {
      // Any other error comes back as its own text, which matches neither count below and so fails
      // the test.
      co_return e.kind() == TorrentError::Kind::duplicateTorrent ? "duplicate" : e.what();
    }
  };
  // Both rounds use the same engine, so the second one runs with the first torrent already
  // present.
  for (bool magnets : {false, true}) {
    SCOPED_TRACE(magnets ? "magnet links" : ".torrent data");
    std::vector<Task<std::string>> adds;
    for (int i = 0; i < 10; ++i) {
      // Each link names a different tracker, from port 10 to 19, so the ten match by hash and not
      // by their text.
      auto r = magnets ? request(std::nullopt, "magnet:?xt=urn:btih:" + hashOf('f') + "&tr=http://127.0.0.1:" +
                                                   std::to_string(10 + i) + "/a")
                       : request(data, std::nullopt);
      adds.push_back(attempt(engine_, std::move(r)));
    }
    // The ten adds run together and any of them may win, so the outcomes are counted and not
    // compared by position.
    auto outcomes = runAwaitable(whenAll(std::move(adds)));
    const std::string expectedKey = magnets ? hashOf('f') : key;
    EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), "added " + expectedKey), 1);
    EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), "duplicate"), 9);
  }
  auto order = runAwaitable(engine_->state()).sessionOrder;
  EXPECT_EQ(order, (std::vector<std::string>{hashOf('f'), key}));
  auto saved = store_->loadRecords();
  // Two torrents, two records: the eighteen losers must leave none behind.
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(store_->loadTorrentFile(key), data);
}

TEST_F(Adding, CategorySubfoldersAreMadeOnlyWhenAskedFor) {
  struct Case {
    bool subfolders;
    TorrentCategory category;
    std::string folder;  // below the request's folder; empty: the folder itself
  };
  const Case cases[] = {
      {true, TorrentCategory::general, ""},        {true, TorrentCategory::movies, "Movies"},
      {true, TorrentCategory::music, "Music"},     {true, TorrentCategory::software, "Software"},
      {true, TorrentCategory::linuxISO, "Linux ISO"}, {true, TorrentCategory::documents, "Documents"},
      {true, TorrentCategory::games, "Games"},     {false, TorrentCategory::linuxISO, ""},
  };
  // Moves on once per case, so no case meets the folder or the hash of an earlier one.
  char digit = '0';
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.subfolders ? "on " : "off ") + c.folder);
    auto s = settings();
    s.smartCategorySubfolders = c.subfolders;
    make(s);
    const auto base = dir_ / ("request-" + std::string(1, digit));
    // The digit is used for the folder above before it is advanced here, so folder and hash belong
    // together.
    auto r = request(std::nullopt, "magnet:?xt=urn:btih:" + hashOf(digit++));
    r.saveDirectory = base;
    r.category = c.category;
    auto snapshot = add(r);
    const auto expected = c.folder.empty() ? base : base / c.folder;
    EXPECT_EQ(snapshot.saveDirectoryPath, expected.string());
    EXPECT_EQ(snapshot.category, c.category);
    // Adding a paused magnet link does not create the request's own folder. Only a category
    // subfolder is made at once, and its parent with it.
    EXPECT_EQ(std::filesystem::is_directory(expected), !c.folder.empty()) << "made only for a subfolder";
    runAwaitable(engine_->shutdown());
  }
}

// The start decision for each kind of input and each reason not to start.
TEST_F(Adding, InitialStatusFollowsTheRequestTheLimitAndTheInterface) {
  struct Case {
    const char* what;
    bool torrent;  // else a magnet link
    bool start;
    std::int64_t limit;
    int running;  // magnets started before the add
    bool offline;
    TorrentStatus expected;
    bool suspended;
  };
  // A limit of 0 means no limit: with five running, the sixth still starts. With a limit of 5 and
  // five running it is queued, and with 2 and two running so is a .torrent.
  const Case cases[] = {
      {"start, .torrent", true, true, 5, 0, false, TorrentStatus::downloading, false},
      {"start, magnet", false, true, 5, 0, false, TorrentStatus::fetchingMetadata, false},
      {"limit reached", false, true, 5, 5, false, TorrentStatus::queued, false},
      {"limit reached, .torrent", true, true, 2, 2, false, TorrentStatus::queued, false},
      {"no limit", false, true, 0, 5, false, TorrentStatus::fetchingMetadata, false},
      {"not asked to start", true, false, 5, 0, false, TorrentStatus::paused, false},
      {"interface offline", false, true, 5, 0, true, TorrentStatus::paused, true},
      {"offline, not asked to start", true, false, 5, 0, true, TorrentStatus::paused, false},
  };
  // The sample's tracker is a closed loopback port: a started torrent announces nowhere else.
  const auto data = torrentFile(*sample_.metainfo, {{"http://127.0.0.1:1/announce"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = settings();
    s.maxActiveDownloads = c.limit;
    // No interface of this name is expected on the machine, so the engine finds itself offline.
    if (c.offline) s.boundNetworkInterface = "zt-absent0";
    make(s);
    runAwaitable(engine_->start(false, false, nullptr, nullptr));
    // These take the hashes from '1' up to at most '5' and so cannot collide with the 'a' of the
    // add under test.
    for (int i = 0; i < c.running; ++i) add(request(std::nullopt, "magnet:?xt=urn:btih:" + hashOf(static_cast<char>('1' + i)), true));
    // Confirms the premise of the case: magnet links still fetching metadata count against the
    // limit.
    ASSERT_EQ(runAwaitable(engine_->countActiveDownloads()), c.running);
    auto snapshot = c.torrent ? add(request(data, std::nullopt, c.start))
                              : add(request(std::nullopt, "magnet:?xt=urn:btih:" + hashOf('a'), c.start));
    EXPECT_EQ(statusName(snapshot.status), statusName(c.expected));
    // The returned snapshot and the engine's own session must agree.
    EXPECT_EQ(statusName(statusOf(snapshot.infoHashHex)), statusName(c.expected));
    // Offline, a torrent that asked to start is paused and remembered as suspended. One that did
    // not ask is merely paused and must not be remembered.
    EXPECT_EQ(runAwaitable(engine_->state()).vpnSuspendedHashes.count(snapshot.infoHashHex), c.suspended ? 1u : 0u);
    // A torrent that has to wait still enters at the front of the order.
    EXPECT_EQ(runAwaitable(engine_->state()).sessionOrder.front(), snapshot.infoHashHex);
    runAwaitable(engine_->shutdown());
    std::filesystem::remove_all(dir_ / "state");
  }
}

TEST_F(Adding, PluginTrackersAndBoostersByExactText) {
  const std::string m1 = "http://127.0.0.1:1/m1", m2 = "http://127.0.0.1:2/m2";
  const std::string p1 = "http://127.0.0.1:3/p1", p2 = "udp://127.0.0.1:4";
  const std::string c1 = "udp://127.0.0.1:7/catalogue", c2 = "http://127.0.0.1:8/catalogue";
  const auto bare = torrentFile(*sample_.metainfo, {});
  const auto privateBare = torrentFile(*sample_.metainfo, {}, true);
  const auto privateTracked = torrentFile(*sample_.metainfo, {{m1}}, true);
  struct Case {
    const char* what;
    std::vector<std::string> pluginTrackers;
    bool boost;
    std::optional<Bytes> data;
    std::string magnet;
    std::vector<std::string> expected;
  };
  // Plug-in trackers follow the link's own and continue its tier numbers. In the first case m2 is
  // dropped because the link has it and the second p1 is dropped as a repeat. The upper-case
  // spelling of m2 stays, at tier 3, because the comparison is by exact text. The catalogue's
  // trackers appear only where there would otherwise be none, and private torrents get no
  // additions from either source.
  const Case cases[] = {
      {"magnet tiers, then new plug-in trackers once each",
       {m2, p1, p1, "HTTP://127.0.0.1:2/m2", p2},
       true,
       std::nullopt,
       "magnet:?xt=urn:btih:" + hashOf('a') + "&tr=" + m1 + "&tr=" + m2,
       {m1 + "@0", m2 + "@1", p1 + "@2", "HTTP://127.0.0.1:2/m2@3", p2 + "@4"}},
      {"public without trackers: plug-in trackers, no boosters", {p1}, true, bare, "", {p1 + "@0"}},
      {"public without any tracker, boosting on: the catalogue's", {}, true, bare, "", {c1 + "@0", c2 + "@1"}},
      {"public without any tracker, boosting off: none", {}, false, bare, "", {}},
      {"magnet without any tracker, boosting on", {}, true, std::nullopt, "magnet:?xt=urn:btih:" + hashOf('b'),
       {c1 + "@0", c2 + "@1"}},
      {"private without trackers: nothing added", {p1}, true, privateBare, "", {}},
      {"private with a tracker: as parsed", {p1}, true, privateTracked, "", {m1 + "@0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_ / "state");
    // Cleared along with the folder, or the next plug-in file would bring back an earlier case's
    // entry.
    pluginConfig_ = Json::object();
    if (!c.pluginTrackers.empty()) writeTrackerPlugin(c.pluginTrackers);
    // Both files have to be in place before make, since the engine reads them from the state
    // folder.
    writeCatalogTrackers({c1, c2});
    auto s = settings();
    s.autoBoostPublicTrackers = c.boost;
    make(s);
    // With data present the link is left out altogether, so an empty magnet text in the table is
    // never passed on.
    auto snapshot = add(request(c.data, c.data ? std::nullopt : std::optional<std::string>(c.magnet)));
    EXPECT_EQ(trackerURLs(snapshot), c.expected);
    runAwaitable(engine_->shutdown());
  }
}

// A torrent whose first file is already in the save folder is checked before it starts
// or waits: complete data seeds or ends completed, incomplete data goes on as asked.
TEST_F(Adding, ExistingDataIsRecheckedFirst) {
  struct Case {
    const char* what;
    bool complete;
    bool start;
    bool heldBack;
    TorrentStatus expected;
    std::int64_t verified;
  };
  // When complete data is held back or not started, it ends as completed, because there is nothing
  // left to wait for. Incomplete data keeps what verified, 2 x 16384 = 32768 bytes, and then
  // follows the request: downloading, queued or paused.
  const Case cases[] = {
      {"complete, started", true, true, false, TorrentStatus::seeding, 70000},
      {"complete, held back", true, true, true, TorrentStatus::completed, 70000},
      {"complete, paused", true, false, false, TorrentStatus::completed, 70000},
      {"incomplete, held back", false, true, true, TorrentStatus::queued, 32768},
      {"incomplete, started", false, true, false, TorrentStatus::downloading, 32768},
      {"incomplete, paused", false, false, false, TorrentStatus::paused, 32768},
  };
  const auto data = torrentFile(*sample_.metainfo, {{"http://127.0.0.1:1/announce"}});
  // The log lines carry over from one case to the next, so this is a running total and is compared
  // with a running count.
  auto rechecks = [&] {
    auto lines = logLines();
    return std::count(lines.begin(), lines.end(), "verify: Rechecking local pieces for 'sample'\u2026");
  };
  std::ptrdiff_t checked = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Data left by the previous case would change what the check finds, so downloads are cleared
    // as well as the state.
    std::filesystem::remove_all(dir_ / "downloads");
    std::filesystem::remove_all(dir_ / "state");
    test::writeSampleFiles(sample_, dir_ / "downloads");
    // Without the second file only the two pieces wholly inside the first verify.
    if (!c.complete) std::filesystem::remove(dir_ / "downloads" / "sample" / "b.bin");
    auto s = settings();
    s.maxActiveDownloads = 1;
    make(s);
    runAwaitable(engine_->start(false, false, nullptr, nullptr));
    // The limit is 1, so this magnet link takes the only place and the torrent under test cannot
    // start.
    if (c.heldBack) add(request(std::nullopt, "magnet:?xt=urn:btih:" + hashOf('1'), true));
    auto snapshot = add(request(data, std::nullopt, c.start));
    EXPECT_EQ(statusName(snapshot.status), statusName(c.expected));
    EXPECT_EQ(snapshot.verifiedBytes, c.verified);
    // One more line than before: the existing data is checked once per add, whatever the outcome.
    EXPECT_EQ(rechecks(), ++checked);
    runAwaitable(engine_->shutdown());
  }

  // Only the first file counts: with it absent nothing is checked, whatever follows it.
  std::filesystem::remove_all(dir_ / "downloads");
  std::filesystem::remove_all(dir_ / "state");
  test::writeSampleFiles(sample_, dir_ / "downloads");
  // The reverse of the incomplete cases: b.bin is present in full and a.bin is absent.
  std::filesystem::remove(dir_ / "downloads" / "sample" / "a.bin");
  make(settings());
  auto snapshot = add(request(data, std::nullopt, false));
  EXPECT_EQ(snapshot.status, TorrentStatus::paused);
  EXPECT_EQ(snapshot.verifiedBytes, 0);
  // The total has not moved, so no check was begun.
  EXPECT_EQ(rechecks(), checked);
}

// The stored .torrent and the category folder are conveniences: a torrent whose
// file or folder cannot be made is added all the same.
TEST_F(Adding, AFolderThatCannotBeMadeIsAbsorbedButUnsavedStateFailsTheAdd) {
  auto s = settings();
  s.smartCategorySubfolders = true;
  make(s);
  store_->ensureDirectories();
  // A category subfolder that cannot be made: the torrent is added where it was asked.
  test::writeFile(dir_ / "blocked", "not a folder");
  auto r = request(torrentFile(*sample_.metainfo, {}), std::nullopt);
  r.saveDirectory = dir_ / "blocked";
  r.category = TorrentCategory::movies;
  auto snapshot = add(r);
  // The torrent keeps the category path it was meant to have, although the folder does not exist.
  EXPECT_EQ(snapshot.saveDirectoryPath, (dir_ / "blocked" / "Movies").string());
  EXPECT_EQ(snapshot.status, TorrentStatus::paused);
  EXPECT_EQ(runAwaitable(engine_->state()).sessionOrder, std::vector<std::string>{snapshot.infoHashHex});
  // Without the removal the next add of the same torrent would throw as a duplicate, and the check
  // for a failed save would pass for the wrong reason.
  runAwaitable(engine_->removeTorrent(snapshot.infoHashHex, false));

  // A .torrent that cannot be saved: the add fails with the reason and leaves nothing behind.
  std::filesystem::remove_all(store_->baseDirectory() / "torrents");
  // A plain file in place of the folder makes storing the .torrent fail, and unlike the category
  // folder this fails the add.
  test::writeFile(store_->baseDirectory() / "torrents", "not a folder");
  EXPECT_THROW(add(r), TorrentError);
  EXPECT_FALSE(store_->loadTorrentFile(snapshot.infoHashHex));
  // The session must not stay in the engine when its file could not be stored.
  EXPECT_TRUE(runAwaitable(engine_->state()).sessionOrder.empty());
}

TEST_F(Adding, NewTorrentsEnterAtIndexZero) {
  make(settings());
  // The records are written before the restore, which reads them back in this order: 1, then 2.
  store_->saveRecords({record(hashOf('1'), TorrentStatus::paused), record(hashOf('2'), TorrentStatus::paused)});
  runAwaitable(engine_->restorePersistedSessions());
  // Each add goes in front of what is there: first a, 1, 2 and then b, a, 1, 2.
  for (char digit : {'a', 'b'}) {
    auto snapshot = add(request(std::nullopt, "magnet:?xt=urn:btih:" + hashOf(digit)));
    EXPECT_EQ(snapshot.queuePosition, 0);
  }
  EXPECT_EQ(runAwaitable(engine_->state()).sessionOrder,
            (std::vector<std::string>{hashOf('b'), hashOf('a'), hashOf('1'), hashOf('2')}));
  std::vector<std::string> saved;
  // The order on disk has to match the one in memory, or a restart would shuffle the queue.
  for (const auto& r : store_->loadRecords()) saved.push_back(r.infoHashHex);
  EXPECT_EQ(saved, (std::vector<std::string>{hashOf('b'), hashOf('a'), hashOf('1'), hashOf('2')}));
}

// The webhook plug-in hears of the add when its onAdded toggle is on, and only then.
TEST_F(Adding, AddedEventReachesTheWebhookReceiver) {
  // One receiver serves both rounds, so an event wrongly sent in the first would still be counted
  // in the second.
  test::WebhookReceiver receiver;
  for (bool onAdded : {false, true}) {
    SCOPED_TRACE(onAdded ? "onAdded on" : "onAdded off");
    std::filesystem::remove_all(dir_ / "state");
    const Json pluginConfig = {
        {"webhook-notifier",
         {{"isEnabled", true},
          {"values", {{"format", "JSON"}, {"webhookURL", receiver.url(onAdded ? "/on" : "/off")},
                      {"onAdded", onAdded ? "true" : "false"}}}}}};
    test::writeFile(dir_ / "state" / "plugins-config.json", writeJSON(pluginConfig));
    auto s = settings();
    s.smartCategorySubfolders = true;
    make(s);
    auto r = request(torrentFile(*sample_.metainfo, {}), std::nullopt);
    r.category = TorrentCategory::software;
    auto snapshot = add(r);
    if (!onAdded) {
      runAwaitable(engine_->shutdown());
      continue;
    }
    // The event can arrive after the add has returned, so the test keeps things running until the
    // receiver has it.
    ASSERT_TRUE(pumpUntil([&] { return !receiver.requests().empty(); }, 30s));
    auto requests = receiver.requests();
    ASSERT_EQ(requests.size(), 1u) << "the event with onAdded off was sent";
    EXPECT_EQ(requests[0]["path"], "/on");
    // The receiver records the body as text inside its own JSON, so it is parsed a second time.
    auto body = parseJSON(requests[0]["body"].get<std::string>());
    EXPECT_EQ(body["title"], "Torrent Added") << body.dump();
    EXPECT_EQ(body["event"], "added");
    EXPECT_EQ(body["hash"], snapshot.infoHashHex);
    EXPECT_EQ(body["name"], "sample");
    EXPECT_EQ(body["category"], "software");
  }
}

// Real swarms: a .torrent seeded by python3-libtorrent and a magnet link seeded by
// aria2, both found through opentracker, downloaded complete.
TEST_F(Adding, DownloadsFromLibtorrentAndAria2ThroughOpentracker) {
  // These programs are optional on a test machine; without them the test is skipped, not failed.
  if (!swarmtest::haveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  if (!test::haveProgram("aria2c") || !test::haveProgram("opentracker")) GTEST_SKIP() << "aria2 or opentracker missing";
  auto one = test::makeSampleTorrent("lt-one", {{{"one.bin"}, 150000}}, 16384, false, 31);
  auto two = test::makeSampleTorrent("aria-two", {{{"x.bin"}, 50000}, {{"y.bin"}, 60000}}, 16384, true, 32);
  // The tracker is given both hashes at its start, before anyone announces.
  test::OpenTrackerServer tracker({one.metainfo->infoHash.hexString(), two.metainfo->infoHash.hexString()});

  // The seeds live in folders apart from downloads. Otherwise the engine would find the data
  // there, check it and have nothing to fetch.
  swarmtest::SampleSeed libtorrentSeed(one, dir_ / "lt", "one");
  ASSERT_TRUE(libtorrentSeed.port);
  // The seed is made known to the tracker before the engine asks, so that the first answer can
  // already name a peer.
  swarmtest::announceSeedToTracker(tracker.httpAnnounceURL(), one.metainfo->infoHash, *libtorrentSeed.port);
  swarmtest::Aria2Seed aria2(two, dir_ / "aria2", "two");
  ASSERT_TRUE(aria2.ready) << "aria2 did not start seeding";
  swarmtest::announceSeedToTracker(tracker.httpAnnounceURL(), two.metainfo->infoHash, aria2.port);

  auto env = environment();
  // The other programs run in real time, so this engine gets the system clock in place of the one
  // in the fixture's environment.
  env.clock = systemClock();
  make(settings(), env);
  runAwaitable(engine_->start(false, false, nullptr, nullptr));
  add(request(torrentFile(*one.metainfo, {{tracker.httpAnnounceURL()}}), std::nullopt, true));
  const auto magnet = MagnetURI::buildURI(two.metainfo->infoHash, std::string("aria-two"), {tracker.httpAnnounceURL()}, {});
  auto added = add(request(std::nullopt, magnet, true));
  // The link carries a hash, a name and a tracker but no metadata, which must come from the aria2
  // seed before any data can.
  EXPECT_EQ(added.status, TorrentStatus::fetchingMetadata);

  auto seeding = [&](const test::SampleTorrent& sample) {
    return statusOf(sample.metainfo->infoHash.hexString()) == TorrentStatus::seeding;
  };
  // Seeding is reached after a complete download, so one condition covers metadata, data and
  // verification. Both torrents share the 120 seconds.
  ASSERT_TRUE(pumpUntil([&] { return seeding(one) && seeding(two); }, 120s));
  // Compares the bytes on disk with the sample, so a wrong status alone cannot pass the test.
  EXPECT_EQ(test::readTorrentFiles(*one.metainfo, dir_ / "downloads"), one.content);
  EXPECT_EQ(test::readTorrentFiles(*two.metainfo, dir_ / "downloads"), two.content);
  // The magnet's .torrent is stored once its metadata arrived.
  auto stored = store_->loadTorrentFile(two.metainfo->infoHash.hexString());
  ASSERT_TRUE(stored);
  // The hashes are compared and not the bytes, because this file was put together from metadata
  // received from a peer.
  EXPECT_EQ(TorrentMetainfo::parse(*stored).infoHash, two.metainfo->infoHash);
}

}  // namespace addingtest
}  // namespace zarn
