/*
 * Tests the engine's RSS checks end to end: feeds are generated as XML, served over real HTTP on
 * the local machine, matched against rules, and the resulting entries become torrent sessions. A
 * test writes its feeds into the fixture's folder, builds an engine with its rules, runs a check,
 * then compares the report with the engine's state, the saved settings and the remembered entry
 * ids. Those ids and the settings on disk outlive an engine, which the restart test relies on.
 * Other tests hold a feed back during a settings edit, or move a test clock to trigger the
 * periodic check.
 */
#include "tests/ZarnTorrentCore/Engine/EngineFixtures.h"

#include "ZarnKit/Runtime/Asio.h"
#include "tests/ZarnTorrentCore/support/StorageFixtures.h"
#include "tests/support/NetworkServers.h"

namespace zarn {
namespace rsstest {

using namespace enginetest;

// One feed item as the test writes it. The guid is what the engine remembers for a handled entry,
// so it must differ between entries of a feed that should be handled separately.
struct Entry {
  std::string title;
  std::string link;
  std::string guid;
};

// Replaces only the ampersand, which separates magnet parameters and would make the XML malformed:
// "a&b" becomes "a&amp;b". Other markup characters pass through unchanged, so titles and links
// must not contain "<".
std::string xmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '&' ? std::string("&amp;") : std::string(1, c);
  return out;
}

// Titles and links are escaped but the guid is written as it stands, so it must hold no XML
// markup. An empty list gives a valid channel without items.
std::string feedXML(const std::vector<Entry>& entries) {
  std::string xml = "<?xml version=\"1.0\"?>\n<rss version=\"2.0\"><channel><title>feed</title>\n";
  for (const auto& e : entries) {
    xml += "<item><title>" + xmlEscaped(e.title) + "</title><link>" + xmlEscaped(e.link) + "</link><guid>" + e.guid +
           "</guid></item>\n";
  }
  return xml + "</channel></rss>\n";
}

// The hash is expected as 40 hex digits. The "&" before "dn" is the reason links go through
// xmlEscaped.
std::string magnetOf(const std::string& hash, const std::string& name) {
  return "magnet:?xt=urn:btih:" + hash + "&dn=" + name;
}

// An empty include pattern matches every title, which several tests use to select a whole feed.
RSSFeedRule rule(const std::string& id, const std::string& url, const std::string& include, bool autoDownload) {
  RSSFeedRule r;
  r.id = id;
  r.name = "rule " + id;
  r.feedURL = url;
  r.includePattern = include;
  r.autoDownload = autoDownload;
  return r;
}

// Returns a pointer into the given settings, or null when no rule has the id. With a temporary, as
// in findRule(current(), "r"), the result may be used only within the same full expression.
const RSSFeedRule* findRule(const TorrentSettings& s, const std::string& id) {
  for (const auto& r : s.rssRules)
    if (r.id == id) return &r;
  return nullptr;
}

std::vector<std::string> titles(const std::vector<RSSFeedItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.title);
  return out;
}

// Feeds served by nginx from a folder of the test; a .torrent entry points at a file there.
class RSSChecks : public EngineTest {
 protected:
  // The folder has to exist before nginx is started on it. Members are initialised in the order of
  // their declaration, so feeds_ must stay declared ahead of nginx_.
  RSSChecks() : feeds_(makeFolder(dir_ / "feeds")), nginx_(feeds_) {}

  static std::filesystem::path makeFolder(const std::filesystem::path& path) {
    std::filesystem::create_directories(path);
    return path;
  }
  // Only builds the address. A name that was not passed to serve() answers with 404, which the
  // failure cases use.
  std::string url(const std::string& name) { return nginx_.baseURL() + "/" + name; }
  // The temporary stream is closed at the end of the statement, so the whole body is on disk
  // before a check can request it.
  void serve(const std::string& name, const std::string& body) { std::ofstream(feeds_ / name) << body; }

