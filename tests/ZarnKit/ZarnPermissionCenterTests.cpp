/*
 * Checks the permission probes, the rules that sort paths into protected folders, and the ledger
 * that remembers which one-time prompts have been claimed. The path rules are tested with tables
 * in which the home folder is an argument, so the results do not depend on who runs them. The
 * ledger tests run under a temporary home and share one stored value in
 * ZarnUserDefaults::standard(), which they read back directly to check the exact content.
 */
#include "ZarnKit/System/ZarnPermissionCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ZarnKit/Foundation/JSON.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

using Status = ZarnCodeSignatureStatus;
using Category = ZarnProtectedFolderCategory;

// Pins spelling and order together: raws follows allCases(), so a kind that is added, renamed or
// moved fails here. Each raw value must also lead back to its own kind.
TEST(ZarnSystemPermissionKind, RawValues) {
  std::vector<std::string> raws;
  for (auto kind : permission_kind::allCases()) {
    raws.emplace_back(permission_kind::rawValue(kind));
    EXPECT_EQ(permission_kind::fromRawValue(permission_kind::rawValue(kind)), kind);
    EXPECT_EQ(permission_kind::settingsURL(kind), std::nullopt);
  }
  EXPECT_EQ(raws, (std::vector<std::string>{"accessibility", "screenRecording", "systemAudio", "fullDiskAccess",
                                            "filesAndFolders", "automation", "camera", "microphone", "localNetwork"}));
  // Raw values are matched with letter case, and the known form is "camera".
  EXPECT_EQ(permission_kind::fromRawValue("Camera"), std::nullopt);
  EXPECT_EQ(protected_folder::fromRawValue("libraryAppData"), Category::libraryAppData);
  EXPECT_EQ(protected_folder::rawValue(Category::networkVolume), "networkVolume");
  EXPECT_EQ(protected_folder::fromRawValue("music"), std::nullopt);
}

TEST(ZarnPermissionCenter, ClassifiesCodeRequirements) {
  // Outer blanks are trimmed from the kept text, but its inner spelling stays. The first row loses
  // its spaces and newline, and "Certificate LEAF" is recognised in spite of its capitals. A
  // certificate or anchor clause gives a stable status and a cdhash an ad hoc one, while an
  // identifier alone proves neither and stays unknown.
  const std::pair<std::string, Status> cases[] = {
      {"  identifier \"x\" and Certificate LEAF = H\"ab\"\n", Status::stableCertificate("identifier \"x\" and Certificate LEAF = H\"ab\"")},
      {"anchor apple generic", Status::stableCertificate("anchor apple generic")},
      {"certificate root = H\"1\"", Status::stableCertificate("certificate root = H\"1\"")},
      {"cdhash H\"0123\"", Status::adHocCDHash("cdhash H\"0123\"")},
      {"identifier \"x\"", Status::unknown()},
      {" \n\t", Status::unknown()},
  };
  for (auto& [text, expected] : cases) EXPECT_EQ(ZarnPermissionCenter::classifyCodeRequirement(text), expected) << text;

  EXPECT_EQ(Status::unsignedCode().requirementSummary(), "unsigned");
  EXPECT_EQ(Status::unknown().requirementSummary(), "unknown");
  EXPECT_EQ(Status::adHocCDHash("cdhash x").requirementSummary(), "cdhash x");
  EXPECT_TRUE(Status::stableCertificate("r").isStableForTCC());
  // The other three kinds are not stable, even when they carry a requirement text as adHocCDHash
  // does.
  for (auto s : {Status::adHocCDHash("r"), Status::unsignedCode(), Status::unknown()}) EXPECT_FALSE(s.isStableForTCC());
}

TEST(ZarnPermissionCenter, ProbesReportWhatThisDesktopAllows) {
  EXPECT_TRUE(ZarnPermissionCenter::isAccessibilityGranted(true));
  EXPECT_TRUE(ZarnPermissionCenter::isScreenRecordingGranted());
  EXPECT_TRUE(ZarnPermissionCenter::isFullDiskAccessGranted("/home/u", false));
  // The status is unknown and not unsignedCode, so nothing is claimed about the file's signature.
  EXPECT_EQ(ZarnPermissionCenter::codeSignatureStatus("/bin/sh"), Status::unknown());
  ZarnPermissionCenter::openSystemSettings(ZarnSystemPermissionKind::camera);  // nothing to open, nothing thrown
}

