// The inspector actions' feedback, texts and input rules, in both languages.

#include <gtest/gtest.h>

#include "ZarnTorrent/Common/TorrentCommandLogic.h"
#include "ZarnTorrent/Features/Inspector/InspectorActionLogic.h"
#include "tests/ZarnTorrent/Common/ActionLogicTestSupport.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

namespace Inspector = InspectorActionLogic;
namespace Commands = TorrentCommandLogic;
using namespace action_logic_test;

// The tone follows the result: nothing to check is a warning, a partial result is unchanged, a
// complete one is success. One of three pieces gives 33.3%, and zero of zero gives 0.0 instead of
// a failed division. The complete headline has a wording of its own, with 100 and no decimal.
TEST(InspectorFeedback, RecheckOutcomes) {
  struct Case {
    RecheckReport report;
    Tone tone;
    const char* english;
    const char* turkish;
  };
  const Case cases[] = {
      {{0, 0, 0, 0, false, 0}, Tone::warning, "Integrity check done — 0/0 pieces valid (0.0%)",
       "Doğrulama bitti — 0/0 parça geçerli (%0.0)"},
      {{1, 3, 3, 1, false, 12}, Tone::unchanged, "Integrity check done — 1/3 pieces valid (33.3%)",
       "Doğrulama bitti — 1/3 parça geçerli (%33.3)"},
      {{3, 3, 3, 3, true, 5}, Tone::success, "Verified complete — 3/3 pieces OK (100%)",
       "Bütünlük tam doğrulandı — 3/3 parça sağlam (%100)"},
  };
  for (const auto& c : cases) {
    const auto s = Commands::recheckFinished(c.report, now, en);
    EXPECT_EQ(s.tone, c.tone);
    EXPECT_EQ(s.headline, c.english);
    EXPECT_EQ(Commands::recheckFinished(c.report, now, tr).headline, c.turkish);
    // Ends the test unless both steps exist, since they are indexed below.
    ASSERT_EQ(stepIDs(s), (std::vector<std::string>{"hash", "wanted"}));
    EXPECT_EQ(s.steps[0].label, std::to_string(c.report.verifiedPieces) + "/" + std::to_string(c.report.totalPieces) +
                                    " SHA-1");
    EXPECT_EQ(s.steps[0].durationMs, c.report.durationMs);
    // Only the hashing step carries a time, and it equals the duration of the whole feedback.
    EXPECT_EQ(s.steps[1].durationMs, std::nullopt);
    EXPECT_EQ(s.durationMs, c.report.durationMs);
    EXPECT_EQ(s.completedAt, now);
  }
  // The third and fourth numbers belong to the wanted pieces, total first and verified second, so
  // 7 and 2 read "2/7".
  EXPECT_EQ(Commands::recheckFinished({0, 0, 7, 2, false, 0}, now, tr).steps[1].label, "2/7 seçili");
  const auto running = Commands::recheckRunning(42, en);
  EXPECT_EQ(running.headline, "Verifying SHA-1 piece integrity (42 pieces)…");
  EXPECT_EQ(Commands::recheckRunning(42, tr).headline, "SHA-1 parça bütünlüğü doğrulanıyor (42 parça)…");
  EXPECT_EQ(running.tone, Tone::running);
  // A running action has no completion time yet; the finished feedback takes the time passed in.
  EXPECT_FALSE(running.completedAt);
  EXPECT_EQ(Commands::recheckRunning(1, tr).steps[1].label, "İlerlemeyi Güncelle");
  EXPECT_EQ(Commands::recheckTorrentGone(tr), "Bütünlük doğrulaması tamamlandı");
}