  // Magnet entries "<prefix> <i>" for hashes made from i.
  std::vector<Entry> magnets(const std::string& prefix, int count) {
    std::vector<Entry> entries;
    for (int i = 0; i < count; ++i) {
      char hex[41];
      // Uses i + 1 so that the first hash is not all zeros. Entry 59 gets 60, which is 3c in hex,
      // after 38 zeros. The buffer holds 40 digits and the terminator.
      std::snprintf(hex, sizeof hex, "%040x", i + 1);
      entries.push_back({prefix + " " + std::to_string(i), magnetOf(hex, "n" + std::to_string(i)), "m-" + std::to_string(i)});
    }
    return entries;
  }
  std::shared_ptr<TorrentEngine> engineWithRules(std::vector<RSSFeedRule> rules) {
    auto s = settings();
    s.rssRules = std::move(rules);
    s.maxActiveDownloads = 0;
    return make(s);
  }
  RSSCheckReport check() { return runAwaitable(engine_->checkRSSFeedsDetailed()); }
  std::size_t sessionCount() { return runAwaitable(engine_->state()).sessionOrder.size(); }
  // Returns a copy, so changing it has no effect on the engine until it is passed to
  // updateSettings().
  TorrentSettings current() { return runAwaitable(engine_->state()).settings; }
  // Shutdown is awaited before the old engine is released and the next one built, so the old one
  // is finished with the files on disk when the new one takes over.
  void restartEngine(std::vector<RSSFeedRule> rules) {
    runAwaitable(engine_->shutdown());
    engine_.reset();
    engineWithRules(std::move(rules));
  }

  std::filesystem::path feeds_;
  test::NginxServer nginx_;
};

