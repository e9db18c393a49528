/*
 * Checks the text side of a web page agent: building scripts from arguments, turning a page's JSON
 * reply into a few readable lines, and judging whether an action is risky. No script is run here;
 * the tests read the constants at its top and look for the helper functions inside it. String
 * arguments become literals in that script, so their encoding has a table of its own.
 */
#include <regex>
#include <string>
#include <vector>

#include "ZarnKit/AI/Agent/ZarnWebPageAgentBridge.h"
#include "ZarnKit/Foundation/JSON.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

namespace bridge = ZarnWebPageAgentBridge;

// The constant lines a script declares, in order: "NAME = value".
std::vector<std::string> declaredConstants(const std::string& script) {
  std::vector<std::string> out;
  // Scanning starts on the second line, below the wrapper's opening. Without a line feed, npos + 1
  // wraps to 0 and the scan starts at the beginning.
  std::size_t pos = script.find('\n') + 1;
  // The 8 is the length of the prefix, two spaces and "const ". A deeper indent or any other line
  // ends the loop, so constants further down in the body are not collected.
  while (script.compare(pos, 8, "  const ") == 0) {
    // A semicolon inside a string value does not cut the line short, because a line feed in a
    // value is written as an escape and not as a real one.
    std::size_t end = script.find(";\n", pos);
    // For "  const MAX = 500;" this keeps "MAX = 500", without the prefix and the semicolon.
    std::string line = script.substr(pos + 8, end - pos - 8);
    const std::string name = line.substr(0, line.find(" = "));
    // A name that is not all capitals and underscores marks the start of the script's own code, so
    // the list ends before it.
    if (name.empty() || name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_") != std::string::npos) break;
    out.push_back(line);
    pos = end + 2;
  }
  return out;
}

TEST(ZarnWebPageAgentBridge, ScriptShapeAndClampsTable) {
  struct Case {
    std::string script;
    std::vector<std::string> constants;
  };
  // Numbers are forced into a range: nodes to 10..200, snapshot text to 400..16000, extracted text
  // to 500..20000 and scroll distance to 80..3000, so -3 becomes 500 and 10000 pixels become 3000.
  // The snapshot mode keeps its letter case, "Forms", while the scroll direction is lowered, "UP"
  // to "up". Leaving out the fill badge gives "Draft"; passing an empty one keeps it empty.
  const std::vector<Case> cases = {
      {bridge::snapshotScript(0, 100, "all", false),
       {"MAX_NODES = 10", "MAX_TEXT = 400", R"(MODE = "all")", "DIFF = false"}},
      {bridge::snapshotScript(5000, 100000, "Forms", true),
       {"MAX_NODES = 200", "MAX_TEXT = 16000", R"(MODE = "Forms")", "DIFF = true"}},
      {bridge::snapshotScript(50, 3000, "links", true),
       {"MAX_NODES = 50", "MAX_TEXT = 3000", R"(MODE = "links")", "DIFF = true"}},
      {bridge::extractTextScript(50), {"MAX = 500"}},
      {bridge::extractTextScript(50000), {"MAX = 20000"}},
      {bridge::extractTextScript(-3), {"MAX = 500"}},
      {bridge::inspectTargetScript("@7"), {R"(TARGET = "@7")"}},
      {bridge::clickScript("#go"), {R"(TARGET = "#go")", R"(BADGE = "")"}},
      {bridge::clickScript("#go", "Send it"), {R"(TARGET = "#go")", R"(BADGE = "Send it")"}},
      {bridge::fillScript("@e2", "hi"), {R"(TARGET = "@e2")", R"(VALUE = "hi")", R"(BADGE = "Draft")"}},
      {bridge::fillScript("@e2", "hi", ""), {R"(TARGET = "@e2")", R"(VALUE = "hi")", R"(BADGE = "")"}},
      {bridge::pressKeyScript("Enter"), {R"(KEY = "Enter")"}},
      {bridge::scrollScript("UP", 10), {R"(DIR = "up")", "PX = 80"}},
      {bridge::scrollScript("left", 10000), {R"(DIR = "left")", "PX = 3000"}},
      {bridge::scrollScript("Down", 500), {R"(DIR = "down")", "PX = 500"}},
  };
  for (const auto& c : cases) {
    // The wrapper is a function called on the spot, which keeps the script's constants out of the
    // page's global scope.
    EXPECT_TRUE(c.script.starts_with("(function() {\n")) << c.script.substr(0, 40);
    EXPECT_TRUE(c.script.ends_with("\n})();")) << c.script.substr(c.script.size() - 20);
    // Comparing whole lists also catches a constant that is extra or out of order.
    EXPECT_EQ(declaredConstants(c.script), c.constants) << c.script.substr(0, 160);
  }
}

TEST(ZarnWebPageAgentBridge, SharedPageFunctionsGoWhereTargetsAreFound) {
  struct Case {
    const char* name;
    std::string script;
    bool findsTargets;
    bool showsRing;
  };
  // Inspect, click and fill resolve a target and so carry the lookup helpers; of these, click and
  // fill also draw the ring. A script that begins to use a helper needs its flag changed here.
  const std::vector<Case> cases = {
      {"snapshot", bridge::snapshotScript(50, 3000, "all", false), false, false},
      {"extract", bridge::extractTextScript(1000), false, false},
      {"inspect", bridge::inspectTargetScript("a"), true, false},
      {"click", bridge::clickScript("a"), true, true},
      {"fill", bridge::fillScript("a", "b"), true, true},
      {"press", bridge::pressKeyScript("Enter"), false, false},
      {"scroll", bridge::scrollScript("down", 200), false, false},
  };
  for (const auto& c : cases) {
    // Presence is compared with the flag, so a helper embedded where it is not needed fails as
    // well as a missing one.
    EXPECT_EQ(c.script.find("function findEl(") != std::string::npos, c.findsTargets) << c.name;
    EXPECT_EQ(c.script.find("function normalizeRef(") != std::string::npos, c.findsTargets) << c.name;
    EXPECT_EQ(c.script.find("function showHighlightRing(") != std::string::npos, c.showsRing) << c.name;
  }
}

TEST(ZarnWebPageAgentBridge, JSONStringLiteralTable) {
  struct Case {
    std::string text;
    std::string literal;
  };
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"two\nlines\r\t", R"("two\nlines\r\t")"},
      {"</script>", R"("<\/script>")"},
      {"ünïcødé ✓", "\"ünïcødé ✓\""},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\xff\xfe broken", R"("")"},
  };
  for (const auto& c : cases) {
    std::string literal = bridge::jsonStringLiteral(c.text);
    EXPECT_EQ(literal, c.literal);
    // Parsing back is skipped for the invalid bytes, whose empty literal cannot return the input.
    // The row that is empty to begin with is still checked.
    if (c.literal != R"("")" || c.text.empty()) {
      EXPECT_EQ(parseJSON(literal), Json(c.text));
    }
  }
  // A hostile target stays one string literal inside the script.
  std::string script = bridge::inspectTargetScript("\"; alert(1); //\n");
  // The quote, slashes and line feed all come out escaped, so the literal ends at the quote before
  // the last semicolon.
  EXPECT_NE(script.find(R"(const TARGET = "\"; alert(1); \/\/\n";)"), std::string::npos);
}

TEST(ZarnWebPageAgentBridge, FormatCompactSnapshotTable) {
  struct Case {
    const char* name;
    std::string reply;
    std::string expected;
  };
  // Empty sections are left out, and a missing or mistyped title reads "(untitled)". In a diff, a
  // removed count given as a string counts as 0, and the total then shows 1, matching the one
  // added element. A full snapshot counts its elements, so nodeCount 99 with one element still
  // prints 1. A reply that is not a JSON object is returned unchanged, which lets an error text
  // through.
  const std::vector<Case> cases = {
      {"unchanged diff reads nothing else",
       R"({"isDiff":true,"unchanged":true,"title":"Inbox","url":"https://m.test/","addedElements":["@e1 [a] \"x\""],"addedText":"new"})",
       "PAGE (DIFF · UNCHANGED): Inbox | https://m.test/\nNo changes since previous snapshot."},
      {"diff with two added and no text",
       R"({"isDiff":true,"unchanged":false,"title":"T","url":"u","addedElements":["@e3 [button] \"A\"","@e4 [a] \"B\""],"removedCount":1,"nodeCount":12,"addedText":""})",
       "PAGE (DIFF): T | u [total refs: 12, +2/-1]\nNEW REFS (2):\n@e3 [button] \"A\"\n@e4 [a] \"B\""},
      {"diff with text and mistyped counts",
       R"({"isDiff":true,"title":"","url":"u","addedElements":["@e1 [a] \"x\""],"removedCount":"3","nodeCount":"9","addedText":"hello\nworld"})",
       "PAGE (DIFF): (untitled) | u [total refs: 1, +1/-0]\nNEW REFS (1):\n@e1 [a] \"x\"\nNEW CONTENT:\nhello\nworld"},
      {"full with nothing", R"({"isDiff":false,"title":"","url":"about:blank","elements":[],"text":""})",
       "PAGE: (untitled) | about:blank"},
      {"full counts elements, not nodeCount",
       R"({"title":"T","url":"u","nodeCount":99,"elements":["@e1 [input:password] val=\"••••\""],"text":"Body"})",
       "PAGE: T | u\nREFS (1):\n@e1 [input:password] val=\"••••\"\nCONTENT:\nBody"},
      {"isDiff that is not a boolean means full", R"({"isDiff":"true","title":7,"url":"u","text":"x"})",
       "PAGE: (untitled) | u\nCONTENT:\nx"},
      {"not JSON", "Error: page gone", "Error: page gone"},
      {"JSON array", R"([{"title":"T"}])", R"([{"title":"T"}])"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(bridge::formatCompactSnapshot(c.reply), c.expected) << c.name;
}

