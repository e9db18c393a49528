/*
 * Watches one folder for .torrent files and offers new or changed ones to a callback, remembering
 * the modification time of each file that was imported or declined. Configuring first stops the
 * previous setup, then starts a scan of what is already there and either an inotify reader or, if
 * no watch can be set, a polling loop. Events do not scan directly: they move a debounced scan,
 * which gets a second pass if an offer failed. All routes end in scanOnce, which works on the
 * strand and sends disk work to the blocking pool. Background coroutines hold the monitor weakly
 * while they wait, so they do not keep it alive.
 */
#include "ZarnTorrentCore/Engine/WatchFolderMonitor.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <span>

#include "ZarnKit/Foundation/FileChangeWatcher.h"
#include "ZarnKit/Foundation/FileDescriptor.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/AsyncGroup.h"
#include "ZarnKit/Runtime/BlockingPool.h"

namespace zarn {

namespace fs = std::filesystem;

namespace {

// Entries created, moved in or out, removed, and files closed after writing: the
// last catches a file written in place, whose entry appeared before its bytes.
constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CLOSE_WRITE | IN_ONLYDIR;

// Stands in for the modification time of a file whose time cannot be read.
constexpr std::int64_t kDistantPast = std::numeric_limits<std::int64_t>::min();

// One offer; a callback that throws has failed.
Task<WatchFolderMonitor::Outcome> offerOnce(WatchFolderMonitor::OnDiscovered onDiscovered, fs::path file) {
  // The exception stops here, so it counts as a failure of this one file and does not reach the
  // batch in scanOnce.
  try {
    co_return co_await onDiscovered(std::move(file));
  } catch (...) {
  }
  co_return WatchFolderMonitor::Outcome::failed;
}

// Whether a folder entry of this name is one a scan would offer.
bool isCandidateName(std::string_view name) {
  // "Show.TORRENT" passes; "a.torrent.part" has the extension ".part" and does not, and a name
  // starting with a dot is refused whatever follows.
  return !name.starts_with('.') && asciiLowercased(fs::path(name).extension().string()) == ".torrent";
}

struct Candidate {
  fs::path path;
  std::string standardizedPath;
  std::optional<bool> isRegularFile;  // none when the entry could not be examined
  // Nanoseconds since the epoch; only compared for equality, as the file's signature.
  std::int64_t modified = kDistantPast;
};

// The folder's own visible entries named *.torrent in any letter case, in listing
// order; none when the folder cannot be listed. Links are examined, not followed.
std::optional<std::vector<Candidate>> listCandidates(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return std::nullopt;
  std::vector<Candidate> candidates;
  for (fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) return std::nullopt;
    const auto name = it->path().filename().string();
    if (!isCandidateName(name)) continue;
    Candidate candidate;
    candidate.path = it->path();
    candidate.standardizedPath = it->path().lexically_normal().string();
    struct stat info {};
    // If this fails the entry still goes on the list, with no file type and the distant-past time,
    // and scanOnce will offer it.
    if (::lstat(candidate.path.c_str(), &info) == 0) {
      candidate.isRegularFile = S_ISREG(info.st_mode);
      // Whole seconds and the remainder in one number: 5 s and 7 ns give 5'000'000'007, so two
      // writes within the same second can still differ.
      candidate.modified = std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec;
    }
    candidates.push_back(std::move(candidate));
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops without running
  // its own check. A partial list must not get out: scanOnce would forget the files missing from
  // it and offer them again.
  if (error) return std::nullopt;
  return candidates;
}

// True when an event names a candidate, or the folder itself: other files coming and
// going (a log written every moment) leave the scan alone.
bool countsForScan(std::uint32_t mask, std::string_view name) {
  // Sent when the watch itself is removed. It carries no name, so it has to be ruled out before
  // the test for an empty one.
  if (mask & IN_IGNORED) return false;
  return name.empty() || isCandidateName(name);
}

}  // namespace

// Owns the inotify descriptor. The monitor and its reader share it, and the pointer's identity
// tells the reader whether it still belongs to the current configuration.
struct WatchFolderMonitor::FolderEvents {
  FolderEvents(const Strand& strand, int descriptor) : stream(strand, descriptor) {}
  asio::posix::stream_descriptor stream;
};

void WatchFolderMonitor::Background::cancel() const {
  // The flag goes up before the handle is cancelled, so a task woken by the cancellation already
  // sees it. The tasks swallow exceptions from their sleeps and rely on this flag to stop.
  cancelled->store(true);
  handle.cancel();
}

std::shared_ptr<WatchFolderMonitor> WatchFolderMonitor::create(Executor executor, std::shared_ptr<Clock> clock) {
  return std::make_shared<WatchFolderMonitor>(Private{}, std::move(executor), std::move(clock));
}

// The base is initialised before the members, so Actor gets its copy before the executor is moved
// from.
WatchFolderMonitor::WatchFolderMonitor(Private, Executor executor, std::shared_ptr<Clock> clock)
    : Actor(executor), executor_(std::move(executor)), clock_(std::move(clock)) {}

WatchFolderMonitor::~WatchFolderMonitor() {
  if (debounceTask_) debounceTask_->cancel();
  if (fallbackTask_) fallbackTask_->cancel();
  // The event reader holds the source: closing it on the strand ends the reader.
  if (auto events = std::move(fileSource_)) {
    // The job captures the events alone, since the monitor is gone by the time it runs.
    asio::post(strand(), [events] {
      asio::error_code ignored;
      events->stream.close(ignored);
    });
  }
}

Task<void> WatchFolderMonitor::configure(std::optional<std::string> folderPath, bool enabled, bool deleteAfterImport,
                                         OnDiscovered onTorrentFileDiscovered) {
  return onStrand([self = shared_from_this(), folderPath = std::move(folderPath), enabled, deleteAfterImport,
                   onDiscovered = std::move(onTorrentFileDiscovered)]() -> Task<void> {
    // Comes before the checks below, so that disabling the folder or clearing its path also ends
    // the earlier watch.
    self->stopOnStrand();
    if (!enabled || !folderPath || folderPath->empty()) co_return;
    const fs::path folder(*folderPath);
    // Files already in the folder cause no events, so they need a scan of their own.
    spawnTask(self->executor_, runInitialScan(self->weak_from_this(), folder, deleteAfterImport, onDiscovered));
    if (self->watchFolder(folder, deleteAfterImport, onDiscovered)) co_return;
    // Stays polling until the next configuration, even once the folder appears.
    Background polling;
    // The task and the Background share one flag, which lets a later cancel() reach the loop.
    polling.handle = spawnTask(self->executor_, runPolling(self->weak_from_this(), polling.cancelled, self->clock_,
                                                           folder, deleteAfterImport, onDiscovered));
    self->fallbackTask_ = std::move(polling);
  });
}

Task<void> WatchFolderMonitor::stop() {
  return onStrand([self = shared_from_this()]() -> Task<void> {
    self->stopOnStrand();
    co_return;
  });
}

// Must run on the strand. The remembered signatures are kept on purpose of the scans: configuring
// the same folder again does not offer its unchanged files anew, while entries of another folder
// go at the next successful listing.
void WatchFolderMonitor::stopOnStrand() {
  if (debounceTask_) debounceTask_->cancel();
  if (fallbackTask_) fallbackTask_->cancel();
  debounceTask_.reset();
  // Otherwise the first event of the next configuration would inherit the old burst's deadline.
  burstStart_.reset();
  fallbackTask_.reset();
  if (fileSource_) {
    asio::error_code ignored;
    // Completes the reader's pending wait with an error, which ends readEvents.
    fileSource_->stream.close(ignored);
    fileSource_.reset();
  }
}

// Returns false when inotify is unavailable or the path is missing or not a directory; configure
// then falls back to polling.
bool WatchFolderMonitor::watchFolder(const fs::path& folder, bool deleteAfterImport, OnDiscovered onDiscovered) {
  FileDescriptor inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify) return false;
  if (::inotify_add_watch(inotify.get(), folder.c_str(), kFolderEvents) < 0) return false;
  auto events = std::make_shared<FolderEvents>(strand(), inotify.release());
  // Set before the reader starts, because the reader quits when this is not its own source.
  fileSource_ = events;
  // Spawned on the strand, so the reader may touch fileSource_ and schedule scans directly.
  asio::co_spawn(strand(), readEvents(weak_from_this(), events, folder, deleteAfterImport, std::move(onDiscovered)),
                 asio::detached);
  return true;
}

