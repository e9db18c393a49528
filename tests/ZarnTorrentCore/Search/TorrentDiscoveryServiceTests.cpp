// The curated rows, the Internet Archive search and answer decoding, and .torrent
// downloads against nginx on loopback.

#include <gtest/gtest.h>

#include <set>

#include "ZarnTorrentCore/Metadata/TorrentError.h"
#include "ZarnTorrentCore/Search/TitleClassification.h"
#include "ZarnTorrentCore/Search/TorrentDiscoveryService.h"
#include "tests/ZarnTorrentCore/Search/SearchAnswerServer.h"

namespace zarn {
namespace {

using Rows = std::vector<DiscoverTorrentItem>;
using Service = TorrentDiscoveryService;

// Runs the action and returns the text of the TorrentError it throws, checking the kind on the
// way. Without a throw it returns "no failure", which then fails the caller's comparison with the
// expected text. Exceptions of other types are not caught here.
std::string errorText(const std::function<void()>& action, TorrentError::Kind expectedKind) {
  try {
    action();
  } catch (const TorrentError& e) {
    EXPECT_EQ(e.kind(), expectedKind) << e.errorDescription();
    return e.errorDescription();
  }
  return "no failure";
}

Rows parse(const std::string& json) { return Service::parseInternetArchiveResponse(asBytes(json)); }

TEST(TorrentDiscoveryCuratedTests, TwentyRowsWithTheirFixedValues) {
  const auto& rows = Service::curatedCatalog();
  ASSERT_EQ(rows.size(), 20u);
  // Equal addresses show that calls return a reference to one list and do not build a new one each
  // time.
  EXPECT_EQ(&rows, &Service::curatedCatalog());
  std::set<std::string> ids;
  int magnets = 0;
  for (const auto& row : rows) {
    ids.insert(row.id());
    EXPECT_FALSE(row.publishedAt());
    // The magnet flag and the link must agree: a flagged row has a magnet link, the others an
    // https one.
    EXPECT_TRUE(row.downloadURL().starts_with(row.isMagnet() ? "magnet:?xt=urn:btih:" : "https://")) << row.id();
    if (row.isMagnet()) {
      ++magnets;
      // Has to stop the test when the hash is absent, because the next check dereferences it.
      ASSERT_TRUE(row.infoHashHex());
      // The hash in the link must be spelled exactly as in infoHashHex and be followed directly by
      // the name parameter, so a longer or differently cased hash fails.
      EXPECT_TRUE(row.downloadURL().starts_with("magnet:?xt=urn:btih:" + *row.infoHashHex() + "&dn="));
      EXPECT_NE(row.downloadURL().find("&tr=udp%3A%2F%2F"), std::string::npos);
      EXPECT_TRUE(row.downloadURL().ends_with("%2Ftorrents%2F"));
    } else {
      EXPECT_FALSE(row.infoHashHex()) << row.id();
    }
  }
  // A set drops duplicates, so twenty entries left from twenty rows means that no id is used
  // twice.
  EXPECT_EQ(ids.size(), 20u);
  EXPECT_EQ(magnets, 5);
  EXPECT_EQ(rows[0].id(), "ubuntu-24.04-desktop");
  EXPECT_EQ(rows[0].sizeBytes(), 5900000000);
  EXPECT_EQ(rows[2].title(), "Sintel 1080p \u2014 Blender Open Movie (CC BY 3.0)");
  // 71 characters cover the 20 of the magnet prefix, the 40 hex digits and the 11 of
  // "&dn=Sintel&"; the rest of the link is left out of the comparison.
  EXPECT_EQ(rows[2].downloadURL().substr(0, 71),
            "magnet:?xt=urn:btih:08ada5a7a6183aae1e09d831df6748d566095a10&dn=Sintel&");
  EXPECT_EQ(rows[7].qualityBadges(), (std::vector<std::string>{"ARM64", "ISO"}));
  EXPECT_EQ(rows[12].downloadURL(),
            "https://archive.org/download/night_of_the_living_dead/night_of_the_living_dead_archive.torrent");
  EXPECT_EQ(rows[12].publishedDisplay(), "1968 \u00b7 PD");
  EXPECT_EQ(rows[19].qualityBadges(), (std::vector<std::string>{"NASA", "Documentary"}));
  EXPECT_EQ(rows[19].sourceID(), "zarn-archive-movies");
  EXPECT_EQ(rows[15].sourceID(), "zarn-archive-librivox");
  EXPECT_EQ(rows[16].category(), TorrentCategory::documents);
  EXPECT_EQ(rows[17].downloadURL(), "https://download.documentfoundation.org/libreoffice/stable/25.2.1/mac/aarch64/"
                                    "LibreOffice_25.2.1_MacOS_aarch64.dmg.torrent");
}

TEST(InternetArchiveExpressionTests, ClausesInOrder) {
  // The part each expression begins with: the query in parentheses, then the format clause that
  // limits results to items with a torrent. Further clauses are appended to it.
  const std::string base = "(ubuntu) AND format:(\"Archive BitTorrent\")";
  EXPECT_EQ(Service::internetArchiveExpression("ubuntu", TorrentCategory::music, std::nullopt, std::nullopt),
            base + " AND mediatype:(audio OR etree)");
  // An explicit media type is trimmed and replaces the one the category would give, so music with
  // "  movies " asks for movies only.
  EXPECT_EQ(Service::internetArchiveExpression("ubuntu", TorrentCategory::music, "  movies ", std::nullopt),
            base + " AND mediatype:(movies)");
  // A media type of blanks counts as absent, so the documents category supplies "texts". The
  // collection clause goes before the media type clause.
  EXPECT_EQ(Service::internetArchiveExpression("ubuntu", TorrentCategory::documents, "   ", " librivoxaudio"),
            base + " AND collection:(librivoxaudio) AND mediatype:(texts)");
  // These categories have no media type of their own, so they add no clause and give the same
  // expression as no category at all.
  for (auto category : {TorrentCategory::general, TorrentCategory::linuxISO, TorrentCategory::games}) {
    EXPECT_EQ(Service::internetArchiveExpression("ubuntu", category, std::nullopt, std::nullopt), base);
  }
  EXPECT_EQ(Service::internetArchiveExpression("ubuntu", std::nullopt, std::nullopt, std::nullopt), base);
  EXPECT_EQ(Service::internetArchiveExpression("a) OR (b", TorrentCategory::software, std::nullopt, std::nullopt),
            "(a) OR (b) AND format:(\"Archive BitTorrent\") AND mediatype:(software)")
      << "the query goes in as typed";
}

TEST(InternetArchiveExpressionTests, SearchURLItemsAndRowCounts) {
  // The query holds the characters that would break a query string if left bare: plus, ampersand
  // and equals sign. Each must be percent-encoded, with spaces as %20. The limit of 0 shows up as
  // rows=5 at the end.
  auto url = Service::internetArchiveSearchURL("(C++ & AT&T=1)", 0, "https://archive.org");
  ASSERT_TRUE(url);
  EXPECT_EQ(*url,
            "https://archive.org/advancedsearch.php?q=%28C%2B%2B%20%26%20AT%26T%3D1%29&fl%5B%5D=identifier"
            "&fl%5B%5D=title&fl%5B%5D=mediatype&fl%5B%5D=item_size&fl%5B%5D=downloads&fl%5B%5D=publicdate"
            "&fl%5B%5D=creator&sort%5B%5D=downloads%20desc&rows=5&output=json");
  // The row count is held between 5 and 50, negative limits included: -3 gives 5 and 500 gives 50.
  for (auto [limit, rows] : {std::pair{0, "5"}, {-3, "5"}, {7, "7"}, {50, "50"}, {500, "50"}}) {
    EXPECT_NE(Service::internetArchiveSearchURL("x", limit, "https://archive.org")->find(std::string("&rows=") + rows + "&"),
              std::string::npos)
        << limit;
  }
  // A base that is no URL gives an empty optional, so callers must test the result before using
  // it.
  EXPECT_FALSE(Service::internetArchiveSearchURL("x", 5, "not a base"));
}

TEST(InternetArchiveAnswerTests, ADocWithOnlyAnIdentifier) {
  auto rows = parse(R"({"response":{"docs":[{"identifier":"x"}]}})");
  ASSERT_EQ(rows.size(), 1u);
  const auto& row = rows[0];
  EXPECT_EQ(row.id(), "ia-x");
  // With no title in the answer, the identifier stands in for it.
  EXPECT_EQ(row.title(), "x");
  EXPECT_EQ(row.subtitle(), "Internet Archive \u00b7 public");
  EXPECT_EQ(row.category(), TorrentCategory::general);
  EXPECT_EQ(row.sizeDisplay(), "Archive");
  // These are optionals, so the test is for presence: a size or seeder count of 0 would fail here
  // as well. Missing numbers stay absent and are not turned into zero.
  EXPECT_FALSE(row.sizeBytes() || row.seeders() || row.leechers() || row.publishedAt() || row.publishedDisplay());
  EXPECT_FALSE(row.infoHashHex());
  EXPECT_EQ(row.downloadURL(), "https://archive.org/download/x/x_archive.torrent");
  EXPECT_FALSE(row.isMagnet());
  EXPECT_EQ(row.source(), "Internet Archive");
  EXPECT_EQ(row.sourceID(), "builtin-archive-org");
}

TEST(InternetArchiveAnswerTests, LenientFieldsCreatorsDatesAndSeeders) {
  // Each doc mixes good fields with odd ones: a size given as a string, creators as a list, an
  // empty list or a plain string, a numeric title, and a numeric media type. Only the odd field is
  // lost, never the row, and the unknown "extra" key is ignored.
  auto rows = parse(R"({"response":{"docs":[
      {"identifier":"a","item_size":"12","mediatype":"Movies","creator":["A","B"],"downloads":0,
       "publicdate":"2021-06-07T08:09:10Z","title":"Film 1080p"},
      {"identifier":"b","item_size":630000000,"mediatype":"etree","creator":[],"downloads":1000,
       "publicdate":"2021-06-07"},
      {"identifier":"c","mediatype":"texts","downloads":249250,"creator":"C","title":7,"publicdate":"2021"},
      {"identifier":"d","downloads":-5000,"mediatype":5}]}, "extra":1})");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].sizeDisplay(), "Archive");
  EXPECT_FALSE(rows[0].sizeBytes());
  // The media type is matched without regard to case, while the subtitle below keeps the spelling
  // received. From a list of creators, the first is shown.
  EXPECT_EQ(rows[0].category(), TorrentCategory::movies);
  EXPECT_EQ(rows[0].subtitle(), "Internet Archive \u00b7 Movies \u00b7 A");
  // The four seeder counts in this test fit 2 + downloads / 250, with a floor of 1: 0 gives 2,
  // 1000 gives 6, 249250 gives 999, and -5000 would give -18 but is raised to 1.
  EXPECT_EQ(rows[0].seeders(), 2);
  EXPECT_EQ(rows[0].publishedAt(), parseISO8601("2021-06-07T08:09:10Z"));
  EXPECT_EQ(rows[0].publishedDisplay(), "2021-06-07");
  EXPECT_EQ(rows[0].qualityBadges(), SearchResultParser::extractQualityBadges("Film 1080p"));
  // Sizes are shown in decimal units: 630000000 bytes are 630.0 MB.
  EXPECT_EQ(rows[1].sizeDisplay(), "630.0 MB");
  EXPECT_EQ(rows[1].category(), TorrentCategory::music);
  EXPECT_EQ(rows[1].subtitle(), "Internet Archive \u00b7 etree");
  EXPECT_EQ(rows[1].seeders(), 6);
  EXPECT_FALSE(rows[1].publishedAt()) << "a bare date is no instant";
  EXPECT_EQ(rows[1].publishedDisplay(), "2021-06-07");
  EXPECT_EQ(rows[2].seeders(), 999);
  EXPECT_EQ(rows[2].title(), "c") << "a title of the wrong type is absent";
  EXPECT_EQ(rows[2].category(), TorrentCategory::documents);
  EXPECT_EQ(rows[2].publishedDisplay(), "2021");
  EXPECT_EQ(rows[3].seeders(), 1);
  EXPECT_EQ(rows[3].subtitle(), "Internet Archive \u00b7 public");
}

