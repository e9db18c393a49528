/*
 * Switches login start on or off by writing or deleting one desktop entry, and reads the same file
 * back to tell the state, so nothing is cached between calls. An exception while doing either
 * comes out as false.
 */
#include "ZarnKit/System/ZarnLaunchAtLogin.h"

#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Foundation/Paths.h"
#include "ZarnKit/Platform/DesktopEntry.h"

namespace zarn {

ZarnLaunchAtLogin::LoginItem ZarnLaunchAtLogin::mainApplication() {
  std::error_code ec;
  // If the link cannot be read, the bare program name is used, which a desktop looks up in PATH.
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return {"com.halvorn.zarntorrent", "ZarnTorrent", ec ? std::filesystem::path("ZarnTorrent") : self};
}

std::filesystem::path ZarnLaunchAtLogin::entryPath(const LoginItem& item) {
  return paths::configHome() / "autostart" / (item.id + ".desktop");
}

bool ZarnLaunchAtLogin::isEnabled(const LoginItem& item) {
  try {
    auto text = readFileIfExists(entryPath(item), 1 << 20);
    if (!text) return false;
    // A missing key passes both checks; only an explicit Hidden=true or a "false" in the second
    // key switches the entry off.
    if (DesktopEntry::value(*text, "Hidden") == "true") return false;
    if (DesktopEntry::value(*text, "X-GNOME-Autostart-enabled") == "false") return false;
    return DesktopEntry::value(*text, "Exec").has_value();
  } catch (const std::exception&) {
    return false;
  }
}

bool ZarnLaunchAtLogin::setEnabled(bool enabled, const LoginItem& item) {
  try {
    auto path = entryPath(item);
    if (!enabled) {
      std::error_code ec;
      // Removing a file that is already gone sets no error, so switching off twice still returns
      // true.
      std::filesystem::remove(path, ec);
      return !ec;
    }
    auto exec = DesktopEntry::execArgument(item.executable.string());
    // execArgument refuses control characters, which no value may hold.
    if (!exec || !DesktopEntry::execArgument(item.name) || item.id.empty() || item.id.find('/') != std::string::npos) return false;
    std::string name;
    // Desktop entries read a backslash as an escape, so A\B is written as A\\B.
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