TEST_F(RSSChecks, ReportsStatusesAndAddsMatchingEntriesOnce) {
  auto sample = test::makeSampleTorrent("linux-t", {{{"t.bin"}, 40000}}, 16384, false, 31);
  const auto torrentData = sample.metainfo->serializedTorrentData();
  serve("t.torrent", std::string(torrentData.begin(), torrentData.end()));
  const std::string hashA(40, 'a'), hashB(40, 'b'), hashC(40, 'c'), hashD(40, 'd');
  // With "linux" included and "beta" excluded, A, T and the missing file match, whatever their
  // case. B is excluded and C does not match. The missing file cannot be downloaded, so three
  // matches give two additions.
  serve("one.xml", feedXML({{"Linux ISO A", magnetOf(hashA, "a"), "ga"},
                            {"Linux ISO T", url("t.torrent"), "gt"},
                            {"Linux ISO B beta", magnetOf(hashB, "b"), "gb"},
                            {"Windows C", magnetOf(hashC, "c"), "gc"},
                            {"Linux missing file", url("gone.torrent"), "gm"}}));
  serve("two.xml", feedXML({{"linux D", magnetOf(hashD, "d"), "gd"}}));

  auto adding = rule("r1", url("one.xml"), "linux", true);
  adding.excludePattern = "beta";
  adding.category = TorrentCategory::software;
  auto disabled = rule("r2", url("one.xml"), "", true);
  disabled.isEnabled = false;
  // A nonzero count that must survive, since a disabled rule is later compared as a whole with its
  // starting value.
  disabled.lastItemCount = 3;
  auto missing = rule("r3", url("missing.xml"), "", true);
  // A failed fetch must leave this count at 7 while it sets the error and the check time.
  missing.lastItemCount = 7;
  auto watching = rule("r4", url("two.xml"), "LINUX", false);
  engineWithRules({adding, disabled, missing, watching});

  auto report = check();
  // The failed feed counts as checked too; the disabled rule does not count and has no outcome.
  EXPECT_EQ(report.feedsChecked, 3);
  EXPECT_EQ(report.feedsFailed, 1);
  EXPECT_EQ(titles(report.matchedItems),
            (std::vector<std::string>{"Linux ISO A", "Linux ISO T", "Linux missing file", "linux D"}));
  EXPECT_EQ(report.autoDownloadedCount, 2);
  EXPECT_FALSE(report.blockedByVPN);
  EXPECT_GE(report.durationMs, 1);
  ASSERT_EQ(report.outcomes.size(), 3u);
  struct Expected {
    const char* id;
    std::int64_t matched, added;
    std::optional<std::string> error;
  };
  const Expected expected[] = {{"r1", 3, 2, std::nullopt},
                               {"r3", 0, 0, "Tracker error: RSS HTTP 404"},
                               {"r4", 1, 0, std::nullopt}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(report.outcomes[i].id, expected[i].id);
    EXPECT_EQ(report.outcomes[i].feedName, std::string("rule ") + expected[i].id);
    EXPECT_EQ(report.outcomes[i].matchedCount, expected[i].matched);
    EXPECT_EQ(report.outcomes[i].autoDownloadedCount, expected[i].added);
    EXPECT_EQ(report.outcomes[i].errorMessage, expected[i].error);
    EXPECT_GE(report.outcomes[i].durationMs, 1);
  }

  // The magnet and the downloaded .torrent were added with the rule's category.
  EXPECT_EQ(sessionCount(), 2u);
  // The feed gives only a file address for the second torrent, so its hash comes from the sample's
  // metainfo.
  for (const auto& hash : {hashA, sample.metainfo->infoHash.hexString()}) {
    auto session = runAwaitable(engine_->session(hash));
    ASSERT_TRUE(session) << hash;
    EXPECT_EQ(runAwaitable(session->persistedRecord()).category, TorrentCategory::software);
  }

  // Each rule's status, in memory and in "settings.json".
  for (const auto& s : {current(), store_->loadSettings()}) {
    const auto* r1 = findRule(s, "r1");
    ASSERT_TRUE(r1);
    EXPECT_EQ(r1->lastItemCount, 3);
    EXPECT_FALSE(r1->lastError);
    EXPECT_TRUE(r1->lastCheckedAt);
    EXPECT_EQ(*findRule(s, "r2"), disabled);
    EXPECT_EQ(findRule(s, "r3")->lastItemCount, 7);
    EXPECT_EQ(findRule(s, "r3")->lastError, "Tracker error: RSS HTTP 404");
    EXPECT_TRUE(findRule(s, "r3")->lastCheckedAt);
    EXPECT_EQ(findRule(s, "r4")->lastItemCount, 1);
  }
  // Entries of a rule that does not add are not marked handled.
  EXPECT_EQ(Probe::seenRSSItemIDs(*engine_), (std::set<std::string>{"ga", "gt", "gm"}));

  // Handled entries are reported again but not tried again.
  auto again = runAwaitable(engine_->checkRSSFeedsNow());
  EXPECT_EQ(again, report.matchedItems);
  EXPECT_EQ(sessionCount(), 2u);
}

TEST_F(RSSChecks, WithNoEnabledRuleNothingIsFetchedAndTheSettingsAreSaved) {
  auto off = rule("off", url("nothing.xml"), "", true);
  off.isEnabled = false;
  engineWithRules({off});
  auto report = check();
  EXPECT_EQ(report.feedsChecked, 0);
  EXPECT_TRUE(report.outcomes.empty());
  // Even with nothing to fetch, a completed check reports at least 1 ms; a blocked check reports
  // 0.
  EXPECT_GE(report.durationMs, 1);
  // Comparing the whole rule shows that no check time, count or error was written to it.
  EXPECT_EQ(store_->loadSettings().rssRules, std::vector<RSSFeedRule>{off});
}

