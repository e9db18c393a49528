/*
 * Checks what the generated page scripts do to a live document: snapshots and diffs, clicks,
 * fills, inspection, scrolling and text extraction. Each call of runInChromium builds one HTML
 * page in which the steps are timers, so they share the page and its window state, and later steps
 * see what earlier ones changed. Replies come back in the order of the step list. The tests check
 * their number before indexing, because a failed run gives an empty list.
 */
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "ZarnKit/AI/Agent/ZarnWebPageAgentBridge.h"
#include "ZarnKit/Foundation/JSON.h"
#include "tests/support/TestSupport.h"

// The generated page scripts run in headless Chromium against fixture pages; each
// step's reply is collected in the page and read back from the dumped document.
namespace zarn {
namespace {

namespace bridge = ZarnWebPageAgentBridge;
using namespace std::chrono_literals;

// Each step is a timer of its own, so atMs decides when it runs and its place in the list only
// decides which result slot it fills. References such as "@2" need a snapshot step with an earlier
// time.
struct Step {
  int atMs;            // page time at which the step runs
  std::string script;  // a page script, or a JavaScript expression when `raw`
  bool raw = false;
};

std::string unescapeHTML(std::string text) {
  // "&amp;" must come last. Escaped text such as "&amp;lt;" stands for the literal "&lt;"; with
  // the ampersand replaced first it would be unescaped twice and end as "<".
  const std::vector<std::pair<std::string, std::string>> entities = {{"&lt;", "<"}, {"&gt;", ">"}, {"&nbsp;", "\u00a0"},
                                                                     {"&amp;", "&"}};
  for (const auto& [from, to] : entities) {
    // The search goes on after the replacement, so "&amp;amp;" becomes "&amp;" and is not reduced
    // again to "&".
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

// Loads `body` with the steps and gives back each step's parsed reply.
std::vector<Json> runInChromium(const std::string& body, const std::vector<Step>& steps) {
  // Holds both the page and the browser's profile, so each run starts with a fresh profile and the
  // folder has to outlive the browser process.
  test::TempDir dir;
  std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Fixture</title></head><body>" + body +
                     "<pre id=\"__out\"></pre><script>\nconst __results = [];\n";
  int last = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& s = steps[i];
    // A page script is embedded as a string literal and run by indirect eval, which evaluates it
    // in the global scope; its value must be JSON text. A raw expression is turned into JSON text
    // first, so both kinds pass through the same JSON.parse.
    std::string run = s.raw ? "JSON.stringify(" + s.script + ")" : "(0, eval)(" + bridge::jsonStringLiteral(s.script) + ")";
    // An exception is stored in the step's own slot as {thrown: ...}, so one failing step neither
    // stops the others nor leaves a gap in the results.
    page += "setTimeout(function() { try { __results[" + std::to_string(i) + "] = JSON.parse(" + run +
            "); } catch (e) { __results[" + std::to_string(i) + "] = {thrown: String(e)}; } }, " +
            std::to_string(s.atMs) + ");\n";
    last = std::max(last, s.atMs);
  }
  // The collector runs 50 ms after the latest step and the time budget goes 2000 ms past it. With
  // a last step at 8000 ms, the results are written at 8050 and the budget ends at 10000.
  page += "setTimeout(function() { document.getElementById('__out').textContent = '@@' + JSON.stringify(__results) + "
          "'@@'; }, " + std::to_string(last + 50) + ");\n</script></body></html>";
  const auto file = dir.path() / "page.html";
  std::ofstream(file) << page;
  // Under a virtual time budget the page's timers run on a simulated clock, so a step set seconds
  // ahead need not take that long. The document is dumped as it stands when the budget is spent.
  auto result = test::runProgram({"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                  "--user-data-dir=" + (dir.path() / "profile").string(),
                                  "--virtual-time-budget=" + std::to_string(last + 2000), "--window-size=1000,700",
                                  "--dump-dom", "file://" + file.string()},
                                 120s);
  // The pre comes before the page's own script, whose text holds the markers too.
  const auto open = result.output.find("@@");
  // If the first marker is missing, close takes the same npos, so the single check below covers
  // both markers.
  const auto close = open == std::string::npos ? open : result.output.find("@@", open + 2);
  if (close == std::string::npos) {
    // ADD_FAILURE does not leave the function. The empty list then makes the caller's size
    // assertion stop the test before it indexes anything.
    ADD_FAILURE() << "no results: " << result.errors.substr(0, 2000);
    return {};
  }
  // Both markers are two characters long. For "@@[1]@@", open is 0 and close is 5, so three
  // characters from position 2 are taken: "[1]".
  auto parsed = parseJSON(unescapeHTML(result.output.substr(open + 2, close - open - 2)));
  return std::vector<Json>(parsed.begin(), parsed.end());
}

class PageScriptBrowserTest : public testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so no test tries to start a missing
    // browser.
    if (!test::haveProgram("chromium")) GTEST_SKIP() << "chromium is not installed";
  }
};

// The order of the elements is part of the tests: snapshots number them from top to bottom, and
// the tests use those numbers. In this page @e2 is Send, @e6 the plain text input and @e9 the
// composer, so adding or moving an element means updating the references and the expected lists.
const char* kFormPage = R"(
  <a href="#top">Home</a>
  <button id="send" onclick="window.clicked = (window.clicked || 0) + 1">Send</button>
  <button id="sender" onclick="window.senderClicked = true">Send later please</button>
  <input type="password" id="pw" value="hunter2" aria-label="Password">
  <input type="password" id="pw2" aria-label="Empty password">
  <input type="text" id="plain">
  <div tabindex="0"></div>
  <button disabled>Disabled one</button>
  <textarea id="ta" placeholder="Notes"></textarea>
  <div id="composer" contenteditable="true" role="textbox" aria-label="Message"></div>
  <div id="host"></div>
  <script>
    document.getElementById('host').attachShadow({mode: 'open'}).innerHTML = '<button>Shadow action</button>';
  </script>
)";

