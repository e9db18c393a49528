/*
 * Fills a temporary folder with canned answers and starts nginx over it, so that tests exercise
 * real HTTP transfers instead of a stub. The constructor writes every file first and launches the
 * server last. Tests then build addresses with base() or url(), and may add files through the
 * static helpers. Afterwards they read back what was asked for: count() and lastRequest() both go
 * through requests(), which itself sends a request to the server before it reads the log.
 */
#pragma once

#include <filesystem>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZarnTorrentCore/Network/ProxiedHTTPClient.h"
#include "tests/ZarnTorrentCore/Search/SearchTestSupport.h"
#include "tests/support/NetworkServers.h"
#include "tests/support/TestSupport.h"

namespace zarn::test {

// nginx on loopback serving answers of every provider kind, failing locations, bodies
// of each cap and one byte more, and a sparse 1 GiB file. Its access log shows the
// request targets as they were sent.
class SearchAnswerServer {
 public:
  static constexpr std::size_t MiB = 1024 * 1024;
  static constexpr const char* kFeedTitles[] = {"Debian 12 netinst amd64", "Debian 11 oldstable",
                                                "Ubuntu 24.04 LTS 12GB"};

  SearchAnswerServer() {
    const auto root = dir_.path() / "root";
    std::filesystem::create_directories(root / "cap");
    std::filesystem::create_directories(root / "ia-big");
    write(root / "api", readSearchFixture("torznab.xml"));
    write(root / "torznab.xml", readSearchFixture("torznab.xml"));
    write(root / "kiwix.xml", readSearchFixture("kiwix.xml"));
    write(root / "atom.xml", readSearchFixture("atom.xml"));
    std::string feed = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Feed</title>";
    for (std::size_t i = 0; i < std::size(kFeedTitles); ++i) {
      feed += "<item><title>" + std::string(kFeedTitles[i]) + "</title><link>https://files.example/" +
              std::to_string(i) + ".torrent</link></item>";
    }
    feed += "</channel></rss>";
    // Four names with the same bytes: whichever of these paths a provider asks for, the rows that
    // come back are the same.
    for (const char* name : {"feed.xml", "academic.xml", "linuxtracker.xml", "rss.xml"}) write(root / name, feed);
    write(root / "search.json",
          R"([{"name":"Debian 12 DVD","magnet":"magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567",)"
          R"("seeders":5,"leechers":1,"size":100},{"name":"Other","magnet":"https://files.example/o.torrent"}])");
    // Latin-1 bytes (0xE9 is "é"), not UTF-8.
    write(root / "page.html", "<html><body>Caf\xe9 <a href=\"files/Debian-12.torrent\">x</a>"
                              "<a href=\"magnet:?xt=urn:btih:89abcdef0123456789abcdef0123456789abcdef&dn=Caf\xe9\">m</a>"
                              "</body></html>");
    // More distinct .torrent links than a page kept whole keeps, after two magnets.
    std::string manyLinks = "<html><body>"
                            "<a href=\"magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=One\">1</a>"
                            "<a href=\"magnet:?xt=urn:btih:89abcdef0123456789abcdef0123456789abcdef&dn=Two\">2</a>";
    for (int i = 0; i < 6000; ++i) manyLinks += "<a href=\"t/file_" + std::to_string(i) + ".torrent\">f</a>";
    write(root / "many-links.html", manyLinks + "</body></html>");
    // The second document carries nothing but an identifier, so a reader of this answer has to
    // cope with every other field being absent.
    write(root / "ia.json", R"({"responseHeader":{"status":0},"response":{"numFound":2,"docs":[)"
                            R"({"identifier":"first","title":"First Film","mediatype":"movies","item_size":1000,)"
                            R"("downloads":1000,"publicdate":"2020-01-02T03:04:05Z","creator":["A","B"]},)"
                            R"({"identifier":"second"}]}})");
    // Sizes come in pairs around a limit, such as 10485760 bytes and 10485761, so an off-by-one in
    // a cap shows up. Only the first element spells out std::pair: the list's type is deduced from
    // it, and the braced ones convert to it.
    for (auto [name, size] : {std::pair{"exact10", 10 * MiB}, {"over10", 10 * MiB + 1}, {"exact12", 12 * MiB},
                              {"over12", 12 * MiB + 1}, {"exact16", 16 * MiB}, {"over16", 16 * MiB + 1},
                              {"huge", 1024 * MiB}}) {
      sparse(root / "cap" / name, size);
    }
    // The exact-match location for /advancedsearch.php below does not cover this deeper path, so
    // the oversized file itself is served here.
    sparse(root / "ia-big" / "advancedsearch.php", 10 * MiB + 1);
    // The access log lies beside the served root, not in it. A "location =" matches the path
    // alone, whatever the query string, while /ia-down/ fails for everything beneath it.
    server_ = std::make_unique<NginxServer>(root, "access_log " + (dir_.path() / "access.log").string() + ";\n" +
                                                      "default_type application/octet-stream;\n"
                                                      "location = /fail500 { return 500; }\n"
                                                      "location = /fail503 { return 503; }\n"
                                                      "location /ia-down/ { return 503; }\n"
                                                      "location = /advancedsearch.php { try_files /ia.json =404; }\n");
  }

  [[nodiscard]] std::string base() const { return server_->baseURL(); }
  [[nodiscard]] std::string url(const std::string& target) const { return base() + target; }
  [[nodiscard]] const std::filesystem::path& root() const { return rootPath_; }

  // The request targets served so far, in order. nginx logs a request as it finishes,
  // which may come after the client has the whole answer: a marker request sent now is
  // logged after every earlier one, so the log is read once the marker is in it.
  [[nodiscard]] std::vector<std::string> requests() const {
    std::vector<std::string> targets;
    // The number goes up before each use, so a marker left in the log by an earlier call cannot be
    // taken for the new one.
    for (const auto& line : accessLogThroughMarker(dir_.path() / "access.log", base(), ++markers_)) {
      // Skips the five characters of "GET with its quote and space, and stops before the protocol:
      // "GET /feed.xml?q=a HTTP/1.1" gives /feed.xml?q=a. Lines of other methods find no start and
      // are dropped.
      auto start = line.find("\"GET ");
      auto end = line.find(" HTTP/", start);
      if (start != std::string::npos && end != std::string::npos) targets.push_back(line.substr(start + 5, end - start - 5));
    }
    return targets;
  }
  // Compares the whole target, query string included, and reads the log anew on each call.
  [[nodiscard]] std::size_t count(const std::string& target) const {
    std::size_t n = 0;
    for (const auto& t : requests()) n += t == target ? 1 : 0;
    return n;
  }
  [[nodiscard]] std::string lastRequest() const {
    auto all = requests();
    return all.empty() ? std::string() : all.back();
  }

  // The temporary stream closes at the end of the statement, so the bytes are out before a request
  // can ask for them.
  static void write(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  // resize_file needs an existing file, hence the empty one first. The added length reads as zeros
  // and takes up hardly any disk where the file system supports holes.
  static void sparse(const std::filesystem::path& path, std::size_t size) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).flush();
    std::filesystem::resize_file(path, size);
  }

 private:
  // The order of these members matters: rootPath_ is initialised from dir_, and destruction runs
  // in reverse, so the server goes before the folder it serves.
  TempDir dir_;
  std::filesystem::path rootPath_ = dir_.path() / "root";
  std::unique_ptr<NginxServer> server_;
  mutable int markers_ = 0;
};

}  // namespace zarn::test
