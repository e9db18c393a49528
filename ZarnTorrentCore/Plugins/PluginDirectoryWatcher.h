#pragma once

#include <filesystem>
#include <functional>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include "ZarnKit/Runtime/Clock.h"
#include "ZarnKit/Runtime/Task.h"

namespace zarn {

// Reports changes in the plug-ins folder: the folder itself and each direct, visible
// sub-folder has one inotify watch; a burst of changes anywhere among them gives one
// call of the handler, 0.35 s after its last event. An entry of the folder that comes
// or goes is looked at alone; a change of the folder itself, or lost events, re-read
// the whole set of sub-folders. Events and the handler run on the watcher's own
// worker thread; every operation may be called from any thread.
class PluginDirectoryWatcher {
 public:
  static constexpr Duration kDebounce = std::chrono::milliseconds(350);

  explicit PluginDirectoryWatcher(std::shared_ptr<Clock> clock = systemClock());
  ~PluginDirectoryWatcher();  // stops
  PluginDirectoryWatcher(const PluginDirectoryWatcher&) = delete;
  PluginDirectoryWatcher& operator=(const PluginDirectoryWatcher&) = delete;

  // Stops, creates the folder (errors ignored), then watches it with this handler.
  void start(const std::filesystem::path& directory, std::function<void()> onChange);
  // Ends every watch and forgets the handler; a pending call is dropped. A call already
  // running on the worker may still finish.
  void stop();

  // Handles, on the worker, every event the kernel queued before this call, then
  // returns: the caller then knows its earlier changes have been seen. Never from
  // the handler, which runs on the worker.
  void drainPendingEvents();

  // Times the whole folder was listed, for checks that entries are handled one by one.
  [[nodiscard]] std::size_t fullListings() const { return fullListings_.load(); }

 private:
  struct Source {
    int watch;
    bool isRoot;
  };

  struct WatchUse {
    int sources = 0;
    bool root = false;
  };

  void syncWatchedDirectories();
  // One entry of the folder after an event naming it; `appeared` re-attaches a folder
  // known by name, as one deleted and made again is another folder.
  void syncEntry(const std::string& name, bool appeared);
  void attachWatcher(const std::string& path, bool isRoot);
  // The table and its index by watch, changed together (lock held).
  void addSource(const std::string& path, Source source);
  void eraseSource(std::map<std::string, Source>::iterator it);
  // Removes kernel watches that no table entry uses any more.
  void cancel(const std::vector<int>& watches);
  void scheduleDebouncedCallback();  // lock held
  void readEvents();                 // on the worker
  // On the worker; `name` is the entry an event of a folder names, empty for the folder.
  void handleEvent(int watch, const std::string& name, std::uint32_t mask);
  Task<void> readLoop();
  Task<void> debounceLoop();

  std::shared_ptr<Clock> clock_;
  asio::io_context context_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  int inotify_ = -1;
  std::unique_ptr<asio::posix::stream_descriptor> stream_;

  std::mutex lock_;
  std::optional<std::filesystem::path> rootDirectory_;
  std::function<void()> callback_;
  std::map<std::string, Source> sources_;
  std::unordered_map<int, WatchUse> watchUses_;
  std::atomic<std::size_t> fullListings_{0};
  // The pending call: the handler held when it was scheduled, and when it is due.
  std::optional<std::function<void()>> debounceWorkItem_;
  MonoTime debounceDeadline_{};
  bool debounceLoopRunning_ = false;

  std::thread worker_;
};

}  // namespace zarn
