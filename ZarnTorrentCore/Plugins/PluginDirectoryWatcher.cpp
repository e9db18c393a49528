#include "ZarnTorrentCore/Plugins/PluginDirectoryWatcher.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <future>
#include <set>

#include "ZarnKit/Runtime/Asio.h"

namespace zarn {

namespace fs = std::filesystem;

namespace {

// The folder's entries changed (write, extend), it was renamed or deleted, or an
// attribute changed. Writes into files already there do not change the folder.
constexpr std::uint32_t kWatchedEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

PluginDirectoryWatcher::PluginDirectoryWatcher(std::shared_ptr<Clock> clock)
    : clock_(std::move(clock)), work_(asio::make_work_guard(context_)) {
  inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_ >= 0) {
    stream_ = std::make_unique<asio::posix::stream_descriptor>(context_, inotify_);
    asio::co_spawn(context_, readLoop(), asio::detached);
  }
  worker_ = std::thread([this] { context_.run(); });
}

PluginDirectoryWatcher::~PluginDirectoryWatcher() {
  stop();
  work_.reset();
  context_.stop();
  worker_.join();
  stream_.reset();  // closes the inotify descriptor, and with it every watch
}

void PluginDirectoryWatcher::start(const fs::path& directory, std::function<void()> onChange) {
  stop();
  std::error_code ignored;
  fs::create_directories(directory, ignored);
  {
    std::lock_guard guard(lock_);
    rootDirectory_ = directory;
    callback_ = std::move(onChange);
  }
  syncWatchedDirectories();
}

void PluginDirectoryWatcher::stop() {
  std::vector<int> taken;
  {
    std::lock_guard guard(lock_);
    debounceWorkItem_.reset();
    rootDirectory_.reset();
    callback_ = nullptr;
    for (const auto& [path, source] : sources_) taken.push_back(source.watch);
    sources_.clear();
    watchUses_.clear();
  }
  cancel(taken);
}

void PluginDirectoryWatcher::syncWatchedDirectories() {
  fs::path root;
  {
    std::lock_guard guard(lock_);
    if (!rootDirectory_) return;
    root = *rootDirectory_;
  }
  // Listed without the lock. Hidden entries and links are not plug-in folders; an
  // entry that cannot be read is left out, a listing that fails leaves the root alone.
  ++fullListings_;
  const auto rootPath = root.string();
  std::set<std::string> wanted{rootPath};
  std::error_code error;
  for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    const auto name = it->path().filename().string();
    if (name.starts_with('.')) continue;
    std::error_code statusError;
    if (it->symlink_status(statusError).type() == fs::file_type::directory && !statusError) {
      wanted.insert(it->path().string());
    }
  }

  std::vector<int> removed;
  std::vector<std::string> missing;
  {
    std::lock_guard guard(lock_);
    for (auto it = sources_.begin(); it != sources_.end();) {
      if (wanted.contains(it->first)) {
        ++it;
      } else {
        removed.push_back(it->second.watch);
        auto gone = it++;
        eraseSource(gone);
      }
    }
    for (const auto& path : wanted) {
      if (!sources_.contains(path)) missing.push_back(path);
    }
  }
  cancel(removed);
  for (const auto& path : missing) attachWatcher(path, path == rootPath);
}

void PluginDirectoryWatcher::attachWatcher(const std::string& path, bool isRoot) {
  if (inotify_ < 0) return;
  // A plug-in folder is watched as itself, never through a link put in its place.
  const int watch = inotify_add_watch(inotify_, path.c_str(), kWatchedEvents | (isRoot ? 0 : IN_DONT_FOLLOW));
  if (watch < 0) return;
  bool registered = false;
  std::optional<int> replaced;
  {
    std::lock_guard guard(lock_);
    if (rootDirectory_) {
      if (auto it = sources_.find(path); it != sources_.end()) {
        replaced = it->second.watch;
        eraseSource(it);
      }
      addSource(path, Source{watch, isRoot});
      registered = true;
    }
  }
  std::vector<int> dropped;
  if (!registered) dropped.push_back(watch);
  if (replaced) dropped.push_back(*replaced);
  cancel(dropped);
}

void PluginDirectoryWatcher::syncEntry(const std::string& name, bool appeared) {
  std::string path;
  {
    std::lock_guard guard(lock_);
    if (!rootDirectory_) return;
    path = (*rootDirectory_ / name).string();
  }
  struct stat info {};
  const bool wanted = !name.starts_with('.') && ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  std::vector<int> removed;
  bool attach = false;
  {
    std::lock_guard guard(lock_);
    auto it = sources_.find(path);
    if (!wanted && it != sources_.end()) {
      removed.push_back(it->second.watch);
      eraseSource(it);
    }
    attach = wanted && (appeared || it == sources_.end());
  }
  cancel(removed);
  if (attach) attachWatcher(path, false);
}

