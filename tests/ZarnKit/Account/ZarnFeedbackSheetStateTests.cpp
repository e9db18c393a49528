/*
 * Drives the feedback sheet's state object through its life: attaching screenshots, sending,
 * failing, succeeding and starting another note. Attachments from the clipboard or from picked
 * files land in one list under the same count and size limits. beginSubmit turns the fields into a
 * separate note, which the caller hands to the service, and finishSubmit or failSubmit then closes
 * the attempt. The tests up to the last one need no network; that one posts a note to a local
 * Python server and reads back what arrived.
 */
#include "ZarnKit/Account/ZarnFeedbackSheetState.h"

#include <gtest/gtest.h>

#include <fstream>

#include "ZarnKit/Foundation/JSON.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Compared word for word with the sheet's messages. addPickedFiles takes no language, so these
// English texts depend on the fixture's temporary home setting the current language.
const std::string kTooMany = "You can attach up to 5 screenshots.";
const std::string kTooLarge = "Each screenshot must be smaller than 5 MB.";

// The stream is a temporary that closes at the end of its statement, so the file is complete
// before its path is returned. The content is just the letter x, so an image type reported for it
// can only come from the file name.
fs::path writeFile(const test::TempDir& dir, const std::string& name, std::size_t size) {
  fs::path path = dir / name;
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
  return path;
}

// Builds an attachment in memory. The caller picks the id, while the file name is the same for
// each one, so shots are told apart by id.
ZarnFeedbackScreenshot shot(const std::string& id, std::size_t size = 3) {
  return {id, "clipboard-1.png", "image/png", Bytes(size, 1)};
}

class FeedbackSheetStateTest : public testing::Test {
 protected:
  test::TempHome home;  // the current language: English
  test::TempDir files;
};

TEST_F(FeedbackSheetStateTest, FreshSheet) {
  ZarnFeedbackSheetState s;
  EXPECT_EQ(s.kind, ZarnFeedbackKind::feature);
  EXPECT_TRUE(s.email.empty() && s.senderName.empty() && s.subject.empty() && s.message.empty());
  EXPECT_TRUE(s.screenshots.empty());
  EXPECT_FALSE(s.isSubmitting || s.errorMessage || s.statusHint || s.receipt);
}

