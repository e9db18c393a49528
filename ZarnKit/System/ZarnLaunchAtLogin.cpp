#include "ZarnKit/System/ZarnLaunchAtLogin.h"

#include <optional>
#include <sstream>

#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Foundation/Paths.h"

namespace zarn {
namespace {

// One Exec argument: quoted when it holds a reserved character, then escaped
// again as a desktop-entry string value. Control characters cannot be written.
std::optional<std::string> execArgument(const std::string& argument) {
  static const std::string kReserved = " \t\n\"'\\><~|&;$*?#()`";
  bool quote = argument.empty() || argument.find_first_of(kReserved) != std::string::npos;
  std::string quoted;
  if (quote) quoted += '"';
  for (char c : argument) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    quoted += c;
  }
  if (quote) quoted += '"';
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value += "\\\\";
    else if (c == '%') value += "%%";  // a field code otherwise
    else value += c;
  }
  return value;
}

std::optional<std::string> entryValue(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  std::string line;
  bool inMainGroup = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.front() == '[') {
      inMainGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!inMainGroup) continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    auto name = line.substr(0, eq);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name != key) continue;
    auto value = line.substr(eq + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    return value;
  }
  return std::nullopt;
}

}  // namespace

ZarnLaunchAtLogin::LoginItem ZarnLaunchAtLogin::mainApplication() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return {"com.halvorn.zarntorrent", "ZarnTorrent", ec ? std::filesystem::path("ZarnTorrent") : self};
}

std::filesystem::path ZarnLaunchAtLogin::entryPath(const LoginItem& item) {
  return paths::configHome() / "autostart" / (item.id + ".desktop");
}

bool ZarnLaunchAtLogin::isEnabled(const LoginItem& item) {
  try {
    auto text = readFileIfExists(entryPath(item));
    if (!text) return false;
    if (entryValue(*text, "Hidden") == "true") return false;
    if (entryValue(*text, "X-GNOME-Autostart-enabled") == "false") return false;
    return entryValue(*text, "Exec").has_value();
  } catch (const std::exception&) {
    return false;
  }
}

bool ZarnLaunchAtLogin::setEnabled(bool enabled, const LoginItem& item) {
  try {
    auto path = entryPath(item);
    if (!enabled) {
      std::error_code ec;
      std::filesystem::remove(path, ec);
      return !ec;
    }
    auto exec = execArgument(item.executable.string());
    // execArgument refuses control characters, which no value may hold.
    if (!exec || !execArgument(item.name) || item.id.empty() || item.id.find('/') != std::string::npos) return false;
    std::string name;
    for (char c : item.name) name += c == '\\' ? std::string("\\\\") : std::string(1, c);
    std::string entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=" + name + "\n"
        "Exec=" + *exec + "\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    createDirectories(path.parent_path(), 0755);
    writeFileAtomically(path, entry, 0644);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace zarn