void PluginDirectoryWatcher::addSource(const std::string& path, Source source) {
  auto& use = watchUses_[source.watch];
  ++use.sources;
  use.root = use.root || source.isRoot;
  sources_.insert_or_assign(path, source);
}

void PluginDirectoryWatcher::eraseSource(std::map<std::string, Source>::iterator it) {
  if (auto use = watchUses_.find(it->second.watch); use != watchUses_.end() && --use->second.sources <= 0) {
    watchUses_.erase(use);
  }
  sources_.erase(it);
}

void PluginDirectoryWatcher::cancel(const std::vector<int>& watches) {
  // The kernel gives a folder watched twice (two racing attaches) the same watch,
  // so one still in the table stays.
  std::vector<int> unused;
  {
    std::lock_guard guard(lock_);
    for (int watch : watches) {
      if (!watchUses_.contains(watch)) unused.push_back(watch);
    }
  }
  for (int watch : unused) inotify_rm_watch(inotify_, watch);  // fails harmlessly for a deleted folder's
}

void PluginDirectoryWatcher::scheduleDebouncedCallback() {
  if (!callback_) return;
  debounceWorkItem_ = callback_;
  debounceDeadline_ = clock_->now() + kDebounce;
  if (debounceLoopRunning_) return;  // it sleeps on to the new deadline
  debounceLoopRunning_ = true;
  // Posted: started inline on the worker, the loop would take the lock held here.
  asio::post(context_, [this] { asio::co_spawn(context_, debounceLoop(), asio::detached); });
}

Task<void> PluginDirectoryWatcher::debounceLoop() {
  for (;;) {
    std::function<void()> due;
    MonoTime until;
    {
      std::lock_guard guard(lock_);
      if (!debounceWorkItem_) {
        debounceLoopRunning_ = false;
        co_return;
      }
      until = debounceDeadline_;
      if (clock_->now() >= until) {
        due = std::move(*debounceWorkItem_);
        debounceWorkItem_.reset();
        debounceLoopRunning_ = false;
      }
    }
    if (due) {
      due();
      co_return;
    }
    co_await clock_->sleepUntil(until);
  }
}

Task<void> PluginDirectoryWatcher::readLoop() {
  for (;;) {
    asio::error_code error;
    co_await stream_->async_wait(asio::posix::descriptor_base::wait_read,
                                 asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return;
    readEvents();
  }
}

void PluginDirectoryWatcher::readEvents() {
  alignas(inotify_event) std::array<char, 16 * 1024> buffer;
  for (;;) {
    const auto length = ::read(inotify_, buffer.data(), buffer.size());
    if (length <= 0) return;  // EAGAIN: drained
    for (ssize_t offset = 0; offset < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      // Events were lost: treat it as a change of the root itself, which re-reads everything.
      if (event->mask & IN_Q_OVERFLOW) {
        int rootWatch = -1;
        {
          std::lock_guard guard(lock_);
          for (const auto& [watch, use] : watchUses_) {
            if (use.root) rootWatch = watch;
          }
        }
        if (rootWatch >= 0) handleEvent(rootWatch, {}, 0);
        continue;
      }
      if (event->mask & IN_IGNORED) continue;
      // The name is padded with NULs to the record's length.
      handleEvent(event->wd, event->len > 0 ? std::string(event->name) : std::string(), event->mask);
    }
  }
}

void PluginDirectoryWatcher::handleEvent(int watch, const std::string& name, std::uint32_t mask) {
  std::optional<bool> isRoot;
  {
    std::lock_guard guard(lock_);
    if (auto use = watchUses_.find(watch); use != watchUses_.end()) isRoot = use->second.root;
  }
  if (!isRoot) return;  // a watch already cancelled
  if (*isRoot && name.empty()) {
    syncWatchedDirectories();
  } else if (*isRoot) {
    syncEntry(name, (mask & (IN_CREATE | IN_MOVED_TO)) != 0);
  }
  std::lock_guard guard(lock_);
  scheduleDebouncedCallback();
}

void PluginDirectoryWatcher::drainPendingEvents() {
  std::promise<void> done;
  asio::post(context_, [&] {
    if (inotify_ >= 0) readEvents();
    done.set_value();
  });
  done.get_future().wait();
}

}  // namespace zarn
