/*
 * Turns an agent's requests into self-contained page scripts and turns what comes back into text
 * for the model. Each script builder converts its arguments into JavaScript constants, clamping
 * numbers and quoting strings, and places them ahead of the shared script bodies. On the way back,
 * formatCompactSnapshot parses a snapshot reply and lays it out as short lines. isRiskyAction
 * stands apart from both: it judges the wording of a target before or after any script. Nothing is
 * kept between calls.
 */
#include "ZarnKit/AI/Agent/ZarnWebPageAgentBridge.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "ZarnKit/AI/Agent/PageScriptResources.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Unicode.h"

namespace zarn::ZarnWebPageAgentBridge {
namespace {

using Constant = std::pair<std::string_view, std::string>;

// Constants and bodies share one function scope, so a body can use the constants and whatever an
// earlier body declares, and nothing leaks into the page's globals. Values are pasted as they
// stand and must already be JavaScript source, which is why callers pass strings through
// jsonStringLiteral.
std::string buildScript(const std::vector<Constant>& constants, std::initializer_list<std::string_view> bodies) {
  std::string script = "(function() {\n";
  for (const auto& [name, value] : constants) {
    script += "  const ";
    script += name;
    script += " = ";
    script += value;
    script += ";\n";
  }
  for (std::string_view body : bodies) script += body;
  script += "})();";
  return script;
}

// Out-of-range requests are moved to the nearest bound instead of refused: with 10 to 200, a value
// of 5 becomes "10" and 500 becomes "200".
std::string clamped(int value, int low, int high) { return std::to_string(std::clamp(value, low, high)); }

}  // namespace

std::string jsonStringLiteral(std::string_view text) {
  if (!isValidUTF8(text)) return "\"\"";  // would not be a valid script text
  try {
    // The text is written as a one-element array and the brackets are cut off, so ["a\"b"] leaves
    // "a\"b" with its quotes and escapes intact.
    std::string written = writeJSON(Json::array({std::string(text)}), false);
    if (written.size() < 2) return "\"\"";
    return written.substr(1, written.size() - 2);
  } catch (const std::exception&) {
    return "\"\"";
  }
}

// Only the two limits are corrected here; mode is quoted but not checked, so an unknown mode
// reaches the script as given.
std::string snapshotScript(int maxNodes, int maxTextChars, std::string_view mode, bool diff) {
  return buildScript({{"MAX_NODES", clamped(maxNodes, 10, 200)},
                      {"MAX_TEXT", clamped(maxTextChars, 400, 16000)},
                      {"MODE", jsonStringLiteral(mode)},
                      {"DIFF", diff ? "true" : "false"}},
                     {page_scripts::kSnapshot});
}

std::string extractTextScript(int maxChars) {
  return buildScript({{"MAX", clamped(maxChars, 500, 20000)}}, {page_scripts::kExtractText});
}

std::string inspectTargetScript(std::string_view target) {
  return buildScript({{"TARGET", jsonStringLiteral(target)}}, {page_scripts::kFindElement, page_scripts::kInspect});
}

// An absent label still defines BADGE, as an empty string, so a body that mentions it does not hit
// an undeclared name.
std::string clickScript(std::string_view target, std::optional<std::string_view> label) {
  return buildScript({{"TARGET", jsonStringLiteral(target)}, {"BADGE", jsonStringLiteral(label.value_or(""))}},
                     {page_scripts::kFindElement, page_scripts::kHighlightRing, page_scripts::kClick});
}

// "Draft" replaces only an absent label; an empty label that was passed stays empty.
std::string fillScript(std::string_view target, std::string_view value, std::optional<std::string_view> label) {
  return buildScript({{"TARGET", jsonStringLiteral(target)},
                      {"VALUE", jsonStringLiteral(value)},
                      {"BADGE", jsonStringLiteral(label.value_or("Draft"))}},
                     {page_scripts::kFindElement, page_scripts::kHighlightRing, page_scripts::kFill});
}

std::string pressKeyScript(std::string_view key) {
  return buildScript({{"KEY", jsonStringLiteral(key)}}, {page_scripts::kPressKey});
}

// The direction is lowercased, so "Down" and "down" produce the same script. A negative amount is
// clamped up to 80 and does not reverse the direction.
std::string scrollScript(std::string_view direction, int amount) {
  return buildScript({{"DIR", jsonStringLiteral(unicodeLowercased(direction))}, {"PX", clamped(amount, 80, 3000)}},
                     {page_scripts::kScroll});
}

namespace {

// A missing key and a value of another type both read as empty, so the formatter treats them
// alike.
std::string stringMember(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::vector<std::string> stringArrayMember(const Json& object, const char* key) {
  std::vector<std::string> out;
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return out;
  for (const auto& element : *it) {
    if (!element.is_string()) return {};  // not an array of strings: counts as absent
    out.push_back(element.get<std::string>());
  }
  return out;
}

// Accepts whole numbers written as floats: 12.0 gives 12, while 12.5 gives nothing.
std::optional<long long> integerMember(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  if (it->is_number_integer()) return it->get<long long>();
  double value = it->get<double>();
  if (value != static_cast<double>(static_cast<long long>(value))) return std::nullopt;
  return static_cast<long long>(value);
}

// Only a real JSON true counts; 1 and "true" read as false.
bool isTrue(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

// Replies come in three shapes: an unchanged diff, a diff with additions, and a full snapshot.
// Sections without content are left out together with their headings, so the model does not read
// empty lists.
std::string formatCompactSnapshot(std::string_view json) {
  auto parsed = parseJSONObject(json);
  if (!parsed) return std::string(json);
  const Json& reply = *parsed;
  std::string title = stringMember(reply, "title");
  if (title.empty()) title = "(untitled)";
  const std::string url = stringMember(reply, "url");
  std::vector<std::string> lines;
  if (isTrue(reply, "isDiff")) {
    // The unchanged flag is looked at only inside a diff, and it wins over any added elements in
    // the same reply.
    if (isTrue(reply, "unchanged")) {
      return "PAGE (DIFF · UNCHANGED): " + title + " | " + url + "\nNo changes since previous snapshot.";
    }
    const auto added = stringArrayMember(reply, "addedElements");
    const long long removed = integerMember(reply, "removedCount").value_or(0);
    const std::string addedText = stringMember(reply, "addedText");
    // Without a node count the number of added refs stands in. With nodeCount 42, three added and
    // removedCount 1, the heading ends in "[total refs: 42, +3/-1]".
    const long long nodes = integerMember(reply, "nodeCount").value_or(static_cast<long long>(added.size()));
    lines.push_back("PAGE (DIFF): " + title + " | " + url + " [total refs: " + std::to_string(nodes) + ", +" +
                    std::to_string(added.size()) + "/-" + std::to_string(removed) + "]");
    if (!added.empty()) {
      lines.push_back("NEW REFS (" + std::to_string(added.size()) + "):");
      lines.insert(lines.end(), added.begin(), added.end());
    }
    if (!addedText.empty()) {
      lines.push_back("NEW CONTENT:");
      lines.push_back(addedText);
    }
    return joinLines(lines);
  }
  const auto elements = stringArrayMember(reply, "elements");
  const std::string text = stringMember(reply, "text");
  lines.push_back("PAGE: " + title + " | " + url);
  if (!elements.empty()) {
    lines.push_back("REFS (" + std::to_string(elements.size()) + "):");
    lines.insert(lines.end(), elements.begin(), elements.end());
  }
  if (!text.empty()) {
    lines.push_back("CONTENT:");
    lines.push_back(text);
  }
  return joinLines(lines);
}

namespace {

// Entries must be lowercase, because they are compared with lowercased text. Turkish words also
// appear without their special letters. Keep the array size equal to the number of entries: a
// spare slot would be an empty pattern, which matches any text containing "=".
constexpr std::array<std::string_view, 27> kRiskyButtonPatterns{
    "send",     "gönder",  "gonder", "reply",   "yanıtla", "pay",      "öde",      "ode",     "checkout",
    "buy",      "satın al", "satin al", "purchase", "order", "sipariş", "delete",   "sil",     "remove",
    "kaldır",   "kaldir",  "block",  "engelle", "report",  "şikayet",  "transfer", "confirm payment", "onayla ve öde"};

// Found anywhere in the text, with no word edges required. A spare empty slot here would match
// every text that is not blank.
constexpr std::array<std::string_view, 6> kSendMarkers{R"(data-testid="send")", R"(data-icon="send")",
                                                       R"(aria-label="send")", R"(aria-label="gönder")",
                                                       "send-button",          "message-send"};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

// The three texts are joined with spaces and judged as one, so a harmless target with the label
// "Pay" still counts: "#b1 pay" ends with " pay".
bool isRiskyAction(std::string_view target, std::optional<std::string_view> label,
                   std::optional<std::string_view> resolvedElementText) {
  std::string joined = std::string(target) + " " + std::string(label.value_or("")) + " " +
                       std::string(resolvedElementText.value_or(""));
  // Trimming removes the spaces left by absent parts; without it a lone "send" would not equal its
  // pattern.
  const std::string text = trimWhitespaceAndNewlines(unicodeLowercased(joined));
  if (text.empty()) return false;
  for (std::string_view marker : kSendMarkers) {
    if (contains(text, marker)) return true;
  }
  const std::string_view view = text;
  for (std::string_view p : kRiskyButtonPatterns) {
    const std::string pattern(p);
    // A pattern needs word edges made of spaces, the ends of the text or quotes, so "send message"
    // matches and "resend" does not. After "=" only the left edge is checked, so "=send-now"
    // matches too.
    if (view == p || contains(view, " " + pattern + " ") || view.starts_with(pattern + " ") ||
        view.ends_with(" " + pattern) || contains(view, "=" + pattern) || contains(view, "\"" + pattern + "\"")) {
      return true;
    }
  }
  return false;
}

}  // namespace zarn::ZarnWebPageAgentBridge
