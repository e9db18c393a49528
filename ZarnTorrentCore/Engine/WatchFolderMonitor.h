#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZarnKit/Runtime/Actor.h"
#include "ZarnKit/Runtime/Async.h"
#include "ZarnKit/Runtime/Clock.h"

namespace zarn {

// Watches one folder for .torrent files and offers each new or changed one to a
// callback. Folder events come from inotify, and only those naming a candidate count
// (or lost events): a burst of them gives one scan 0.35 s after the last, but no
// later than 2 s after the first, and a second scan 1.2 s later when the first could
// not import some file (one still being written, typically). A folder that cannot be watched
// (missing, not a folder, no inotify watch left) is scanned every 10 s instead.
// Each configuration also scans once at once. A file is offered again only when
// its modification time changes, or after an offer that failed.
class WatchFolderMonitor : public Actor, public std::enable_shared_from_this<WatchFolderMonitor> {
 public:
  // What became of one offered file.
  enum class Outcome {
    imported,  // remembered; deleted when asked to
    failed,    // offered again at the next scan
    declined,  // not imported, and not offered again until the file changes
  };
  using OnDiscovered = std::function<Task<Outcome>(std::filesystem::path file)>;
  enum class Mode { idle, watching, polling };

  static constexpr Duration debounceDelay = std::chrono::milliseconds(350);
  // A file rewritten without pause must not put its folder's scan off for ever.
  static constexpr Duration longestDebounce = std::chrono::seconds(2);
  static constexpr Duration secondPassDelay = std::chrono::milliseconds(1200);
  static constexpr Duration pollingInterval = std::chrono::seconds(10);
  // Files a scan offers at the same time.
  static constexpr std::size_t maxOffersAtOnce = 64;

  static std::shared_ptr<WatchFolderMonitor> create(Executor executor, std::shared_ptr<Clock> clock = systemClock());

  // Stops whatever ran, then, when enabled with a non-empty path (taken as it is),
  // scans once and watches or polls the folder.
  Task<void> configure(std::optional<std::string> folderPath, bool enabled, bool deleteAfterImport,
                       OnDiscovered onTorrentFileDiscovered);
  // Ends watching, polling and the pending scan; what was imported stays remembered.
  Task<void> stop();
  // Offers every new or changed .torrent file of the folder (its own entries only,
  // hidden ones skipped), up to maxOffersAtOnce at the same time, in listing order.
  // True when some offer failed; false also when the folder cannot be listed.
  Task<bool> scanOnce(std::filesystem::path folder, bool deleteAfterImport, OnDiscovered onDiscovered);

  Task<Mode> mode();
  // Paths of the files remembered as imported or declined.
  Task<std::vector<std::string>> rememberedPaths();
  // Scans finished so far, listed or not.
  Task<std::int64_t> completedScans();

  // Private: made through create().
  struct Private {};
  WatchFolderMonitor(Private, Executor executor, std::shared_ptr<Clock> clock);
  ~WatchFolderMonitor() override;

 private:
  // A background task that finishes the scan it is in even when cancelled: an add
  // cut off halfway could leave its work half done.
  struct Background {
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    TaskHandle handle;
    void cancel() const;
  };
  struct FolderEvents;

  void stopOnStrand();
  void scheduleDebouncedScan(std::filesystem::path folder, bool deleteAfterImport, OnDiscovered onDiscovered);
  // Starts reading the folder's events; false when it cannot be watched.
  bool watchFolder(const std::filesystem::path& folder, bool deleteAfterImport, OnDiscovered onDiscovered);

  static Task<void> runInitialScan(std::weak_ptr<WatchFolderMonitor> weak, std::filesystem::path folder,
                                   bool deleteAfterImport, OnDiscovered onDiscovered);
  static Task<void> runPolling(std::weak_ptr<WatchFolderMonitor> weak, std::shared_ptr<std::atomic<bool>> cancelled,
                               std::shared_ptr<Clock> clock, std::filesystem::path folder, bool deleteAfterImport,
                               OnDiscovered onDiscovered);
  static Task<void> runDebouncedScan(std::weak_ptr<WatchFolderMonitor> weak,
                                     std::shared_ptr<std::atomic<bool>> cancelled, std::shared_ptr<Clock> clock,
                                     MonoTime deadline, std::filesystem::path folder, bool deleteAfterImport,
                                     OnDiscovered onDiscovered);
  static Task<void> readEvents(std::weak_ptr<WatchFolderMonitor> weak, std::shared_ptr<FolderEvents> events,
                               std::filesystem::path folder, bool deleteAfterImport, OnDiscovered onDiscovered);
  static Task<bool> scanToTheEnd(std::shared_ptr<WatchFolderMonitor> monitor, std::filesystem::path folder,
                                 bool deleteAfterImport, OnDiscovered onDiscovered);

  const Executor executor_;
  const std::shared_ptr<Clock> clock_;
  std::shared_ptr<FolderEvents> fileSource_;
  std::optional<Background> fallbackTask_;
  std::optional<Background> debounceTask_;
  // The first event of the burst whose scan has not started yet.
  std::optional<MonoTime> burstStart_;
  // Standardized path → modification time (ns since the epoch) when it was imported
  // or declined. Outlives stop() and configure.
  std::map<std::string, std::int64_t> processedSignatures_;
  std::int64_t completedScans_ = 0;
};

}  // namespace zarn