TEST_F(PageScriptBrowserTest, SnapshotListsReferencesKindsLabelsAndShadowRoots) {
  auto results = runInChromium(kFormPage, {{10, bridge::snapshotScript(50, 4000, "all", false)}});
  ASSERT_EQ(results.size(), 1u);
  const Json& snap = results[0];
  EXPECT_EQ(snap["ok"], true);
  EXPECT_EQ(snap["isDiff"], false);
  EXPECT_EQ(snap["title"], "Fixture");
  // A filled password shows four dots whatever its length, and an empty one shows no value. The
  // text input without a label is still listed, while the focusable div with neither label nor
  // role is not. The button inside the shadow root is numbered like the others.
  const std::vector<std::string> expected = {
      R"(@e1 [a] "Home")",
      R"(@e2 [button] "Send")",
      R"(@e3 [button] "Send later please")",
      R"(@e4 [input:password] "Password" val="••••")",
      R"(@e5 [input:password] "Empty password")",
      R"(@e6 [input:text])",
      R"(@e7 [button] "Disabled one" (disabled))",
      R"(@e8 [textarea] "Notes")",
      R"(@e9 [textbox] "Message")",
      R"(@e10 [button] "Shadow action")",
  };
  EXPECT_EQ(snap["elements"].get<std::vector<std::string>>(), expected);
  EXPECT_EQ(snap["nodeCount"], expected.size());
  // The password must not reach the page text either, not only the element list.
  EXPECT_EQ(snap["text"].get<std::string>().find("hunter2"), std::string::npos);
}

TEST_F(PageScriptBrowserTest, DiffAfterAnInsertionRenumbers) {
  // The first diff compares two snapshots of an untouched page and must be empty. The raw step
  // then puts a button at the very top, which shifts every number before the second diff.
  auto results = runInChromium(kFormPage, {
      {10, bridge::snapshotScript(50, 4000, "all", false)},
      {20, bridge::snapshotScript(50, 4000, "all", true)},
      {30, "(function(){ const b = document.createElement('button'); b.textContent = 'Fresh'; "
           "document.body.insertBefore(b, document.body.firstChild); return {ok: true}; })()", true},
      {40, bridge::snapshotScript(50, 4000, "all", true)},
  });
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[1]["isDiff"], true);
  EXPECT_EQ(results[1]["unchanged"], true);
  EXPECT_EQ(results[1]["removedCount"], 0);
  EXPECT_EQ(results[1]["addedText"], "");
  const Json& diff = results[3];
  EXPECT_EQ(diff["isDiff"], true);
  EXPECT_EQ(diff["unchanged"], false);
  auto added = diff["addedElements"].get<std::vector<std::string>>();
  ASSERT_FALSE(added.empty());
  // Lines are compared with their numbers included: "@e1 [a] "Home"" becomes "@e2 [a] "Home"". So
  // one new button gives 11 added lines, itself and ten renumbered ones, and 10 removed.
  EXPECT_EQ(added[0], R"(@e1 [button] "Fresh")");
  EXPECT_EQ(added.size(), 11u);  // every later line moved one place
  EXPECT_EQ(diff["removedCount"], 10);
  EXPECT_NE(diff["addedText"].get<std::string>().find("Fresh"), std::string::npos);
  // The diff is written back to JSON text because the formatter takes the snapshot as a string,
  // just as a page would return it.
  const std::string compact = bridge::formatCompactSnapshot(writeJSON(diff, false));
  EXPECT_TRUE(compact.starts_with("PAGE (DIFF): Fixture | file://")) << compact;
  EXPECT_NE(compact.find(" [total refs: 11, +11/-10]\nNEW REFS (11):\n@e1 [button] \"Fresh\"\n"), std::string::npos) << compact;
}

