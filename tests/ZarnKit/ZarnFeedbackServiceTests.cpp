/*
 * Tests the feedback service from its address lookup to the bytes that a server receives. The
 * first tests call the pure helpers for base address, app slug, web page URL, multipart body and
 * texts. The rest use a fixture that starts a small Python server on loopback, submits a form to
 * it and reads back the request the server wrote to disk. The first path segment of the base URL
 * selects the server's answer, so one server covers success, rejection and redirect. Validation
 * cases rely on the absence of that request file to show that nothing was sent.
 */
#include "ZarnKit/Feedback/ZarnFeedbackService.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/UserDefaults.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace FS = ZarnFeedbackService;

using test::ScopedEnv;

std::string osText() {
  // Zeroed first, so that a failed uname would leave empty strings and not stray memory.
  utsname u{};
  ::uname(&u);
  return std::string("Linux ") + u.release + " (" + u.machine + ")";
}

TEST(ZarnFeedbackService, BaseURLResolvesOverrideThenEnvironmentThenDefaults) {
  test::TempHome home;
  // The first expectation is about the built-in address, so the variable must be unset before
  // anything is resolved.
  ScopedEnv env("HALVORN_FEEDBACK_BASE_URL", std::nullopt);
  EXPECT_EQ(FS::resolvedBaseURL(std::nullopt), "https://halvorn.com");
  ZarnUserDefaults::standard().set(FS::baseURLDefaultsKey, " https://defaults.example/ ");
  // Whitespace is trimmed before slashes, otherwise the space at the end would shield the slash.
  // Paths are appended later with their own leading slash, so the base must not end in one.
  EXPECT_EQ(FS::resolvedBaseURL(std::nullopt), "https://defaults.example");
  ::setenv("HALVORN_FEEDBACK_BASE_URL", "https://env.example//", 1);
  // The stored default is still set at this point, which shows that the environment outranks it.
  EXPECT_EQ(FS::resolvedBaseURL(std::nullopt), "https://env.example");
  EXPECT_EQ(FS::resolvedBaseURL("   \n"), "https://env.example");  // a blank override falls through
  EXPECT_EQ(FS::resolvedBaseURL("  https://override.example///\t"), "https://override.example");
  EXPECT_EQ(FS::resolvedBaseURL("//x//"), "x");
}

TEST(ZarnFeedbackService, AppNameSlugAndSystem) {
  // The first of the four names that isn't blank after trimming is used, and the fallback only
  // when all of them are absent or blank.
  EXPECT_EQ(FS::resolvedCurrentAppName({std::nullopt, "  Zarn Torrent ", "n", "p"}, "fb"), "Zarn Torrent");
  EXPECT_EQ(FS::resolvedCurrentAppName({std::nullopt, " ", "Name", "p"}, "fb"), "Name");
  EXPECT_EQ(FS::resolvedCurrentAppName({std::nullopt, std::nullopt, std::nullopt, "  "}, "fb"), "fb");
  EXPECT_EQ(FS::normalizedAppSlug("Torrent Client 2"), "torrentclient2");
  // Letters outside ASCII are kept and lower-cased, not stripped. A name without letters or digits
  // gives an empty slug, which callers treat as no slug.
  EXPECT_EQ(FS::normalizedAppSlug("Çalar Saat"), "çalarsaat");
  EXPECT_EQ(FS::normalizedAppSlug("— !"), "");
  EXPECT_EQ(FS::currentOSDescription(), osText());
}