// With trackers present, one answer is enough for success, even with no peers found, and no answer
// is a warning. Without trackers, the peers decide: 4 give success, 0 give unchanged.
TEST(InspectorFeedback, ReannounceOutcomes) {
  struct Case {
    // In the headlines the first number is the trackers that responded, the third their total and
    // the fourth the peers. The first two flags add the steps "dht" and "lsd", the third adds
    // "shield".
    TrackerReannounceReport report;
    Tone tone;
    const char* english;
    const char* turkish;
    std::vector<std::string> steps;
    // A warning only where trackers exist and none responded. With no trackers at all the step
    // still counts as done.
    State trackersStep;
  };
  // Two headlines exist for a torrent without trackers: one when the dht flag is set, and another
  // when no flag is set.
  const Case cases[] = {
      {{0, 3, 3, 0, false, false, false, 40}, Tone::warning, "0/3 trackers responded · 0 peer(s) found",
       "0/3 izleyici yanıt verdi · 0 eş bulundu", {"trackers"}, State::warning},
      {{2, 1, 3, 9, true, false, false, 40}, Tone::success, "2/3 trackers responded · 9 peer(s) found",
       "2/3 izleyici yanıt verdi · 9 eş bulundu", {"trackers", "dht"}, State::done},
      {{0, 0, 0, 4, true, false, false, 1}, Tone::success, "Trackerless swarm — refreshed DHT/LSD · 4 peer(s)",
       "İzleyicisiz torrent — DHT/LSD yenilendi · 4 eş", {"trackers", "dht"}, State::done},
      {{0, 0, 0, 0, true, true, false, 1}, Tone::unchanged, "Trackerless swarm — refreshed DHT/LSD · 0 peer(s)",
       "İzleyicisiz torrent — DHT/LSD yenilendi · 0 eş", {"trackers", "dht", "lsd"}, State::done},
      {{0, 0, 0, 0, false, false, false, 1}, Tone::unchanged, "No trackers responded (0 peers discovered)",
       "İzleyicilerden yanıt alınamadı (0 eş bulundu)", {"trackers"}, State::done},
      {{1, 0, 1, 0, false, false, true, 3}, Tone::success, "1/1 trackers responded · 0 peer(s) found",
       "1/1 izleyici yanıt verdi · 0 eş bulundu", {"trackers", "shield"}, State::done},
  };
  for (const auto& c : cases) {
    const auto s = Commands::reannounceFinished(c.report, now, en);
    EXPECT_EQ(s.tone, c.tone) << c.english;
    EXPECT_EQ(s.headline, c.english);
    EXPECT_EQ(Commands::reannounceFinished(c.report, now, tr).headline, c.turkish);
    // The steps keep a fixed order, trackers first, and a step whose flag is not set is left out
    // instead of being marked as skipped.
    EXPECT_EQ(stepIDs(s), c.steps);
    EXPECT_EQ(s.steps[0].state, c.trackersStep);
    EXPECT_EQ(s.steps[0].durationMs, c.report.durationMs);
    // The shield step is a warning of its own and does not lower the overall tone, which stays
    // success in that row.
    if (c.steps.back() == "shield") {
      EXPECT_EQ(s.steps.back().state, State::warning);
      EXPECT_EQ(Commands::reannounceFinished(c.report, now, tr).steps.back().label, "Proxy Kalkanı (UDP Kapalı)");
    }
  }
  EXPECT_EQ(Commands::reannounceFinished({2, 1, 3, 0, false, false, false, 0}, now, tr).steps[0].label, "2/3 aktif");
  EXPECT_EQ(Commands::reannounceRunning(2, en).headline, "Reannouncing to 2 tracker(s) + DHT/LSD…");
  EXPECT_EQ(Commands::reannounceRunning(2, tr).headline, "2 izleyici + DHT/LSD şimdi sorgulanıyor…");
  EXPECT_EQ(Commands::reannounceRunning(2, en).steps[1].label, "DHT / LSD");
}