TEST_F(PageScriptBrowserTest, ClickFindsTargetsAndTheRingFades) {
  // The snapshot comes first because "@2" refers to its numbering. The text target is given in
  // other letter case, and two buttons begin with that word. The last click carries a label of its
  // own, and the observer step must follow while the ring is still in the page.
  auto results = runInChromium(kFormPage, {
      {10, bridge::snapshotScript(50, 4000, "all", false)},
      {20, bridge::clickScript("@2")},
      {30, bridge::clickScript("TEXT=send")},
      {40, bridge::clickScript("#sender", "Later")},
      // The ring's text, and an observer that notes its fade and its removal in order, so
      // the check below needs no exact timing.
      {50,
       "(function() { const r = document.getElementById('__zarnAgentHighlightRing'); window.__ring = []; "
       "new MutationObserver(function() { "
       "if (r.style.opacity === '0' && window.__ring.indexOf('fade') < 0) window.__ring.push('fade'); "
       "if (!r.isConnected && window.__ring.indexOf('removed') < 0) window.__ring.push('removed'); "
       "}).observe(document.body, {attributes: true, childList: true, subtree: true}); return r.textContent; })()",
       true},
      {60, bridge::clickScript("@x7")},
      {70, bridge::clickScript("@e99")},
      // Long after the ring's 1.65 s life.
      {8000,
       "[window.__ring, document.getElementById('__zarnAgentHighlightRing') === null, window.clicked, "
       "!!window.senderClicked]",
       true},
  });
  ASSERT_EQ(results.size(), 8u);
  EXPECT_EQ(results[1], parseJSON(R"({"ok":true,"clicked":"Send"})"));
  EXPECT_EQ(results[2], parseJSON(R"({"ok":true,"clicked":"Send"})"));  // the exact text wins over the longer one
  EXPECT_EQ(results[3], parseJSON(R"({"ok":true,"clicked":"Send later please"})"));
  // The label given to the click appears in the ring, while the reply to that click names the
  // button's own text.
  EXPECT_EQ(results[4], "AI · Later");
  // Neither a malformed reference nor a number beyond the ten elements throws: both give an
  // ordinary reply that repeats the target as it was given.
  EXPECT_EQ(results[5], parseJSON(R"({"ok":false,"error":"Target not found: @x7"})"));
  EXPECT_EQ(results[6], parseJSON(R"({"ok":false,"error":"Target not found: @e99"})"));
  // The 2 counts the clicks made through "@2" and "TEXT=send". The other button keeps a flag of
  // its own, so a click on the wrong one would show.
  EXPECT_EQ(results[7], parseJSON(R"([["fade", "removed"], true, 2, true])"));
}