TEST(ZarnPermissionCenter, ClassifiesProtectedFolders) {
  test::TempHome home;  // for the "~" forms
  const std::string H = "/home/u";
  // The "~" rows need the real value of the redirected home. The last row passes "~" as the home
  // folder as well, so both arguments are expanded before they are compared.
  const std::string T = home.path().string();
  // Package endings are matched in any letter case and also outside home, so My.PhotosLibrary on
  // the Desktop is a photo library and not a Desktop item. The home folders are matched with
  // letter case and by whole path components: DownloadsOld and Library/Mailbox belong to no
  // category. Paths are normalised first, so "Documents/a/../b" still lies in Documents and a
  // closing slash changes nothing.
  const std::tuple<std::string, std::string, std::optional<Category>> cases[] = {
      {H + "/Desktop/My.PhotosLibrary/originals", H, Category::photosLibrary},  // package rules come first
      {H + "/Pictures/x.photoslibrary", H, Category::photosLibrary},
      {"/media/x.MusicLibrary/", H, Category::mediaLibrary},
      {"/media/tv.tvlibrary/a", H, Category::mediaLibrary},
      {H + "/Desktop", H, Category::desktop},
      {H + "/Desktop/", H, Category::desktop},
      {H + "/Documents/a/../b", H, Category::documents},
      {H + "/Downloads/x", H, Category::downloads},
      {H + "/DownloadsOld", H, std::nullopt},
      {H + "/desktop", H, std::nullopt},  // case-sensitive
      {H + "/Library", H, std::nullopt},
      {H + "/Library/Mail", H, Category::libraryAppData},
      {H + "/Library/Mail/V10/x", H, Category::libraryAppData},
      {H + "/Library/Application Support/com.apple.TCC", H, Category::libraryAppData},
      {H + "/Library/Application Support/Other", H, std::nullopt},
      {H + "/Library/Mailbox", H, std::nullopt},
      {H, H, std::nullopt},
      {"~/Desktop", T, Category::desktop},
      {"~/Library/Safari/", "~", Category::libraryAppData},
  };
  for (auto& [path, homeDir, expected] : cases) {
    EXPECT_EQ(ZarnPermissionCenter::classifyProtectedFolder(path, homeDir), expected) << path;
  }
}

TEST(ZarnPermissionCenter, SkipRule) {
  const std::string H = "/home/u", L = H + "/Library";
  // The root is the folder where a scan began and path the subfolder it is about to enter.
  struct Case {
    std::string path, root;
    bool fullDiskAccess;
    bool skip;
  };
  // Full disk access settles the answer first, then the root and its ancestors are let through.
  // Library/Mail is skipped under root Library but not under root Library/Mail/V10, because the
  // scan was started inside it. Desktop is skipped only when the scan comes down from home; with
  // root Music it does not lie on the way. Desktop/sub is not skipped, since the rule applies to
  // the protected folder itself.
  const Case cases[] = {
      {H + "/Desktop", H, true, false},  // granted: never skip
      {L, H, true, false},
      {H, H, false, false},  // the root itself and its ancestors
      {"/home", H + "/Desktop", false, false},
      {H + "/Desktop", H + "/Desktop", false, false},
      {H + "/Desktop", H, false, true},
      {H + "/Documents", H, false, true},
      {H + "/Downloads", H, false, true},
      {H + "/.Trash", H, false, true},
      {H + "/Desktop", H + "/Music", false, false},  // root below home: Desktop is not on the way
      {H + "/Desktop/sub", H, false, false},
      {L, H, false, true},
      {L, "/", false, true},
      {L, L, false, false},
      {L + "/Mail", L, false, true},  // a trap subfolder even with the root at Library
      {L + "/Safari", L, false, true},
      {L + "/Mail", L + "/Mail/V10", false, false},  // an ancestor of the root
      {L + "/Mail/V10/x", L + "/Mail/V10", false, false},
      {L + "/Application Support/AddressBook", L, false, true},
      {L + "/Application Support", L, false, false},
      {L + "/Caches", L, false, false},
      {H + "/Pictures/A.photoslibrary", H, false, true},
      {H + "/Pictures/A.PhotosLibrary", H + "/Pictures", false, true},
      {H + "/Pictures/A.photoslibrary", H + "/Pictures/A.photoslibrary", false, false},
      {"/srv/data", "/srv", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZarnPermissionCenter::shouldSkipSubdirectoryToAvoidTCCPrompts(c.path, c.root, c.fullDiskAccess, H), c.skip)
        << c.path << " under root " << c.root;
  }
}