TEST(ZarnWebPageAgentBridge, RiskyActionTable) {
  struct Case {
    std::string target;
    std::optional<std::string> label;
    std::optional<std::string> text;
    bool risky;
  };
  // One listed word in the target, label or text is enough, in any letter case, Turkish letters
  // included. Words match whole: "Send" counts while "Sender" and "deleted" do not, and selector
  // punctuation separates words, so "#send-button" counts. "Payment" alone is not listed, but
  // "CONFIRM PAYMENT" is risky.
  const std::vector<Case> cases = {
      {"", "Send", std::nullopt, true},
      {R"(button[data-testid="send"])", std::nullopt, std::nullopt, true},
      {"@e4", "Satın al", std::nullopt, true},
      {"@e4", std::nullopt, "Onayla ve öde", true},
      {"@e4", "Sender", std::nullopt, false},
      {"@e4", "Settings", std::nullopt, false},
      {"", std::nullopt, std::nullopt, false},
      {"  ", "", "\n", false},
      {"DELETE", std::nullopt, std::nullopt, true},
      {"CONFIRM PAYMENT", std::nullopt, std::nullopt, true},
      {"@e2", "Delete chat", std::nullopt, true},
      {"[aria-label=pay]", std::nullopt, std::nullopt, true},
      {"@e2", "deleted", std::nullopt, false},
      {"text=Gönder", std::nullopt, std::nullopt, true},
      {"#send-button", std::nullopt, std::nullopt, true},
      {"div.message-send", std::nullopt, std::nullopt, true},
      {R"([aria-label="Gönder"])", std::nullopt, std::nullopt, true},
      {"@e9", "Sil", std::nullopt, true},
      {"@e9", "Silence", std::nullopt, false},
      {"@e9", "Şikayet et", std::nullopt, true},
      {"@e9", "ÖDE", std::nullopt, true},
      {"@e9", "Payment details", std::nullopt, false},
      {"@e9", "Order history", std::nullopt, true},
  };
  for (const auto& c : cases) {
    // The views point into the row's own strings, which outlive the call. An absent label stays
    // absent instead of turning into an empty one.
    std::optional<std::string_view> label = c.label ? std::optional<std::string_view>(*c.label) : std::nullopt;
    std::optional<std::string_view> text = c.text ? std::optional<std::string_view>(*c.text) : std::nullopt;
    EXPECT_EQ(bridge::isRiskyAction(c.target, label, text), c.risky)
        << c.target << " | " << c.label.value_or("-") << " | " << c.text.value_or("-");
  }
}

}  // namespace
}  // namespace zarn