TEST_F(PageScriptBrowserTest, FillWritesEveryKindOfFieldWithUTF16Lengths) {
  // Eleven UTF-16 units: five for "héllo", one for the space, two for the quotes, two for the
  // emoji's surrogate pair and one for the line feed. The same text is 14 bytes in UTF-8, so a
  // byte count would show up as a wrong length.
  const std::string value = "héllo \"😀\"\n";
  // The fields are read at 60 ms, before the fill at 70 ms overwrites the composer with its
  // fallback text.
  auto results = runInChromium(kFormPage, {
      {10, bridge::snapshotScript(50, 4000, "all", false)},
      {20, bridge::fillScript("@e6", value)},
      {30, bridge::fillScript("#ta", value, "Notes")},
      {40, bridge::fillScript("@9", value)},
      {50, bridge::fillScript("#send", value)},
      {60, "[document.getElementById('plain').value, document.getElementById('ta').value, "
           "document.getElementById('composer').textContent]", true},
      {70, bridge::fillScript("#nowhere", "fallback")},
      {80, "document.getElementById('composer').textContent", true},
  });
  ASSERT_EQ(results.size(), 8u);
  // The length is that of the text given, not of what the field keeps: this input reports 11
  // although it drops the line feed and holds 10.
  EXPECT_EQ(results[1], parseJSON(R"({"ok":true,"mode":"input","length":11})"));
  EXPECT_EQ(results[2], parseJSON(R"({"ok":true,"mode":"textarea","length":11})"));
  EXPECT_EQ(results[3], parseJSON(R"({"ok":true,"mode":"contenteditable","length":11})"));
  // The longer raw string delimiter is needed because the text contains a closing parenthesis
  // followed by a quote, which would end a plain raw string early.
  EXPECT_EQ(results[4], parseJSON(R"j({"ok":false,"error":"Target is not an editable field (button)"})j"));
  ASSERT_TRUE(results[5].is_array());
  EXPECT_EQ(results[5][0], "héllo \"😀\"");  // an input drops the line break
  EXPECT_EQ(results[5][1], value);
  // Only the beginning is compared, which leaves open how the editable element represents the
  // final line break.
  EXPECT_TRUE(results[5][2].get<std::string>().starts_with("héllo \"😀\"")) << results[5][2];
  // No such target: the page's first message composer still gets the draft.
  EXPECT_EQ(results[6], parseJSON(R"({"ok":true,"mode":"contenteditable","length":8})"));
  EXPECT_EQ(results[7], "fallback");
}

TEST_F(PageScriptBrowserTest, InspectScrollAndExtract) {
  std::string lines;
  for (int i = 1; i <= 300; ++i) lines += "<p>Line " + std::to_string(i) + "</p>";
  // The list scrolls inside main, which is 200 pixels high, and not in the window. The progress
  // values below therefore depend on the script finding that inner scroller.
  const std::string page = R"(<main style="height:200px; overflow:auto"><button aria-label="Go" title="Go now" data-testid="go-btn">Go!</button>)" +
                           lines + "</main>";
  // The scroll steps build on each other: to the bottom, a little up from there, then back to the
  // top.
  auto results = runInChromium(page, {
      {10, bridge::inspectTargetScript("[data-testid=go-btn]")},
      {20, bridge::inspectTargetScript("#missing")},
      {30, bridge::scrollScript("bottom", 100)},
      {40, bridge::scrollScript("UP", 10)},
      {50, bridge::scrollScript("top", 100)},
      {60, bridge::extractTextScript(500)},
  });
  ASSERT_EQ(results.size(), 6u);
  // The label joins the aria-label, the title, the test id and the visible text with spaces, in
  // that order.
  EXPECT_EQ(results[0], parseJSON(R"({"ok":true,"found":true,"tag":"button","label":"Go Go now go-btn Go!"})"));
  EXPECT_EQ(results[1], parseJSON(R"({"ok":false,"found":false,"label":""})"));
  EXPECT_EQ(results[2], parseJSON(R"({"ok":true,"direction":"bottom","progressPercent":100})"));
  // The direction was given as "UP" and comes back in lower case.
  EXPECT_EQ(results[3]["direction"], "up");
  // The exact value depends on the layout, so a range is checked: a small step up leaves the
  // bottom but stays within the last tenth.
  EXPECT_LT(results[3]["progressPercent"].get<int>(), 100);
  EXPECT_GT(results[3]["progressPercent"].get<int>(), 90);
  EXPECT_EQ(results[4]["progressPercent"], 0);
  const std::string text = results[5]["text"].get<std::string>();
  // The limit keeps the end of the text and cuts the beginning, since the last line is still
  // there. The page's lines are plain ASCII, so bytes and characters agree in this count.
  EXPECT_EQ(text.size(), 500u);
  EXPECT_TRUE(text.ends_with("Line 299\nLine 300")) << text.substr(text.size() - 40);
}

}  // namespace
}  // namespace zarn
