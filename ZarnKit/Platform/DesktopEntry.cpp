/*
 * Locates desktop entry files, reads single keys from their text and converts program arguments to
 * and from the quoting of an Exec value. Two layers of escaping are involved: value() undoes the
 * string escapes, and execArguments() then undoes the quoting, so they must run in that order.
 * execArgument() applies the same two layers in reverse. No state is kept between calls.
 */
#include "ZarnKit/Platform/DesktopEntry.h"

#include <sstream>

#include "ZarnKit/Foundation/Paths.h"
#include "ZarnKit/Platform/ZarnBinaryLocator.h"

namespace zarn {
namespace {

// An unknown escape keeps its backslash, so \" passes through untouched for execArguments(), while
// \\$ becomes \$. A lone backslash at the very end is copied as it stands.
std::string unescapeString(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c != '\\' || i + 1 == raw.size()) {
      out += c;
      continue;
    }
    switch (char next = raw[++i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default: out += '\\'; out += next; break;  // kept for the Exec rules to read
    }
  }
  return out;
}

bool isFieldCode(char c) { return std::string_view("fFuUdDnNickvm").find(c) != std::string_view::npos; }

}  // namespace

std::optional<std::filesystem::path> DesktopEntry::find(std::string_view id) {
  std::string file = std::string(id) + ".desktop";
  // An empty id would look for a file named just ".desktop", and a slash would let the id reach
  // outside the applications folder.
  if (id.empty() || id.find('/') != std::string_view::npos) return std::nullopt;
  // The data home comes first, so a user's own entry hides one with the same id in the data
  // directories.
  std::vector<std::filesystem::path> folders{paths::dataHome()};
  for (auto& dir : paths::dataDirectories()) folders.push_back(dir);
  for (auto& dir : folders) {
    std::error_code ec;
    auto candidate = dir / "applications" / file;
    if (std::filesystem::exists(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> DesktopEntry::value(std::string_view text, std::string_view key) {
  std::istringstream lines{std::string(text)};
  std::string line;
  bool inMainGroup = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      // Any other header, such as that of an action group, switches matching off again, so an
      // action's Exec is not taken for the program's.
      inMainGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!inMainGroup) continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    auto name = line.substr(0, eq);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    // The comparison is exact: a localized key such as Name[de] does not answer a request for
    // Name. The first match wins.
    if (name != key) continue;
    auto raw = line.substr(eq + 1);
    while (!raw.empty() && raw.front() == ' ') raw.erase(0, 1);
    return unescapeString(raw);
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> DesktopEntry::execArguments(std::string_view exec) {
  std::vector<std::string> arguments;
  std::string current;
  bool hasContent = false;  // a character or a pair of quotes; field codes alone do not count
  bool inQuotes = false;
  // Runs of blanks add no empty arguments, but "" does, because a quote sets hasContent. For
  // example, app --x=%u "" %f gives app, --x= and an empty string.
  auto finish = [&] {
    if (hasContent) arguments.push_back(current);
    current.clear();
    hasContent = false;
  };
  for (std::size_t i = 0; i < exec.size(); ++i) {
    char c = exec[i];
    // Tested before the quote state, so percent signs are handled the same way inside and outside
    // quotes.
    if (c == '%') {
      if (i + 1 == exec.size()) return std::nullopt;
      char code = exec[++i];
      if (code == '%') {
        current += '%';
        hasContent = true;
      } else if (!isFieldCode(code)) {
        return std::nullopt;
      }
      continue;
    }
    if (inQuotes) {
      if (c == '"') {
        inQuotes = false;
      } else if (c == '\\' && i + 1 < exec.size() &&
                 std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
        current += exec[++i];
      } else {
        current += c;
      }
      continue;
    }
    if (c == ' ' || c == '\t') {
      finish();
    } else if (c == '"') {
      inQuotes = true;
      hasContent = true;
    } else if (c == '\\' && i + 1 < exec.size()) {
      current += exec[++i];
      hasContent = true;
    } else {
      current += c;
      hasContent = true;
    }
  }
  if (inQuotes) return std::nullopt;
  finish();
  if (arguments.empty() || arguments.front().empty()) return std::nullopt;
  return arguments;
}

std::optional<std::string> DesktopEntry::execArgument(std::string_view argument) {
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  // An empty argument needs quotes too, or it would vanish when the line is split.
  bool quote = argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos;
  std::string quoted;
  if (quote) quoted += '"';
  for (char c : argument) {
    // The cast keeps UTF-8 bytes above 0x7F from counting as negative and being refused.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    quoted += c;
  }
  if (quote) quoted += '"';
  // This pass must follow the quoting, because it also doubles the backslashes added there. For
  // a$b the first pass gives "a\$b" and this one "a\\$b", quotes included.
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value += "\\\\";
    else if (c == '%') value += "%%";  // a field code otherwise
    else value += c;
  }
  return value;
}

std::optional<std::filesystem::path> DesktopEntry::resolveProgram(const std::string& program) {
  if (program.empty()) return std::nullopt;
  if (program.front() == '/') {
    if (!ZarnBinaryLocator::isExecutableFile(program)) return std::nullopt;
    return std::filesystem::path(program);
  }
  // A relative path would depend on whichever folder the launcher runs in.
  return ZarnBinaryLocator::findOnSearchPath(program);
}

}  // namespace zarn