Task<void> WatchFolderMonitor::readEvents(std::weak_ptr<WatchFolderMonitor> weak, std::shared_ptr<FolderEvents> events,
                                          fs::path folder, bool deleteAfterImport, OnDiscovered onDiscovered) {
  for (;;) {
    asio::error_code error;
    co_await events->stream.async_wait(asio::posix::descriptor_base::wait_read,
                                       asio::redirect_error(asio::use_awaitable, error));
    // The second test covers a wait that had already succeeded when the stream was closed.
    if (error || !events->stream.is_open()) co_return;
    // The events are drained even if none of them counts, as unread ones would keep the descriptor
    // ready.
    const bool changed = drainInotifyEvents(events->stream.native_handle(), countsForScan);
    // Locked only after the wait and released at the end of each round, so an idle reader does not
    // hold the monitor.
    auto monitor = weak.lock();
    if (!monitor || monitor->fileSource_ != events) co_return;
    if (changed) monitor->scheduleDebouncedScan(folder, deleteAfterImport, onDiscovered);
  }
}

void WatchFolderMonitor::scheduleDebouncedScan(fs::path folder, bool deleteAfterImport, OnDiscovered onDiscovered) {
  // If the earlier task is already scanning, that scan still finishes; it only loses its second
  // pass, which the new task makes up for.
  if (debounceTask_) debounceTask_->cancel();
  const auto now = clock_->now();
  if (!burstStart_) burstStart_ = now;
  // Each event pushes the scan back, but never past a limit counted from the first event of the
  // burst. With a delay of 1 s and a limit of 5 s, say, an event 4.5 s into the burst gives 5 s,
  // not 5.5 s, so steady activity cannot postpone the scan for ever.
  const auto deadline = std::min(now + debounceDelay, *burstStart_ + longestDebounce);
  Background pending;
  pending.handle = spawnTask(executor_, runDebouncedScan(weak_from_this(), pending.cancelled, clock_, deadline,
                                                         std::move(folder), deleteAfterImport, std::move(onDiscovered)));
  debounceTask_ = std::move(pending);
}