// An entry handled before a restart stays handled: a torrent the user removed is not
// added back by the next check.
TEST_F(RSSChecks, HandledEntriesOutliveARestart) {
  const std::string hash(40, 'e');
  serve("feed.xml", feedXML({{"Show E", magnetOf(hash, "e"), "ge"}}));
  const auto rules = std::vector<RSSFeedRule>{rule("r", url("feed.xml"), "", true)};
  engineWithRules(rules);
  EXPECT_EQ(check().autoDownloadedCount, 1);

  // The user removes it; the program restarts.
  restartEngine(rules);
  // Deleting the saved queue stands in for the user's removal. It comes after the restart, when
  // the old engine can no longer write the file again.
  std::filesystem::remove(store_->queueFileURL());
  auto report = check();
  EXPECT_EQ(report.autoDownloadedCount, 0);
  EXPECT_EQ(report.outcomes.at(0).matchedCount, 1);
  EXPECT_EQ(sessionCount(), 0u);

  // Without the remembered ids it would have come back.
  restartEngine(rules);
  // The restart drops the ids held in memory and this drops those on disk. The file goes after the
  // engine is built, so the test also requires that the ids are not loaded before the check.
  std::filesystem::remove(store_->baseDirectory() / "rss-seen.json");
  EXPECT_EQ(check().autoDownloadedCount, 1);
}

TEST_F(RSSChecks, OneCheckAddsAtMostFiftyEntriesPerRuleAndTheNextTakesTheRest) {
  serve("many.xml", feedXML(magnets("Episode", 60)));
  engineWithRules({rule("many", url("many.xml"), "", true)});
  auto first = check();
  EXPECT_EQ(first.outcomes.at(0).matchedCount, 60);
  EXPECT_EQ(first.autoDownloadedCount, 50);
  EXPECT_EQ(sessionCount(), 50u);
  // Entries beyond the limit must stay unmarked, or the second check would skip the remaining 10.
  // The match count is not limited and stays at 60.
  EXPECT_EQ(Probe::seenRSSItemIDs(*engine_).size(), 50u);
  auto second = check();
  EXPECT_EQ(second.outcomes.at(0).matchedCount, 60);
  EXPECT_EQ(second.autoDownloadedCount, 10);
  EXPECT_EQ(sessionCount(), 60u);
  EXPECT_EQ(Probe::seenRSSItemIDs(*engine_).size(), 60u);
  EXPECT_EQ(check().autoDownloadedCount, 0);
}

TEST_F(RSSChecks, NothingIsCheckedWhileTheBoundInterfaceIsOffline) {
  serve("feed.xml", feedXML(magnets("Item", 1)));
  engineWithRules({rule("r", url("feed.xml"), "", true)});
  Probe::setInterfaceOnline(*engine_, false);
  auto report = check();
  EXPECT_TRUE(report.blockedByVPN);
  EXPECT_EQ(report.durationMs, 0);
  EXPECT_EQ(report.feedsChecked, 0);
  EXPECT_TRUE(report.matchedItems.empty());
  EXPECT_TRUE(logged("security: RSS auto-check skipped while bound VPN interface is offline"));
  EXPECT_FALSE(findRule(current(), "r")->lastCheckedAt);
  // Unlike a check without enabled rules, a blocked one does not save the settings. The
  // expectation also needs building the engine to leave the file unwritten.
  EXPECT_FALSE(std::filesystem::exists(store_->settingsFileURL()));
  EXPECT_EQ(sessionCount(), 0u);
}

// A feed server that answers only once the test opens its gate, so the test can change
// the settings while the engine waits for the feed.
const char* kGatedFeedServer = R"(
import http.server, os, sys, time
port, gate, body = int(sys.argv[1]), sys.argv[2], open(sys.argv[3], 'rb').read()
class Gated(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        open(gate + '.started', 'w').close()
        while not os.path.exists(gate + '.open'):
            time.sleep(0.02)
        self.send_response(200)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
http.server.HTTPServer(('127.0.0.1', port), Gated).serve_forever()
)";

