#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace zarn {

class SessionBusConnection;

// What a launcher shows on a program's icon besides the icon itself.
struct LauncherEntryState {
  bool progressVisible = false;
  double progress = 0;  // 0 … 1
  bool countVisible = false;
  std::int64_t count = 0;
  bool urgent = false;
  friend bool operator==(const LauncherEntryState&, const LauncherEntryState&) = default;
};

// Progress, count and urgency on the launcher icon of a desktop entry: the
// com.canonical.Unity.LauncherEntry Update signal that docks and panels listen to.
class LauncherEntry {
 public:
  // For "<desktopId>.desktop"; nullptr without a session bus.
  static std::unique_ptr<LauncherEntry> open(const std::string& desktopId);
  ~LauncherEntry();
  LauncherEntry(const LauncherEntry&) = delete;
  LauncherEntry& operator=(const LauncherEntry&) = delete;

  // "application://<desktopId>.desktop".
  [[nodiscard]] const std::string& appURI() const { return appURI_; }
  // Sends every property, so a listener that missed earlier signals is right again.
  bool update(const LauncherEntryState& state);

 private:
  LauncherEntry() = default;
  std::string appURI_;
  std::string path_;
  std::unique_ptr<SessionBusConnection> connection_;
};

}  // namespace zarn