TEST_F(FeedbackSheetStateTest, Clipboard) {
  struct Case {
    const char* name;
    std::size_t already;
    std::optional<ZarnFeedbackScreenshot> clipboard;
    std::size_t after;
    std::optional<std::string> error, hint;
  };
  // Success or an empty clipboard clears the old error and replaces the hint. A refusal for count
  // or size sets the error and leaves both the list and the older hint as they were.
  const Case cases[] = {
      {"no image", 0, std::nullopt, 0, std::nullopt,
       "No image found on the clipboard right now. Take a screenshot first, then click Paste."},
      {"image", 1, shot("c"), 2, std::nullopt, "Screenshot pasted from clipboard."},
      {"full", 5, shot("c"), 5, kTooMany, "older hint"},
      {"too large", 0, shot("c", ZarnFeedbackService::maxScreenshotBytes + 1), 0, kTooLarge, "older hint"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZarnFeedbackSheetState s;
    for (std::size_t i = 0; i < c.already; ++i) s.screenshots.push_back(shot(std::to_string(i)));
    // Seeded with old texts so the table can tell "cleared", "replaced" and "left alone" apart; on
    // a fresh sheet an untouched field would look like a cleared one.
    s.errorMessage = "older error";
    s.statusHint = "older hint";
    s.pasteFromClipboard([&] { return c.clipboard; }, ZarnLanguage::en);
    EXPECT_EQ(s.screenshots.size(), c.after);
    EXPECT_EQ(s.errorMessage, c.error);
    EXPECT_EQ(s.statusHint, c.hint);
  }
  ZarnFeedbackSheetState turkish;
  turkish.pasteFromClipboard([] { return std::nullopt; }, ZarnLanguage::tr);
  EXPECT_EQ(turkish.statusHint,
            "Panoda görsel bulunamadı. Önce ekran görüntüsü alıp ardından Panodan Yapıştır'a tıklayın.");
}

TEST_F(FeedbackSheetStateTest, PickedFiles) {
  ZarnFeedbackSheetState s;
  // The extension is matched without regard to case, and one that isn't recognised, such as .bmp,
  // falls back to image/png.
  s.addPickedFiles({writeFile(files, "Photo.JPG", 4), writeFile(files, "shot.webp", 4), writeFile(files, "anim.GIF", 4),
                    writeFile(files, "scan.png", 4), writeFile(files, "other.bmp", 4)});
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& shot : s.screenshots) seen.emplace_back(shot.filename, shot.mimeType);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"Photo.JPG", "image/jpeg"},
                                                                    {"shot.webp", "image/webp"},
                                                                    {"anim.GIF", "image/gif"},
                                                                    {"scan.png", "image/png"},
                                                                    {"other.bmp", "image/png"}}));
  EXPECT_FALSE(s.errorMessage);

  // 3 attached, 4 picked: two join in order, then the limit stops the rest.
  ZarnFeedbackSheetState three;
  for (int i = 0; i < 3; ++i) three.screenshots.push_back(shot(std::to_string(i)));
  three.addPickedFiles({writeFile(files, "a.png", 2), writeFile(files, "b.png", 2), writeFile(files, "c.png", 2),
                        writeFile(files, "d.png", 2)});
  ASSERT_EQ(three.screenshots.size(), 5u);
  EXPECT_EQ(three.screenshots[3].filename, "a.png");
  EXPECT_EQ(three.screenshots[4].filename, "b.png");
  // 3 + 2 reaches the limit of 5, so c.png and d.png are left out and the message reports the
  // limit. The files that had already joined stay.
  EXPECT_EQ(three.errorMessage, kTooMany);

  // Exactly the limit joins; one byte more is refused and the next file still counts;
  // empty and missing files pass silently.
  ZarnFeedbackSheetState sizes;
  sizes.addPickedFiles({writeFile(files, "exact.png", ZarnFeedbackService::maxScreenshotBytes),
                        writeFile(files, "over.png", ZarnFeedbackService::maxScreenshotBytes + 1),
                        writeFile(files, "empty.png", 0), files / "missing.png", writeFile(files, "after.png", 1)});
  // Of the five picked files only exact.png and after.png join, which shows that the loop goes on
  // past a refused, an empty and a missing file.
  ASSERT_EQ(sizes.screenshots.size(), 2u);
  EXPECT_EQ(sizes.screenshots[0].data.size(), ZarnFeedbackService::maxScreenshotBytes);
  EXPECT_EQ(sizes.screenshots[1].filename, "after.png");
  EXPECT_EQ(sizes.errorMessage, kTooLarge);  // an earlier message stays when a later file joins
}

TEST_F(FeedbackSheetStateTest, RemoveSendAndAnotherNote) {
  ZarnFeedbackSheetState s;
  // The same path is picked twice, so the two attachments share a name and content. Removing one
  // must go by id, or both could disappear.
  s.addPickedFiles({writeFile(files, "same.png", 1), writeFile(files, "same.png", 1)});
  ASSERT_EQ(s.screenshots.size(), 2u);
  // Copied before the removal, because the second screenshot then moves to index 0.
  std::string keep = s.screenshots[1].id;
  s.errorMessage = "stays";
  s.removeScreenshot(s.screenshots[0].id);
  ASSERT_EQ(s.screenshots.size(), 1u);
  EXPECT_EQ(s.screenshots[0].id, keep);
  EXPECT_EQ(s.errorMessage, "stays");

  s.kind = ZarnFeedbackKind::bug;
  s.email = "a@b.c";
  s.senderName = "Ada";
  s.subject = "Title";
  s.message = "Details here";
  // Starting a send clears the leftover "stays" error. This call only builds the note; nothing in
  // this test hands it to the service.
  auto sent = s.beginSubmit({"Zarn Torrent", {"1.2.3", "9"}, ZarnLanguage::tr, "http://127.0.0.1:1"});
  EXPECT_TRUE(s.isSubmitting);
  EXPECT_FALSE(s.errorMessage);
  s.message = "edited while sending";  // the note in flight is the snapshot
  EXPECT_EQ(sent.message, "Details here");
  EXPECT_EQ(sent.kind, ZarnFeedbackKind::bug);
  EXPECT_EQ(sent.language, ZarnLanguage::tr);
  EXPECT_EQ(sent.screenshots.size(), 1u);

  // A failed send ends the submitting state but keeps what was typed, so the user can try again,
  // as the second beginSubmit does.
  s.failSubmit("Please write a bit more detail (at least 10 characters).");
  EXPECT_FALSE(s.isSubmitting);
  EXPECT_EQ(s.subject, "Title");
  s.beginSubmit({"Zarn Torrent", {"1.2.3", "9"}, ZarnLanguage::en, std::nullopt});
  s.finishSubmit({"FB-1", 1, "Thanks"});
  EXPECT_FALSE(s.isSubmitting);
  s.statusHint = "hint";
  // Clears what belonged to the sent note: subject, message, screenshots, receipt and error. The
  // kind, the sender's details and the hint carry over to the next one.
  s.resetForAnotherNote();
  EXPECT_FALSE(s.receipt || s.errorMessage);
  EXPECT_TRUE(s.subject.empty() && s.message.empty() && s.screenshots.empty());
  EXPECT_EQ(s.kind, ZarnFeedbackKind::bug);
  EXPECT_EQ(s.email, "a@b.c");
  EXPECT_EQ(s.senderName, "Ada");
  EXPECT_EQ(s.statusHint, "hint");
}

