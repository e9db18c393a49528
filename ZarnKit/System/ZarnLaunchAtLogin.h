#pragma once

#include <filesystem>
#include <string>

namespace zarn {

// Starts the application when the user logs in, through an entry in the
// desktop's autostart folder ($XDG_CONFIG_HOME/autostart/<id>.desktop).
class ZarnLaunchAtLogin {
 public:
  struct LoginItem {
    std::string id;    // the entry's file name without ".desktop"
    std::string name;  // shown by session settings
    std::filesystem::path executable;
  };
  // The running program under the desktop program's name.
  static LoginItem mainApplication();
  static std::filesystem::path entryPath(const LoginItem& item);

  // True when the entry exists and the desktop would run it (not hidden or switched off).
  static bool isEnabled(const LoginItem& item = mainApplication());
  // Writes or removes the entry; false when that failed.
  static bool setEnabled(bool enabled, const LoginItem& item = mainApplication());
};

}  // namespace zarn