TEST(ZarnFeedbackService, WebPageURLs) {
  test::TempHome home;
  ScopedEnv env("HALVORN_FEEDBACK_BASE_URL", std::nullopt);
  // Only spaces are escaped in the expected value; the parentheses around the machine name are
  // expected to appear as they are.
  const std::string os = "os=" + [] {
    std::string s = osText(), out;
    for (char c : s) out += c == ' ' ? std::string("%20") : std::string(1, c);
    return out;
  }();
  const ZarnAppVersion v{"1.4.2", "87"};
  // The path depends on the language, and empty values drop their parameter: "!!" has no slug and
  // an empty version adds no version. The build number never reaches the URL. In "1.0+beta&x=1"
  // the ampersand must become %26, or the page would read x as a parameter of its own. An
  // unacceptable base gives no URL at all, and plain http is accepted only for loopback hosts.
  struct Case {
    const char* what;
    std::string app;
    ZarnAppVersion version;
    ZarnFeedbackKind kind;
    ZarnLanguage language;
    std::optional<std::string> base;
    std::optional<std::string> expected;
  } cases[] = {
      {"english", "ZarnTorrent", v, ZarnFeedbackKind::feature, ZarnLanguage::en, std::nullopt,
       "https://halvorn.com/en/feedback?type=feature&source=desktop_app&" + os + "&app=zarntorrent&version=1.4.2"},
      {"turkish", "ZarnTorrent", v, ZarnFeedbackKind::bug, ZarnLanguage::tr, std::nullopt,
       "https://halvorn.com/tr/geri-bildirim?type=bug&source=desktop_app&" + os + "&app=zarntorrent&version=1.4.2"},
      {"brazilian portuguese, no slug, no version", "!!", {"", "1"}, ZarnFeedbackKind::newApp, ZarnLanguage::ptBR,
       "https://example.org/", "https://example.org/pt-BR/feedback?type=new_app&source=desktop_app&" + os},
      {"query characters in a value are escaped", "A", {"1.0+beta&x=1", "1"}, ZarnFeedbackKind::general,
       ZarnLanguage::en, "https://e.org",
       "https://e.org/en/feedback?type=general&source=desktop_app&" + os + "&app=a&version=1.0%2Bbeta%26x%3D1"},
      {"plain http on loopback", "A", v, ZarnFeedbackKind::general, ZarnLanguage::en, "http://127.0.0.1:8080",
       "http://127.0.0.1:8080/en/feedback?type=general&source=desktop_app&" + os + "&app=a&version=1.4.2"},
      {"plain http on ::1", "A", {"", ""}, ZarnFeedbackKind::general, ZarnLanguage::en, "http://[::1]:81",
       "http://[::1]:81/en/feedback?type=general&source=desktop_app&" + os + "&app=a"},
      {"plain http elsewhere", "A", v, ZarnFeedbackKind::general, ZarnLanguage::en, "http://example.org", std::nullopt},
      {"a file URL", "A", v, ZarnFeedbackKind::general, ZarnLanguage::en, "file:///etc", std::nullopt},
      {"a script URL", "A", v, ZarnFeedbackKind::general, ZarnLanguage::en, "javascript:alert(1)", std::nullopt},
      {"not a URL", "A", v, ZarnFeedbackKind::general, ZarnLanguage::en, "not a url at all", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FS::webFeedbackURL(c.app, c.version, c.kind, c.language, c.base), c.expected) << c.what;
}

TEST(ZarnFeedbackService, MultipartBytes) {
  std::vector<std::pair<std::string, std::string>> fields{{"type", "bug"}, {"empty", ""}, {"message", "héllo\r\nworld"}};
  // Quotes and line breaks would end the quoted filename or the header line early, so they are
  // removed from the name: this one becomes abc.png. The line break inside the message stays,
  // because it is part of the content.
  std::vector<ZarnFeedbackScreenshot> shots{{"id", "a\"b\r\nc.png", "image/png", Bytes{0x89, 0x00, 0x0A}}};
  Bytes body = FS::buildMultipartBody("B", fields, shots);
  std::string expected =
      "--B\r\nContent-Disposition: form-data; name=\"type\"\r\n\r\nbug\r\n"
      "--B\r\nContent-Disposition: form-data; name=\"message\"\r\n\r\nhéllo\r\nworld\r\n"
      "--B\r\nContent-Disposition: form-data; name=\"screenshots[]\"; filename=\"abc.png\"\r\n"
      "Content-Type: image/png\r\n\r\n";
  // The explicit length of 3 is needed because the second byte is zero and would otherwise end the
  // string after one byte.
  expected += std::string("\x89\x00\x0A", 3);
  expected += "\r\n--B--\r\n";
  EXPECT_EQ(std::string(body.begin(), body.end()), expected);
  Bytes empty = FS::buildMultipartBody("Z", {}, {});
  // Even without parts the closing boundary is written, so the body remains well formed.
  EXPECT_EQ(std::string(empty.begin(), empty.end()), "--Z--\r\n");
}

TEST(ZarnFeedbackService, KindsAndErrorTexts) {
  EXPECT_EQ(ZarnFeedbackKind::fromRawValue("new_app"), ZarnFeedbackKind::newApp);
  // The raw value is what goes over the wire, and it differs from the case name here.
  EXPECT_EQ(ZarnFeedbackKind::fromRawValue("newApp"), std::nullopt);
  EXPECT_EQ(ZarnFeedbackKind(ZarnFeedbackKind::general).symbolName(), "bubble.left.and.bubble.right.fill");
  EXPECT_EQ(ZarnFeedbackKind(ZarnFeedbackKind::feature).title(ZarnLanguage::tr), "Özellik & İyileştirme");
  EXPECT_EQ(ZarnFeedbackError::tooManyScreenshots(5).description(ZarnLanguage::en), "You can attach up to 5 screenshots.");
  EXPECT_EQ(ZarnFeedbackError::screenshotTooLarge(5).description(ZarnLanguage::tr),
            "Her ekran görüntüsü en fazla 5 MB olabilir.");
  EXPECT_EQ(ZarnFeedbackError::networkFailure("timeout").description(ZarnLanguage::en),
            "Could not reach halvorn.com (timeout). You can open the feedback page in your browser instead.");
  // A server's refusal is shown as received, whatever the language, while the other errors have a
  // text for each language.
  EXPECT_EQ(ZarnFeedbackError::serverRejected("HTTP 500").description(ZarnLanguage::tr), "HTTP 500");
  EXPECT_STREQ(ZarnFeedbackError::invalidEmail().what(), "Please enter a valid email address.");
}

// The loopback endpoint of tests/support/peers/feedback_server.py.
class FeedbackEndpoint : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server gets the temporary directory as its argument and reports through files in it:
    // server.json with its port, then request.json for what it received.
    server_.emplace(std::vector<std::string>{"/usr/bin/python3", ::zarn::test::sourcePath("/tests/support/peers/feedback_server.py"),
                                             dir_.path().string()});
    // Waits up to 500 × 20 ms, or ten seconds, and moves on as soon as the file appears.
    for (int i = 0; i < 500 && !fs::exists(dir_ / "server.json"); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(fs::exists(dir_ / "server.json"));
    std::ifstream in(dir_ / "server.json");
    port_ = parseJSON(std::string(std::istreambuf_iterator<char>(in), {}))["port"].get<int>();
  }
  // The answer's name becomes a path prefix, so a form for "ok" is posted to /ok/api/v1/feedback.
  std::string base(const std::string& answer) { return "http://127.0.0.1:" + std::to_string(port_) + "/" + answer; }
  Json lastRequest() {
    std::ifstream in(dir_ / "request.json");
    // A null value stands for no request so far.
    if (!in) return Json();
    return parseJSON(std::string(std::istreambuf_iterator<char>(in), {}));
  }
  // A form that passes validation as it is, so a test changes only what it is about. Email, name
  // and message carry extra whitespace, which makes the tests that read the request back check the
  // trimming too.
  ZarnFeedbackSubmission form(const std::string& answer) {
    ZarnFeedbackSubmission s;
    s.appName = "Zarn Torrent";
    s.version = {"1.4.2", "87"};
    s.kind = ZarnFeedbackKind::bug;
    s.email = "  a@b.c \n";
    s.senderName = " Ada ";
    s.subject = "Crash on start";
    s.message = "  It crashes every time.  ";
    s.language = ZarnLanguage::en;
    s.baseURL = base(answer);
    return s;
  }

  test::TempHome home_;
  test::TempDir dir_;
  // Declared after dir_ and therefore destroyed before it, so the server object is gone by the
  // time its directory is removed. It is optional because it can only be started in SetUp.
  std::optional<test::ServerProcess> server_;
  int port_ = 0;
};