// The sheet's note reaches the receiver with every field and file.
TEST_F(FeedbackSheetStateTest, ReceiverGetsEveryFieldAndFile) {
  // The server process writes its files into this directory. Declared before the process, it is
  // destroyed after it.
  test::TempDir server;
  test::ServerProcess receiver({"/usr/bin/python3", ::zarn::test::sourcePath("/tests/support/peers/feedback_server.py"),
                                server.path().string()});
  // The port is known only once the server has written server.json, so this waits up to 500 × 20
  // ms = 10 s for that file.
  for (int i = 0; i < 500 && !fs::exists(server / "server.json"); ++i) std::this_thread::sleep_for(20ms);
  std::ifstream info(server / "server.json");
  int port = parseJSON(std::string(std::istreambuf_iterator<char>(info), {}))["port"].get<int>();

  ZarnFeedbackSheetState s;
  s.kind = ZarnFeedbackKind::newApp;
  s.email = "ada@example.org";
  s.senderName = "Ada";
  s.subject = "An idea";
  s.message = "A long enough message.";
  s.addPickedFiles({writeFile(files, "one.png", 3), writeFile(files, "two.jpg", 4)});
  auto note = s.beginSubmit({"Zarn Torrent", {"2.0.1", "5"}, ZarnLanguage::en,
                             "http://127.0.0.1:" + std::to_string(port) + "/ok"});
  // submit returns only with a receipt in hand, so request.json can be read straight afterwards
  // without another wait.
  s.finishSubmit(ZarnFeedbackService::submit(note));
  ASSERT_TRUE(s.receipt);
  std::ifstream in(server / "request.json");
  Json request = parseJSON(std::string(std::istreambuf_iterator<char>(in), {}));
  std::map<std::string, std::string> fields;
  std::vector<std::string> names;
  for (const auto& part : request["parts"]) {
    // A part with no file name is a plain form field and is kept by its name. The others are
    // files, collected in order of arrival so that the attachment order can be checked too.
    if (part["filename"].is_null()) fields[part["name"]] = part["value"];
    else names.push_back(part["filename"]);
  }
  // The kind travels as its wire name: newApp is sent as "new_app".
  EXPECT_EQ(fields["type"], "new_app");
  EXPECT_EQ(fields["email"], "ada@example.org");
  EXPECT_EQ(fields["sender_name"], "Ada");
  EXPECT_EQ(fields["subject"], "An idea");
  EXPECT_EQ(fields["message"], "A long enough message.");
  EXPECT_EQ(fields["app_version"], "2.0.1");
  EXPECT_EQ(fields["program_name"], "Zarn Torrent");
  EXPECT_EQ(names, (std::vector<std::string>{"one.png", "two.jpg"}));
}

}  // namespace
}  // namespace zarn