TEST(InternetArchiveAnswerTests, UndecodableAnswersGiveNoRows) {
  // The identifier is the one field a doc must have, as a string. A single doc without it empties
  // the whole answer, so the valid "a" beside the title-only doc is lost too. Failures here give
  // an empty list and not an exception.
  for (const char* text : {"", "<html>503</html>", "[]", R"({"docs":[]})", R"({"response":{}})",
                           R"({"response":{"docs":{}}})", R"({"response":{"docs":[{"identifier":"a"},{"title":"b"}]}})",
                           R"({"response":{"docs":[{"identifier":5}]}})"}) {
    EXPECT_TRUE(parse(text).empty()) << text;
  }
}

class TorrentDiscoveryNetworkTests : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new test::SearchAnswerServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // Runs the search coroutine to its end and returns its rows; an error it throws surfaces here,
  // which errorText relies on. The limit is fixed at 30 and no collection or media type is given,
  // so the request depends only on the query, category and base.
  Rows search(const std::string& query, std::optional<TorrentCategory> category, const std::string& sourceID,
              const std::string& sourceName, const std::string& base) {
    return test::runAwaitable(Service::searchInternetArchive(query, category, std::nullopt, std::nullopt, sourceID,
                                                             sourceName, 30, std::nullopt, base));
  }
  Bytes download(const std::string& url) {
    return test::runAwaitable(Service::downloadTorrentFile(url, std::nullopt));
  }
  static test::SearchAnswerServer* server_;
};