TEST_F(FeedbackEndpoint, SendsTheFormAsTheServerParsesIt) {
  auto s = form("ok");
  s.screenshots = {{"1", "clip \"one\".png", "image/png", Bytes{1, 2, 3}}, {"2", "two.jpg", "image/jpeg", Bytes(5, 0xFF)}};
  auto receipt = FS::submit(s);
  EXPECT_EQ(receipt, (ZarnFeedbackReceipt{"FB-42", 7, "Got it"}));
  Json r = lastRequest();
  EXPECT_EQ(r["method"], "POST");
  EXPECT_EQ(r["path"], "/ok/api/v1/feedback");
  EXPECT_EQ(r["defects"], Json::array());
  std::string contentType = r["headers"]["Content-Type"];
  ASSERT_EQ(contentType.rfind("multipart/form-data; boundary=ZarnFeedback-", 0), 0u) << contentType;
  // The random part of the boundary is 36 characters, the length of a UUID in text form.
  EXPECT_EQ(contentType.size(), std::string("multipart/form-data; boundary=ZarnFeedback-").size() + 36);
  EXPECT_EQ(r["headers"]["Accept"], "application/json");
  EXPECT_EQ(r["headers"]["User-Agent"], "Halvorn/Zarn Torrent ZarnKit");
  std::vector<std::pair<std::string, std::string>> fields;
  for (const auto& part : r["parts"])
    if (part["filename"].is_null()) fields.emplace_back(part["name"], part["value"]);
  // Kept as a list of pairs, not a map, so the order of the fields is checked as well.
  EXPECT_EQ(fields, (std::vector<std::pair<std::string, std::string>>{
                        {"type", "bug"}, {"program_slug", "zarntorrent"}, {"program_name", "Zarn Torrent"},
                        {"email", "a@b.c"}, {"sender_name", "Ada"}, {"subject", "Crash on start"},
                        {"message", "It crashes every time."}, {"app_version", "1.4.2"}, {"os_info", osText()},
                        {"locale", "en"}, {"source", "desktop_app"}}));
  // Eleven text fields and two screenshots, which puts the files at indexes 11 and 12, after all
  // the text.
  ASSERT_EQ(r["parts"].size(), 13u);
  EXPECT_EQ(r["parts"][11]["name"], "screenshots[]");
  EXPECT_EQ(r["parts"][11]["filename"], "clip one.png");
  EXPECT_EQ(r["parts"][11]["contentType"], "image/png");
  EXPECT_EQ(r["parts"][11]["hex"], "010203");
  EXPECT_EQ(r["parts"][12]["hex"], "ffffffffff");
}

