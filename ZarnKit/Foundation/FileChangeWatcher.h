#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "ZarnKit/Runtime/Actor.h"
#include "ZarnKit/Runtime/Clock.h"
#include "ZarnKit/Runtime/Task.h"

namespace zarn {

// Reads every event queued on the non-blocking inotify descriptor; true when `counts`
// says so of any (the mask and the name, empty for the watched folder itself), or
// events were lost (then `lost`, when given, is set too).
bool drainInotifyEvents(int inotify, const std::function<bool(std::uint32_t mask, std::string_view name)>& counts,
                        bool* lost = nullptr);

// Tells when named files of one folder change: written in place, replaced by a rename
// (an atomic save), created or removed. Only those names count, so a log written beside
// them every moment costs nothing. A burst of changes gives one call of the handler 0.35 s
// after its last event, and no later than 2 s after its first, with the names that changed
// in it; lost events count as a change of every name. The handler runs on the watcher's
// strand and should only hand the work on.
class FileChangeWatcher : public Actor, public std::enable_shared_from_this<FileChangeWatcher> {
 public:
  static constexpr Duration debounceDelay = std::chrono::milliseconds(350);
  // Files rewritten without pause must not put the call off for ever.
  static constexpr Duration longestDebounce = std::chrono::seconds(2);

  static std::shared_ptr<FileChangeWatcher> create(Executor executor, std::shared_ptr<Clock> clock = systemClock());

  // Stops whatever ran, then watches `names` in `folder`; false when the folder cannot
  // be watched (missing, no inotify watch left).
  using OnChange = std::function<void(std::set<std::string> changed)>;
  Task<bool> start(std::filesystem::path folder, std::set<std::string> names, OnChange onChange);
  // Ends the watch; a call pending is dropped.
  Task<void> stop();

  struct Private {};
  FileChangeWatcher(Private, Executor executor, std::shared_ptr<Clock> clock);
  ~FileChangeWatcher() override;

 private:
  struct Events;
  void stopOnStrand();
  void noteChange(std::set<std::string> changed);
  static Task<void> readEvents(std::weak_ptr<FileChangeWatcher> weak, std::shared_ptr<Events> events);
  static Task<void> callAfter(std::weak_ptr<FileChangeWatcher> weak, std::uint64_t change, MonoTime deadline);

  const Executor executor_;
  const std::shared_ptr<Clock> clock_;
  std::shared_ptr<Events> events_;
  OnChange onChange_;
  // The first change of the burst not yet reported, the names it changed, and the number
  // of the latest one.
  std::optional<MonoTime> burstStart_;
  std::set<std::string> burstNames_;
  std::uint64_t changes_ = 0;
};

}  // namespace zarn