class PromptLedgerTest : public ::testing::Test {
 protected:
  // Each ledger made here uses the same key, so what one of them stores is what the next one
  // finds.
  ZarnPermissionPromptLedger makeLedger() {
    return ZarnPermissionPromptLedger("com.halvorn.tests.prompts", ZarnUserDefaults::standard());
  }
  test::TempHome home;
  // Whole seconds, so that the stored numbers can be compared exactly as doubles.
  const std::chrono::system_clock::time_point t1 = std::chrono::system_clock::from_time_t(1'700'000'000);
  // Members are initialised in the order of declaration, so t1 has to stand above t2.
  const std::chrono::system_clock::time_point t2 = t1 + std::chrono::seconds(60);
};

TEST_F(PromptLedgerTest, ClaimsOnceUntilReset) {
  auto ledger = makeLedger();
  EXPECT_FALSE(ledger.hasPrompted("fda"));
  EXPECT_TRUE(ledger.claimOneTimePrompt("fda", t1));
  EXPECT_FALSE(ledger.claimOneTimePrompt("fda", t2));
  EXPECT_TRUE(ledger.hasPrompted("fda"));
  // The losing claim came with t2, but the stored time is still that of t1: a refused claim writes
  // nothing.
  EXPECT_EQ(ZarnUserDefaults::standard().value("com.halvorn.tests.prompts"), (Json{{"fda", 1'700'000'000.0}}));

  // Unlike a claim, markPrompted overwrites an existing time. The value for "fda" moves on by 60
  // seconds to 1'700'000'060.
  ledger.markPrompted("fda", t2);
  ledger.markPrompted("camera", t1);
  EXPECT_EQ(ZarnUserDefaults::standard().value("com.halvorn.tests.prompts"),
            (Json{{"camera", 1'700'000'000.0}, {"fda", 1'700'000'060.0}}));
  ledger.reset("fda");
  EXPECT_TRUE(ledger.claimOneTimePrompt("fda", t1));
  // Resetting an id that was never stored leaves the other entries alone.
  ledger.reset("never");
  EXPECT_TRUE(ledger.hasPrompted("camera"));
  ledger.resetAll();
  // resetAll removes the stored value itself instead of leaving an empty object behind.
  EXPECT_EQ(ZarnUserDefaults::standard().value("com.halvorn.tests.prompts"), std::nullopt);
  EXPECT_TRUE(ledger.claimOneTimePrompt("camera", t1));
}

TEST_F(PromptLedgerTest, AStoredValueOfTheWrongShapeReadsAsEmpty) {
  // The three shapes are a plain string, an array, and an object whose time is a text instead of a
  // number.
  for (Json wrong : {Json("x"), Json::array({1}), Json{{"fda", "yesterday"}}}) {
    ZarnUserDefaults::standard().set("com.halvorn.tests.prompts", wrong);
    auto ledger = makeLedger();
    EXPECT_FALSE(ledger.hasPrompted("fda")) << wrong.dump();
    EXPECT_TRUE(ledger.claimOneTimePrompt("camera", t1));
    // The claim replaces the unusable value as a whole, so the "fda" entry with its text time does
    // not survive beside "camera".
    EXPECT_EQ(ZarnUserDefaults::standard().value("com.halvorn.tests.prompts"), (Json{{"camera", 1'700'000'000.0}}));
  }
}

TEST_F(PromptLedgerTest, ConcurrentClaimsHaveExactlyOneWinner) {
  auto ledger = makeLedger();
  for (int round = 0; round < 5; ++round) {
    // Each round needs a new id, because one claimed in an earlier round could not be won again.
    auto id = "prompt-" + std::to_string(round);
    std::atomic<int> winners{0};
    // A starting gate: the threads spin until all eight exist, so their claims fall close
    // together. Without it the first thread could finish before the last one starts, and the test
    // would prove little.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&] {
        while (!go) std::this_thread::yield();
        if (ledger.claimOneTimePrompt(id, t1)) ++winners;
      });
    }
    go = true;
    // The threads use id, go and winners by reference, so they must end before the round does.
    for (auto& t : threads) t.join();
    EXPECT_EQ(winners.load(), 1) << id;
  }
}

}  // namespace
}  // namespace zarn