test::SearchAnswerServer* TorrentDiscoveryNetworkTests::server_ = nullptr;

TEST_F(TorrentDiscoveryNetworkTests, SearchAsksForItemsAndReidentifiesRows) {
  auto rows = search("ubuntu", std::nullopt, "builtin-archive-org", "Internet Archive", server_->base());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(server_->lastRequest(),
            "/advancedsearch.php?q=%28ubuntu%29%20AND%20format%3A%28%22Archive%20BitTorrent%22%29&fl%5B%5D=identifier"
            "&fl%5B%5D=title&fl%5B%5D=mediatype&fl%5B%5D=item_size&fl%5B%5D=downloads&fl%5B%5D=publicdate"
            "&fl%5B%5D=creator&sort%5B%5D=downloads%20desc&rows=30&output=json");
  EXPECT_EQ(rows[0].id(), "ia-first");
  // The download link is built on the base passed in, so rows from the local server point back to
  // it.
  EXPECT_EQ(rows[0].downloadURL(), server_->url("/download/first/first_archive.torrent"));
  EXPECT_EQ(rows[1].id(), "ia-second");

  // With another source id and name, the rows are relabelled: the new source id goes in front of
  // the old row id, and "ia-second" becomes "zarn-archive-movies-ia-second".
  auto renamed = search("x", TorrentCategory::movies, "zarn-archive-movies", "Archive \u2014 Feature Films & Docs",
                        server_->base());
  ASSERT_EQ(renamed.size(), 2u);
  EXPECT_EQ(renamed[1].id(), "zarn-archive-movies-ia-second");
  EXPECT_EQ(renamed[1].source(), "Archive \u2014 Feature Films & Docs");
  EXPECT_EQ(renamed[1].sourceID(), "zarn-archive-movies");
  EXPECT_EQ(renamed[1].category(), TorrentCategory::movies) << "the requested category wins";
  EXPECT_EQ(renamed[0].qualityBadges(), rows[0].qualityBadges());
  auto sameName = search("x", std::nullopt, "builtin-archive-org", "Archive", server_->base());
  EXPECT_EQ(sameName[0].id(), "builtin-archive-org-ia-first") << "both identity values must match to keep rows";
  EXPECT_EQ(sameName[0].category(), TorrentCategory::movies) << "no category asked: the row's own";

  // The server and its log are shared by the suite, so the check compares the count before and
  // after and not with zero.
  const auto before = server_->requests().size();
  // A query of white space returns the curated rows exactly as they are: neither the music
  // category nor the source "s" is applied to them.
  EXPECT_EQ(search(" \n ", TorrentCategory::music, "s", "S", server_->base()), Service::curatedCatalog());
  EXPECT_EQ(server_->requests().size(), before) << "a blank query makes no request";
}