TEST_F(FeedbackEndpoint, OptionalPartsAndSubjectFallback) {
  auto s = form("ok");
  s.kind = ZarnFeedbackKind::newApp;
  s.senderName = "  ";
  // Two characters remain after trimming, which is too short, so the subject is built from the app
  // name and the localised title of the kind. The three characters of "abc" further down are
  // enough to be kept.
  s.subject = " ab ";
  s.version = {"", "1"};
  s.language = ZarnLanguage::tr;
  FS::submit(s);
  std::map<std::string, std::string> fields;
  // Held in a variable because the loop iterates over a member of it; looping over
  // lastRequest()["parts"] directly would leave the range pointing into a destroyed temporary.
  Json request = lastRequest();
  for (const auto& part : request["parts"]) fields[part["name"]] = part["value"];
  EXPECT_EQ(fields.count("sender_name"), 0u);
  EXPECT_EQ(fields.count("app_version"), 0u);
  EXPECT_EQ(fields["type"], "new_app");
  // For a new app idea the slug is fixed and isn't derived from the app name.
  EXPECT_EQ(fields["program_slug"], "new_app");
  EXPECT_EQ(fields["subject"], "Zarn Torrent — Yeni Program Fikri");
  EXPECT_EQ(fields["locale"], "tr");

  s = form("ok");
  s.subject = "abc";
  s.appName = "!!";
  s.kind = ZarnFeedbackKind::general;
  FS::submit(s);
  // Keys from the first request would otherwise survive, and the check that program_slug is absent
  // would fail.
  fields.clear();
  request = lastRequest();
  for (const auto& part : request["parts"]) fields[part["name"]] = part["value"];
  EXPECT_EQ(fields["subject"], "abc");
  EXPECT_EQ(fields.count("program_slug"), 0u);
}

TEST_F(FeedbackEndpoint, Receipts) {
  struct Case {
    std::string answer;
    ZarnLanguage language;
    std::optional<ZarnFeedbackReceipt> receipt;
    std::string rejection;
  } cases[] = {
      {"created-text", ZarnLanguage::en, ZarnFeedbackReceipt{"ZARN-FB-OK", 1, "Thank you! Your feedback has been received."}, ""},
      {"created-text", ZarnLanguage::tr, ZarnFeedbackReceipt{"ZARN-FB-OK", 1, "Teşekkürler! Geri bildiriminiz bize ulaştı."}, ""},
      {"empty-message", ZarnLanguage::en, ZarnFeedbackReceipt{"ZARN-FB-OK", 1, ""}, ""},
      {"wrong-types", ZarnLanguage::en, ZarnFeedbackReceipt{"ZARN-FB-OK", 1, "Thank you! Your feedback has been received."}, ""},
      {"array", ZarnLanguage::en, ZarnFeedbackReceipt{"ZARN-FB-OK", 1, "Thank you! Your feedback has been received."}, ""},
      {"huge", ZarnLanguage::en, ZarnFeedbackReceipt{"ZARN-FB-OK", 1, "Thank you! Your feedback has been received."}, ""},
      {"reject-message", ZarnLanguage::en, std::nullopt, "Email domain refused"},
      {"reject-empty", ZarnLanguage::en, std::nullopt, "HTTP 422"},
      {"reject-text", ZarnLanguage::en, std::nullopt, "HTTP 503"},
      {"redirect", ZarnLanguage::en, std::nullopt, "HTTP 307"},
  };
  for (const auto& c : cases) {
    auto s = form(c.answer);
    s.language = c.language;
    s.screenshots = {{"1", "a.png", "image/png", Bytes{1}}};
    try {
      auto receipt = FS::submit(s);
      // Wrapped in an optional so that one comparison also fails the rows that expect a rejection
      // but got a receipt.
      EXPECT_EQ(std::optional(receipt), c.receipt) << c.answer;
    } catch (const ZarnFeedbackError& e) {
      EXPECT_FALSE(c.receipt) << c.answer << ": " << e.what();
      EXPECT_EQ(e.kind(), ZarnFeedbackError::Kind::serverRejected) << c.answer;
      EXPECT_EQ(e.detail(), c.rejection) << c.answer;
    }
  }
}