// Covers the outcomes of adding public trackers and of moving files: done, nothing to do, refused
// and failed each have their own tone.
TEST(InspectorFeedback, BoostAndMove) {
  const auto privateTorrent = Commands::boostPrivate(now, tr);
  EXPECT_EQ(privateTorrent.tone, Tone::warning);
  EXPECT_EQ(privateTorrent.headline, "Özel torrent — açık izleyici takviyesi kapalı (BEP 27)");
  // A private torrent is refused before any work, so there are neither steps nor a duration.
  EXPECT_TRUE(privateTorrent.steps.empty());
  EXPECT_FALSE(privateTorrent.durationMs);
  EXPECT_EQ(Commands::boostRunning(en).headline, "Adding live Halvorn public trackers & announcing…");
  const auto added = Commands::boostFinished(4, 250, now, en);
  EXPECT_EQ(added.tone, Tone::success);
  EXPECT_EQ(added.headline, "Added +4 Halvorn public tracker(s) & announced");
  EXPECT_EQ(Commands::boostFinished(4, 250, now, tr).headline, "+4 Halvorn açık izleyicisi eklendi ve sorgulandı");
  const auto none = Commands::boostFinished(0, 0, now, tr);
  EXPECT_EQ(none.tone, Tone::unchanged);
  EXPECT_EQ(none.headline, "Güncel — tüm Halvorn açık izleyicileri zaten ekli");
  // The duration passed in is 0 but is reported as 1, unlike the move below that keeps its 0.
  EXPECT_EQ(none.durationMs, 1);

  EXPECT_EQ(Commands::moveTitle("a b", en), "Move 'a b' to Folder");
  EXPECT_EQ(Commands::moveTitle("a b", tr), "'a b' Dosyalarını Taşı");
  EXPECT_EQ(Commands::moveRunning("Films", tr).headline, "Torrent dosyaları Films klasörüne taşınıyor…");
  // The numbers start with the file count and the bytes. Sizes use steps of 1000: 2500 bytes read
  // "2.5 KB", where steps of 1024 would give 2.4.
  const StorageMoveReport moved{"/old", "/new/Films", 3, 2500, 17};
  const auto m4 = Commands::moveFinished(moved, "Films", now, en);
  EXPECT_EQ(m4.tone, Tone::success);
  EXPECT_EQ(m4.headline, "Moved 3 file(s) (2.5 KB) to Films");
  EXPECT_EQ(m4.detail, "/new/Films");
  EXPECT_EQ(Commands::moveFinished(moved, "Films", now, tr).headline, "3 dosya (2.5 KB) Films klasörüne taşındı");
  EXPECT_EQ(Commands::moveFinished(moved, "Films", now, tr).steps[1].label, "3 dosya");
  // Old and new path are equal and no file was moved, which is reported as unchanged and not as a
  // move of 0 files.
  const auto same = Commands::moveFinished({"/x/y", "/x/y", 0, 0, 0}, "y", now, en);
  EXPECT_EQ(same.tone, Tone::unchanged);
  EXPECT_EQ(same.headline, "Already in selected folder — no files moved");
  EXPECT_EQ(same.detail, "/x/y");
  EXPECT_EQ(same.durationMs, 0);
  EXPECT_EQ(same.steps[0].label, "FDs Closed");
  const auto failed = Commands::moveFailed("disk full", now, tr);
  EXPECT_EQ(failed.tone, Tone::error);
  EXPECT_EQ(failed.headline, "Klasör taşınamadı");
  // The cause goes untranslated into the detail, while the headline is a fixed text in the chosen
  // language.
  EXPECT_EQ(failed.detail, "disk full");
  EXPECT_TRUE(failed.steps.empty());
  // A trailing slash is ignored, so the result is "b" and not an empty name.
  EXPECT_EQ(Commands::lastComponent("/a/b/"), "b");
}

// Outer white space is dropped, then a bracketed host is split after its bracket and anything else
// at the last colon, so "::1:6881" gives host "::1". The host must not be empty. The port must lie
// in 1 to 65535; one leading plus is accepted, but a second plus, a minus or an inner space is
// not.
TEST(InspectorCommands, PeerAddresses) {
  using P = Inspector::PeerAddressProblem;
  struct Case {
    const char* text;
    std::optional<Inspector::PeerAddress> address;
    // Compared only when no address is expected; in the rows with an address it is just a filler.
    P problem;
  };
  const Case cases[] = {
      {"[::1]:6881", Inspector::PeerAddress{"::1", 6881}, P::empty},
      {"::1:6881", Inspector::PeerAddress{"::1", 6881}, P::empty},
      {"  10.0.0.5:51413 \n", Inspector::PeerAddress{"10.0.0.5", 51413}, P::empty},
      {"peer.example:+6881", Inspector::PeerAddress{"peer.example", 6881}, P::empty},
      {"[::1]", std::nullopt, P::bracketWithoutPort},
      {"[::1]6881", std::nullopt, P::bracketWithoutPort},
      {"10.0.0.5", std::nullopt, P::noColon},
      {"[::1", Inspector::PeerAddress{"[:", 1}, P::empty},  // no "]": split at the last colon
      {"10.0.0.5:0", std::nullopt, P::invalid},
      {"10.0.0.5:65536", std::nullopt, P::invalid},
      {":6881", std::nullopt, P::invalid},
      {"[]:6881", std::nullopt, P::invalid},
      {"10.0.0.5:", std::nullopt, P::invalid},
      {"10.0.0.5: 6881", std::nullopt, P::invalid},
      {"10.0.0.5:++6881", std::nullopt, P::invalid},
      {"10.0.0.5:-1", std::nullopt, P::invalid},
      {"   \t\n", std::nullopt, P::empty},
  };
  for (const auto& c : cases) {
    const auto parsed = Inspector::parsePeerAddress(c.text);
    EXPECT_EQ(parsed.address, c.address) << c.text;
    if (!c.address) {
      EXPECT_EQ(parsed.problem, c.problem) << c.text;
    }
  }
  EXPECT_EQ(Inspector::peerAddressProblemText(P::bracketWithoutPort, en), "Use format host:port or [ipv6]:port");
  EXPECT_EQ(Inspector::peerAddressProblemText(P::noColon, tr), "Biçim: ip:port olmalı (örn. 192.168.1.20:51413)");
  EXPECT_EQ(Inspector::peerAddressProblemText(P::invalid, en), "Invalid IP address or port number (1–65535)");
  EXPECT_EQ(Inspector::peerAddressProblemText(P::invalid, tr), "Geçersiz IP adresi veya port numarası (1–65535)");
  // Empty input has no message, so the text for this problem is an empty string.
  EXPECT_EQ(Inspector::peerAddressProblemText(P::empty, en), "");
}