TEST_F(RSSChecks, ASettingsEditDuringACheckIsKept) {
  // Must be written before the server starts, because the script reads the body once at launch.
  serve("gated.xml", feedXML(magnets("Gated", 2)));
  const auto gate = dir_ / "gate";
  const auto port = test::freeLoopbackPort();
  // The script takes the port, the gate's path prefix and the body file. On a request it creates
  // "gate.started", then polls every 20 ms until "gate.open" exists. It answers any path with the
  // same body.
  test::ServerProcess server({"/usr/bin/python3", "-c", kGatedFeedServer, std::to_string(port), gate.string(),
                              (feeds_ / "gated.xml").string()});
  ASSERT_TRUE(test::waitForPort(port));
  const auto gatedURL = "http://127.0.0.1:" + std::to_string(port) + "/feed";
  // Only "edited" is checked: "removed" is off, so the check waits on the gate alone.
  auto removed = rule("removed", url("none.xml"), "", false);
  removed.isEnabled = false;
  engineWithRules({rule("edited", gatedURL, "", false), removed});

  // Started without waiting for its result: runAwaitable would block on a feed that is released
  // only further down.
  auto pending = asio::co_spawn(test::sharedTestContext(), engine_->checkRSSFeedsDetailed(), asio::use_future);
  // The request shows that the check is already working with the old rules, so the edit below
  // really falls in the middle of it.
  ASSERT_TRUE(pumpUntil([&] { return std::filesystem::exists(gate.string() + ".started"); }));
  auto edited = current();
  edited.rssRules[0].includePattern = "Gated 1";
  edited.rssRules.erase(edited.rssRules.begin() + 1);
  edited.rssRules.push_back(rule("added", url("other.xml"), "", true));
  runAwaitable(engine_->updateSettings(edited));
  // Creating the empty file releases the feed. It must follow updateSettings(), or the check could
  // finish before the edit.
  std::ofstream(gate.string() + ".open").close();
  ASSERT_TRUE(pumpUntil([&] { return pending.wait_for(0s) == std::future_status::ready; }));
  auto report = pending.get();
  ASSERT_EQ(report.outcomes.size(), 1u);
  // The old empty pattern takes both "Gated 0" and "Gated 1"; the edited one would give 1.
  EXPECT_EQ(report.outcomes[0].matchedCount, 2);  // matched with the rule as the check began

  for (const auto& s : {current(), store_->loadSettings()}) {
    // The check has to merge its status into the current rules. Writing back the list it began
    // with would restore "removed" and lose "added".
    ASSERT_EQ(s.rssRules.size(), 2u);
    EXPECT_EQ(s.rssRules[0].id, "edited");
    EXPECT_EQ(s.rssRules[0].includePattern, "Gated 1");  // the user's edit
    EXPECT_EQ(s.rssRules[0].lastItemCount, 2);           // and the check's status
    EXPECT_TRUE(s.rssRules[0].lastCheckedAt);
    EXPECT_EQ(s.rssRules[1].id, "added");
    EXPECT_FALSE(s.rssRules[1].lastCheckedAt);
  }
}

TEST_F(RSSChecks, TheLoopChecksEvery600SecondsOfTheClockUntilShutdown) {
  serve("feed.xml", feedXML(magnets("Looped", 1)));
  auto s = settings();
  s.rssRules = {rule("r", url("feed.xml"), "", false)};
  auto checked = [&] { return findRule(current(), "r")->lastCheckedAt.has_value(); };

  // Without network services there is no loop.
  make(s);
  runAwaitable(engine_->start(false, false, nullptr, nullptr));
  EXPECT_FALSE(Probe::rssLoopRunning(*engine_));
  runAwaitable(engine_->shutdown());

  make(s);
  runAwaitable(engine_->start(true, false, nullptr, nullptr));
  ASSERT_TRUE(Probe::rssLoopRunning(*engine_));
  // Only the test's clock moves, so nothing waits in real time. 599 seconds must not trigger a
  // check, and one more makes the full 600.
  clock_->advance(std::chrono::seconds(599));
  // A round trip through the engine before the negative check, so that a loop woken too early has
  // a chance to show itself.
  runAwaitable(engine_->state());
  EXPECT_FALSE(checked());
  clock_->advance(std::chrono::seconds(1));
  // The check runs in the background and fetches over HTTP, so its result is polled for, not
  // expected at once.
  EXPECT_TRUE(pumpUntil(checked));
  runAwaitable(engine_->shutdown());
  EXPECT_FALSE(Probe::rssLoopRunning(*engine_));
}

}  // namespace rsstest
}  // namespace zarn