TEST_F(TorrentDiscoveryNetworkTests, SearchReportsOutagesAndOversizedAnswers) {
  // The base may carry a path, so each failure is selected by searching under a different path of
  // the same server. Both failures, the oversized answer included, must be of kind trackerError.
  auto failing = [&](const std::string& base) {
    return errorText([&] { search("x", std::nullopt, "builtin-archive-org", "Internet Archive", base); },
                     TorrentError::Kind::trackerError);
  };
  EXPECT_EQ(failing(server_->url("/ia-down")), "Tracker error: HTTP 503");
  EXPECT_EQ(failing(server_->url("/ia-big")), "Tracker error: Search response exceeded size limit");
}

TEST_F(TorrentDiscoveryNetworkTests, DownloadReturnsTheExactBytesOfAMktorrentFile) {
  if (!test::haveProgram("mktorrent")) GTEST_SKIP() << "mktorrent missing";
  const auto content = server_->root() / "payload.bin";
  test::SearchAnswerServer::write(content, std::string(100000, 'z'));
  const auto torrent = server_->root() / "payload.torrent";
  // mktorrent does not overwrite an existing file, so an old one is removed first.
  std::filesystem::remove(torrent);
  auto made = test::runProgram({"mktorrent", "-a", "http://127.0.0.1:1/announce", "-o", torrent.string(),
                                content.string()});
  ASSERT_EQ(made.exitCode, 0) << made.errors;
  std::ifstream in(torrent, std::ios::binary);
  const Bytes expected{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // White space around the address is trimmed, as happens easily with pasted text.
  EXPECT_EQ(download(" \n" + server_->url("/payload.torrent") + " "), expected);
  // Replaces the first four characters, "http", with capitals: the scheme must be accepted in
  // either case.
  auto upper = server_->url("/payload.torrent").replace(0, 4, "HTTP");
  EXPECT_EQ(download(upper), expected);
}

TEST_F(TorrentDiscoveryNetworkTests, DownloadFailuresCarryTheirTexts) {
  using K = TorrentError::Kind;
  // Pairs the address with the expected kind. Addresses that are not HTTP(S) and files over the
  // cap count as invalidMetainfo, while an HTTP error status counts as trackerError.
  auto failure = [&](const std::string& url, K kind) { return errorText([&] { download(url); }, kind); };
  EXPECT_EQ(failure("ftp://127.0.0.1/x.torrent", K::invalidMetainfo), "Invalid .torrent metadata: Invalid .torrent HTTP(S) URL");
  EXPECT_EQ(failure("   ", K::invalidMetainfo), "Invalid .torrent metadata: Invalid .torrent HTTP(S) URL");
  EXPECT_EQ(failure("magnet:?xt=urn:btih:x", K::invalidMetainfo), "Invalid .torrent metadata: Invalid .torrent HTTP(S) URL");
  EXPECT_EQ(failure(server_->url("/missing.torrent"), K::trackerError), "Tracker error: Failed to fetch .torrent (HTTP 404)");
  EXPECT_EQ(failure(server_->url("/fail500"), K::trackerError), "Tracker error: Failed to fetch .torrent (HTTP 500)");
  // The cap is inclusive: 16777216 bytes are returned in full, and the larger answers below are
  // refused.
  EXPECT_EQ(download(server_->url("/cap/exact16")).size(), 16u * 1024 * 1024) << "exactly the cap passes";
  const std::string over = "Invalid .torrent metadata: Remote .torrent exceeds 16 MiB safety limit";
  EXPECT_EQ(failure(server_->url("/cap/over16"), K::invalidMetainfo), over);
  EXPECT_EQ(failure(server_->url("/cap/huge"), K::invalidMetainfo), over);
}

}  // namespace
}  // namespace zarn