// A path is built from the folder and separate components. An empty folder, an empty list, or a
// component that is "." or ".." or contains a slash yields no path. The folder itself is
// normalised: "/data/./dl" becomes "/data/dl".
TEST(InspectorCommands, FilePlacesStayInsideTheSaveFolder) {
  struct Case {
    const char* folder;
    std::vector<std::string> components;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"/data/dl", {"Show", "ep1.mkv"}, "/data/dl/Show/ep1.mkv"},
      {"/data/dl/", {"Show", "ep1.mkv"}, "/data/dl/Show/ep1.mkv"},
      {"/data/./dl", {"a.bin"}, "/data/dl/a.bin"},
      {"/data/dl", {}, std::nullopt},
      {"/data/dl", {"..", "x"}, std::nullopt},
      {"/data/dl", {"a/b"}, std::nullopt},
      {"/data/dl", {"."}, std::nullopt},
      {"", {"a"}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto path = Commands::resolvedFilePath(c.folder, c.components);
    // The path is turned into a string so that a missing result and a wrong one can be compared in
    // a single check.
    EXPECT_EQ(path ? std::optional(path->string()) : std::nullopt, c.path) << c.folder;
  }
  test::TempDir dir;
  std::filesystem::create_directories(dir / "Show");
  // Created next to the temporary folder so that "../x" really exists: it must be refused for
  // lying outside, not for being absent.
  std::filesystem::create_directories(dir.path().parent_path() / "x");
  EXPECT_EQ(Commands::torrentRevealTarget(dir.path().string(), "Show").path, dir / "Show");
  EXPECT_TRUE(Commands::torrentRevealTarget(dir.path().string(), "Show").selectItem);
  // Names that leave the folder, are missing or are empty fall back to the folder itself with
  // nothing selected. "Show/../../x" starts inside and climbs out only further on.
  for (const char* name : {"../x", "..", "Show/../../x", "Missing", ""}) {
    const auto target = Commands::torrentRevealTarget(dir.path().string(), name);
    EXPECT_FALSE(target.selectItem) << name;
    EXPECT_EQ(target.path, dir.path()) << name;
  }
  // Each slash becomes an underscore, so the name cannot point into another folder.
  EXPECT_EQ(Commands::exportFileName("a/b"), "a_b.torrent");
  EXPECT_EQ(Commands::exportFileName("//x"), "__x.torrent");
  // The name comes from the torrent's metadata: one safe file name, its type kept whole.
  EXPECT_EQ(Commands::exportFileName(".."), "_.torrent");
  // A leading dash and a line break are replaced as well.
  EXPECT_EQ(Commands::exportFileName("-x\ny"), "_x_y.torrent");
  std::string accented;
  // Each of these characters takes two bytes in UTF-8, so the name grows to 301 bytes with the "a"
  // in front.
  for (int i = 0; i < 150; ++i) accented += "\u00e9";
  const auto longName = Commands::exportFileName("a" + accented);
  // The limit counts bytes and includes the extension: 1 + 246 + 8 = 255, a common maximum for
  // file names. The 246 bytes are 123 whole characters, so none is cut in half.
  EXPECT_EQ(longName, "a" + accented.substr(0, 246) + ".torrent");
}

}  // namespace
}  // namespace zarn