TEST_F(FeedbackEndpoint, ValidationFailsBeforeAnythingIsSent) {
  using K = ZarnFeedbackError::Kind;
  // One buffer at the size limit and one a single byte over it. The lambdas in the table capture
  // them by reference, so both must outlive the loop.
  const Bytes limit(FS::maxScreenshotBytes, 0), over(FS::maxScreenshotBytes + 1, 0);
  struct Case {
    const char* what;
    // Applied to a valid form, so the error comes from this change alone. Rows that break two
    // rules fix the order: email is judged before message length, and the number of screenshots
    // before their sizes.
    std::function<void(ZarnFeedbackSubmission&)> change;
    std::optional<K> error;
  } cases[] = {
      {"five characters with @ and . pass", [](auto& s) { s.email = "a@b.c"; }, std::nullopt},
      {"four characters fail", [](auto& s) { s.email = "a@.c"; }, K::invalidEmail},
      {"no dot fails", [](auto& s) { s.email = "ab@cd"; }, K::invalidEmail},
      {"email before message", [](auto& s) { s.email = "x"; s.message = "short"; }, K::invalidEmail},
      {"nine characters after trimming", [](auto& s) { s.message = "   123456789   "; }, K::messageTooShort},
      {"six screenshots before any size",
       [&](auto& s) { s.screenshots.assign(6, {"i", "a.png", "image/png", over}); }, K::tooManyScreenshots},
      {"exactly 5 MiB passes", [&](auto& s) { s.screenshots = {{"i", "a.png", "image/png", limit}}; }, std::nullopt},
      {"one byte more fails", [&](auto& s) { s.screenshots = {{"i", "a.png", "image/png", Bytes{1}}, {"j", "b.png", "image/png", over}}; },
       K::screenshotTooLarge},
      {"plain http off loopback", [](auto& s) { s.baseURL = "http://192.0.2.1"; }, K::invalidEndpoint},
      {"other schemes", [](auto& s) { s.baseURL = "ftp://127.0.0.1"; }, K::invalidEndpoint},
      {"no URL", [](auto& s) { s.baseURL = "::"; }, K::invalidEndpoint},
  };
  for (const auto& c : cases) {
    // The file of the previous case must go first, or its presence would be taken for a request of
    // this one.
    fs::remove(dir_ / "request.json");
    auto s = form("ok");
    c.change(s);
    try {
      FS::submit(s);
      EXPECT_FALSE(c.error) << c.what;
      EXPECT_TRUE(fs::exists(dir_ / "request.json")) << c.what;
    } catch (const ZarnFeedbackError& e) {
      // Has to stop the test on failure, because the next line dereferences the optional.
      ASSERT_TRUE(c.error) << c.what << ": " << e.what();
      EXPECT_EQ(e.kind(), *c.error) << c.what;
      EXPECT_FALSE(fs::exists(dir_ / "request.json")) << c.what;
      if (e.kind() == K::tooManyScreenshots || e.kind() == K::screenshotTooLarge) {
        // The same number means a count of files for one error and megabytes per file for the
        // other.
        EXPECT_EQ(e.limit(), 5);
      }
    }
  }
}

TEST_F(FeedbackEndpoint, TransportFailureIsANetworkFailure) {
  auto s = form("ok");
  // Replaces the fixture's address with a loopback port that nothing listens on, so the URL passes
  // validation and the failure comes from connecting.
  s.baseURL = "http://127.0.0.1:" + std::to_string(test::freeLoopbackPort());
  try {
    FS::submit(s);
    FAIL() << "nothing listens there";
  } catch (const ZarnFeedbackError& e) {
    EXPECT_EQ(e.kind(), ZarnFeedbackError::Kind::networkFailure);
    // Only the start of the text is compared, since the reason in the parentheses comes from the
    // transport layer.
    EXPECT_NE(e.description(ZarnLanguage::en).find("Could not reach halvorn.com ("), std::string::npos);
  }
}

}  // namespace
}  // namespace zarn