Task<void> WatchFolderMonitor::runInitialScan(std::weak_ptr<WatchFolderMonitor> weak, fs::path folder,
                                              bool deleteAfterImport, OnDiscovered onDiscovered) {
  auto monitor = weak.lock();
  if (!monitor) co_return;
  co_await monitor->scanOnce(std::move(folder), deleteAfterImport, std::move(onDiscovered));
}

// Sleeps before its first scan, since configure has already started one.
Task<void> WatchFolderMonitor::runPolling(std::weak_ptr<WatchFolderMonitor> weak,
                                          std::shared_ptr<std::atomic<bool>> cancelled, std::shared_ptr<Clock> clock,
                                          fs::path folder, bool deleteAfterImport, OnDiscovered onDiscovered) {
  for (;;) {
    try {
      co_await clock->sleepFor(pollingInterval);
    } catch (...) {
    }
    // An interrupted sleep looks like a finished one here, so the flag decides whether to go on.
    if (cancelled->load()) co_return;
    if (auto monitor = weak.lock()) co_await scanToTheEnd(monitor, folder, deleteAfterImport, onDiscovered);
  }
}

Task<void> WatchFolderMonitor::runDebouncedScan(std::weak_ptr<WatchFolderMonitor> weak,
                                                std::shared_ptr<std::atomic<bool>> cancelled,
                                                std::shared_ptr<Clock> clock, MonoTime deadline, fs::path folder,
                                                bool deleteAfterImport, OnDiscovered onDiscovered) {
  try {
    co_await clock->sleepUntil(deadline);
  } catch (...) {
  }
  if (cancelled->load()) co_return;
  {
    auto monitor = weak.lock();
    if (!monitor) co_return;
    // Events from here on start a new burst.
    // Named first: g++ 12 destroys a lambda temporary inside co_await twice.
    auto endBurst = [monitor, cancelled]() -> Task<void> {
      // Checked again on the strand: a newer event may have replaced this task while it queued,
      // and burstStart_ then belongs to the newer task, whose limit must not be reset.
      if (!cancelled->load()) monitor->burstStart_.reset();
      co_return;
    };
    co_await monitor->onStrand(std::move(endBurst));
    if (cancelled->load()) co_return;
    const bool failed = co_await scanToTheEnd(monitor, folder, deleteAfterImport, onDiscovered);
    // Leaving this block also drops the strong reference, so the sleep before the second pass does
    // not hold the monitor.
    if (!failed || cancelled->load()) co_return;
  }
  try {
    co_await clock->sleepFor(secondPassDelay);
  } catch (...) {
  }
  if (cancelled->load()) co_return;
  if (auto monitor = weak.lock()) co_await scanToTheEnd(monitor, folder, deleteAfterImport, onDiscovered);
}

Task<bool> WatchFolderMonitor::scanToTheEnd(std::shared_ptr<WatchFolderMonitor> monitor, fs::path folder,
                                            bool deleteAfterImport, OnDiscovered onDiscovered) {
  // A cancellation arriving mid-scan could otherwise cut it between an import and the recording of
  // its signature.
  co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
  const bool failed = co_await monitor->scanOnce(std::move(folder), deleteAfterImport, std::move(onDiscovered));
  // The state belongs to the whole chain of awaiting coroutines, not just this one, so it is put
  // back to asio's default to let the caller's next sleep be cancelled.
  co_await asio::this_coro::reset_cancellation_state(asio::enable_terminal_cancellation());
  co_return failed;
}

// Returns whether some offer failed, which is what earns a debounced scan its second pass.
Task<bool> WatchFolderMonitor::scanOnce(fs::path folder, bool deleteAfterImport, OnDiscovered onDiscovered) {
  return onStrand([self = shared_from_this(), folder = std::move(folder), deleteAfterImport,
                   onDiscovered = std::move(onDiscovered)]() -> Task<bool> {
    auto list = [folder] { return listCandidates(folder); };
    auto candidates = co_await runBlocking(std::move(list));
    if (!candidates) {
      ++self->completedScans_;
      // The memory is left as it was, since an unreadable folder does not show that its files are
      // gone. False also means no second pass.
      co_return false;
    }

    // A file that left the folder is forgotten, so one put back is offered again.
    std::set<std::string> present;
    for (const auto& candidate : *candidates) present.insert(candidate.standardizedPath);
    std::erase_if(self->processedSignatures_, [&](const auto& entry) { return !present.contains(entry.first); });

    // Points into `candidates`, which must stay unchanged until the last batch is done.
    std::vector<const Candidate*> offered;
    for (const auto& candidate : *candidates) {
      // True only for an entry known not to be a regular file; one that could not be examined goes
      // on.
      if (candidate.isRegularFile == false) continue;
      auto known = self->processedSignatures_.find(candidate.standardizedPath);
      if (known != self->processedSignatures_.end() && known->second == candidate.modified) continue;
      offered.push_back(&candidate);
    }

    // Files dropped together are offered together, so that their adds share the work
    // done once per batch (the queue's save) instead of each doing it alone.
    bool anyFailed = false;
    for (std::size_t first = 0; first < offered.size(); first += maxOffersAtOnce) {
      const auto batch = std::span(offered).subspan(first, std::min(maxOffersAtOnce, offered.size() - first));
      std::vector<Task<Outcome>> offers;
      for (const auto* candidate : batch) offers.push_back(offerOnce(onDiscovered, candidate->path));
      // The outcomes come in the order of the offers, so outcomes[i] belongs to batch[i].
      const auto outcomes = co_await whenAll(std::move(offers));

      std::vector<fs::path> imported;
      for (std::size_t i = 0; i < batch.size(); ++i) {
        const auto& candidate = *batch[i];
        switch (outcomes[i]) {
          case Outcome::imported:
            // This is the time read before the offer. If the file was rewritten during the import,
            // the next listing shows another time and it is offered again.
            self->processedSignatures_[candidate.standardizedPath] = candidate.modified;
            if (deleteAfterImport) imported.push_back(candidate.path);
            break;
          case Outcome::declined:
            self->processedSignatures_[candidate.standardizedPath] = candidate.modified;
            break;
          case Outcome::failed:
            // Nothing is remembered, so the next scan offers the file again.
            anyFailed = true;
            break;
        }
      }
      if (imported.empty()) continue;
      auto remove = [imported] {
        for (const auto& file : imported) {
          std::error_code ignored;
          fs::remove(file, ignored);
        }
      };
      co_await runBlocking(std::move(remove));
      // Forgotten at once, so a file put back under the same name is offered even with the same
      // time. The key must be normalised just as listCandidates does it.
      for (const auto& file : imported) self->processedSignatures_.erase(file.lexically_normal().string());
    }
    ++self->completedScans_;
    co_return anyFailed;
  });
}

Task<WatchFolderMonitor::Mode> WatchFolderMonitor::mode() {
  return onStrand([self = shared_from_this()]() -> Task<Mode> {
    // configure sets up either the event source or the polling task, and stopping clears both.
    if (self->fileSource_) co_return Mode::watching;
    if (self->fallbackTask_) co_return Mode::polling;
    co_return Mode::idle;
  });
}

// Paths that were imported or declined, and are skipped until their time changes or they leave the
// folder.
Task<std::vector<std::string>> WatchFolderMonitor::rememberedPaths() {
  return onStrand([self = shared_from_this()]() -> Task<std::vector<std::string>> {
    std::vector<std::string> paths;
    for (const auto& [path, modified] : self->processedSignatures_) paths.push_back(path);
    co_return paths;
  });
}

// Scans that could not list the folder are counted too.
Task<std::int64_t> WatchFolderMonitor::completedScans() {
  return onStrand([self = shared_from_this()]() -> Task<std::int64_t> { co_return self->completedScans_; });
}

}  // namespace zarn
