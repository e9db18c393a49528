/*
 * Drives a swarm session through what a user can ask of it: recheck, reannounce, storage move,
 * speed limits, file priorities and tracker edits. A case builds arguments, makes the session
 * through the fixture and runs its tasks to the end on a context that the test thread turns. It
 * then compares status, report, probed private state and the files on disk. Where operations have
 * to overlap, they are spawned on that context and watched with pumpUntil, while a hold on the
 * blocking pool keeps file work from finishing. Sessions that were started are paused or stopped
 * before their case ends.
 */
#include "ZarnTorrentCore/Swarm/TorrentSwarmSession.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnTorrentCore/Metadata/MagnetURI.h"
#include "ZarnTorrentCore/Wire/IncomingPeerListener.h"
#include "tests/ZarnTorrentCore/support/PeerConnectionSupport.h"
#include "tests/ZarnTorrentCore/support/StorageFixtures.h"
#include "tests/ZarnTorrentCore/support/SwarmSessionFixtures.h"
#include "tests/ZarnTorrentCore/support/TrackerFixtures.h"
#include "tests/support/TestSupport.h"

namespace zarn {

// Private state the control operations change, read on the session's strand.
struct TorrentSwarmSessionControlProbe {
  // The path is copied out on the strand, so a later move does not change what the caller holds.
  // The session must have a save directory, as the value is dereferenced without a check.
  static std::filesystem::path saveDirectory(TorrentSwarmSession& s) {
    return test::runAwaitable(TorrentSwarmSessionProbe::on(
        s, [](TorrentSwarmSession& t) -> Task<std::filesystem::path> { co_return *t.saveDirectory_; }));
  }
  // Returns a copy of the priorities the session keeps by file index. They are kept whether or not
  // the metadata is known, so this reads both kinds of session.
  static std::map<std::int64_t, FilePriority> pendingPriorities(TorrentSwarmSession& s) {
    return test::runAwaitable(TorrentSwarmSessionProbe::on(
        s, [](TorrentSwarmSession& t) -> Task<std::map<std::int64_t, FilePriority>> { co_return t.rareSoFar().pendingFilePriorities; }));
  }
  // Asks for the throttles the way a new link would and takes the upload half of the pair. On an
  // idle session the question itself can create them, so test holdsThrottles before calling this.
  static std::optional<std::int64_t> sessionUploadLimit(TorrentSwarmSession& s) {
    return test::runAwaitable(TorrentSwarmSessionProbe::throttlesForALink(s).second->currentLimit());
  }
  // Only while the test thread alone turns the context the session runs on.
  static std::optional<double> recheckProgressNow(TorrentSwarmSession& s) { return s.rareSoFar().recheckProgress; }
};

namespace {

using namespace swarmtest;
using ControlProbe = TorrentSwarmSessionControlProbe;

// The root is a save directory, not the torrent's folder: for a multi-file torrent the components
// begin with the torrent's name, so "A" and one.bin give A/Album/one.bin.
std::filesystem::path pathOf(const std::filesystem::path& root, const TorrentFileDescriptor& file) {
  auto path = root;
  for (const auto& component : file.pathComponents) path /= component;
  return path;
}

// A file that can't be opened yields no bytes and no error, so a comparison with expected content
// is what reveals a missing file.
Bytes readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces whatever the file held. The temporary stream is closed when the statement ends, so the
// session sees the full text in the next step.
void writeFile(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A folder on the memory file system, removed afterwards.
struct ShmDir {
  ShmDir() {
    // The template has to be a writable array, because mkdtemp fills in the X characters in place.
    // If it fails, root stays empty and the destructor removes nothing.
    char pattern[] = "/dev/shm/zarn-move-XXXXXX";
    if (::mkdtemp(pattern)) root = pattern;
  }
  ~ShmDir() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    if (!root.empty()) std::filesystem::remove_all(root, ignored);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return root; }
  std::filesystem::path root;
};

// Holds every thread of the blocking pool until released, so work handed to the
// pool visibly waits while the strands go on.
class BlockingPoolHold {
 public:
  BlockingPoolHold() {
    // This has to equal the size of the pool. With fewer jobs a thread would stay free and do the
    // work that should wait; with more, the surplus jobs would never start and the constructor
    // would wait for ever. On two cores the number is 4, on sixteen it is 16, and an unknown
    // count, reported as 0, gives 4.
    const auto threads = std::max(4u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < threads; ++i) {
      // Each job owns a share of the state. A thread may still be waking up after the hold has
      // been destroyed, and the mutex it locks has to exist until then.
      asio::post(blockingPool(), [state = state_] {
        std::unique_lock lock(state->mutex);
        ++state->held;
        state->changed.notify_all();
        // Waiting gives up the mutex, so the next job can get in and be counted.
        state->changed.wait(lock, [&] { return state->released; });
      });
    }
    std::unique_lock lock(state_->mutex);
    // Returns once each job sits on a thread of its own. Without this wait a test could post its
    // work while some thread was still free.
    state_->changed.wait(lock, [&] { return state_->held == threads; });
  }
  // Leaving the scope lets the pool go on, also when an ASSERT returns early. Otherwise later work
  // on the shared pool would wait for ever.
  ~BlockingPoolHold() { release(); }
  // The flag stays true, so a second call, such as the destructor's after an explicit release,
  // changes nothing.
  void release() {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }

 private:
  // The mutex guards both fields. One condition variable serves two waits: the constructor waits
  // for the held count, the jobs for the released flag.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    unsigned held = 0;
    bool released = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Starts a task on the shared context; `done` turns true when it has finished.
template <typename T>
std::shared_ptr<std::atomic<bool>> spawnAndFlag(Task<T> task, std::shared_ptr<std::exception_ptr> error = nullptr) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The trailing pack takes the task's result, if it has one, and drops it. The error is stored
  // before the flag is set, so whoever sees the flag true can read the error. Without an error
  // pointer a failed task looks like a finished one, and the caller has to check the outcome by
  // other means.
  asio::co_spawn(test::sharedTestContext(), std::move(task), [done, error](std::exception_ptr e, auto&&...) {
    if (error) *error = e;
    *done = true;
  });
  return done;
}

// The sessions built here are told which pieces they hold and in which status they begin. That
// lets a test set up a state, damaged data under a full bitfield for instance, without downloading
// anything.
class ControlSessionTest : public SwarmSessionTest {
 protected:
  // Three files of 3, 2 and 2 pieces (16 KiB each, the last shorter).
  test::SampleTorrent album() {
    // The first two files end on piece borders: one.bin is pieces 0 to 2, two.bin 3 and 4,
    // three.bin 5 and 6. No piece is shared, so losing or skipping a file touches just its own
    // pieces. The last piece has 20000 minus 16384, or 3616 bytes.
    return test::makeSampleTorrent("Album", {{{"one.bin"}, 49152}, {{"sub", "two.bin"}, 32768}, {{"three.bin"}, 20000}},
                                   16384, true, 7);
  }
  std::shared_ptr<TorrentSwarmSession> sessionOver(const test::SampleTorrent& sample, const std::filesystem::path& folder,
                                                   TorrentStatus status, std::optional<Bytes> bitfield) {
    // The bitfield is a claim about the folder, which this helper does not compare with the files.
    // Metainfo and info hash are taken from the same sample so that they agree.
    auto a = arguments();
    a.infoHash = sample.metainfo->infoHash;
    a.metainfo = sample.metainfo;
    a.saveDirectory = folder;
    a.initialStatus = status;
    a.initialBitfield = std::move(bitfield);
    return make(std::move(a));
  }
};

// MARK: - Recheck

TEST_F(ControlSessionTest, ControlRecheckFindsAFlippedByteAndReportsProgress) {
  // 64 pieces: progress is reported every eighth piece.
  auto sample = test::makeSampleTorrent("many", {{{"a.bin"}, 64 * 16384 - 100}, {{"b.bin"}, 100}}, 16384, true, 3);
  // The two files together are exactly 64 times 16384 bytes. b.bin is the last 100 bytes of piece
  // 63, so removing it later spoils that one piece.
  const auto n = sample.metainfo->pieceCount();
  test::writeSampleFiles(sample, dir_.path());
  struct Case {
    const char* name;
    TorrentStatus before;
    bool flip;
    TorrentStatus after;
  };
  // An intact torrent ends completed if it was inactive and goes on seeding if it was active. With
  // a damaged piece the active one returns to downloading, while the inactive one becomes paused
  // and does not start fetching by itself.
  const std::vector<Case> cases = {
      {"paused, intact", TorrentStatus::paused, false, TorrentStatus::completed},
      {"queued, intact", TorrentStatus::queued, false, TorrentStatus::completed},
      {"seeding, intact", TorrentStatus::seeding, false, TorrentStatus::seeding},
      {"seeding, flipped", TorrentStatus::seeding, true, TorrentStatus::downloading},
      {"completed, flipped", TorrentStatus::completed, true, TorrentStatus::paused},
  };
  const auto fileA = pathOf(dir_.path(), sample.metainfo->files[0]);
  // This is byte 81997, and piece 5 covers 81920 to 98303. a.bin is the first file, so its offsets
  // are the same as those in the whole content.
  const std::int64_t flippedOffset = 5 * 16384 + 77;  // inside piece 5
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Writing the sample again undoes the flip of the case before, so each case begins with intact
    // files.
    test::writeSampleFiles(sample, dir_.path());
    if (c.flip) {
      // Opening for reading and writing keeps the rest of the file, where a plain output stream
      // would empty it. The stream closes with this block, before the recheck reads the file.
      std::fstream f(fileA, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(flippedOffset);
      // Flipping one bit changes the byte whatever its value, while writing a fixed value could
      // happen to match the original.
      f.put(static_cast<char>(sample.content[flippedOffset] ^ 0x01));
    }
    auto session = sessionOver(sample, dir_.path(), c.before, allPieces(n));
    if (isActive(c.before)) runAwaitable(session->start());

    auto report = std::make_shared<RecheckReport>();
    // The lambda captures nothing and takes both pointers as parameters. Parameters live in the
    // coroutine's frame, whereas captures would belong to the lambda object, which may be gone
    // before the task ends.
    auto run = [](std::shared_ptr<TorrentSwarmSession> s, std::shared_ptr<RecheckReport> out) -> Task<void> {
      *out = co_await s->forceRecheck();
    };
    auto done = spawnAndFlag(run(session, report));
    // The test thread alone turns the context: between two handlers the field is stable.
    std::vector<double> seen;
    pumpUntil([&] {
      // Just changes are kept, so the list shows the distinct steps of the progress in the order
      // in which they became visible.
      if (auto p = ControlProbe::recheckProgressNow(*session); p && (seen.empty() || seen.back() != *p)) seen.push_back(*p);
      return done->load();
    });
    ASSERT_TRUE(done->load());
    ASSERT_FALSE(seen.empty());
    // Progress begins at zero and may not go backwards. At least one value strictly between 0 and
    // 1 is required too, as with 64 pieces a step of eight gives 0.125; a jump from start to end
    // would fail.
    EXPECT_EQ(seen.front(), 0.0);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](double p) { return p > 0 && p < 1; }))
        << "no progress between start and end was applied";
    EXPECT_LE(seen.back(), 1.0);
    // The field has to be empty again after the recheck, as a value left behind would make the
    // torrent look as if it were still being checked.
    EXPECT_FALSE(ControlProbe::recheckProgressNow(*session));

    EXPECT_EQ(report->totalPieces, n);
    EXPECT_EQ(report->wantedPieces, n);
    // One changed byte costs exactly its own piece, so the flipped cases verify 63 of 64.
    EXPECT_EQ(report->verifiedPieces, c.flip ? n - 1 : n);
    EXPECT_EQ(report->completedWantedPieces, c.flip ? n - 1 : n);
    EXPECT_EQ(report->isComplete, !c.flip);
    EXPECT_GE(report->durationMs, 1);

    auto snap = runAwaitable(session->snapshot(0));
    EXPECT_EQ(snap.status, c.after);
    EXPECT_FALSE(snap.extras().checkingProgress);
    auto pieces = Probe::pieceManager(*session);
    // The counts could be right with the wrong piece missing, so each one is asked for: just piece
    // 5 may be gone, and only after a flip.
    for (std::int64_t i = 0; i < n; ++i) {
      EXPECT_EQ(runAwaitable(pieces->hasPiece(PieceIndex(i))), !(c.flip && i == 5)) << "piece " << i;
    }
    if (!c.flip) {
      EXPECT_TRUE(snap.completedAt);
    }
    // The recheck may have left the torrent seeding or downloading. It is paused so that its work
    // does not run on into the next case.
    runAwaitable(session->pause(false));
  }

  // A completion date that was set stays.
  auto a = arguments();
  a.infoHash = sample.metainfo->infoHash;
  a.metainfo = sample.metainfo;
  a.initialStatus = TorrentStatus::paused;
  a.completedAt = Date{std::chrono::seconds(1'600'000'000)};
  test::writeSampleFiles(sample, dir_.path());
  auto kept = make(std::move(a));
  // No bitfield is passed here, so the complete result has to come from what the recheck finds on
  // disk.
  EXPECT_TRUE(runAwaitable(kept->forceRecheck()).isComplete);
  EXPECT_EQ(runAwaitable(kept->snapshot(0)).completedAt, Date{std::chrono::seconds(1'600'000'000)});

  // A missing file: paused, and the pieces it held are gone.
  std::filesystem::remove(pathOf(dir_.path(), sample.metainfo->files[1]));
  EXPECT_FALSE(runAwaitable(kept->forceRecheck()).isComplete);
  EXPECT_EQ(runAwaitable(kept->currentStatus()), TorrentStatus::paused);
}

// No piece ever writes a zero-length file: it is made once the storage is set up,
// again by a recheck, follows a move and goes with the data; a skipped one is not made.
TEST_F(ControlSessionTest, ControlZeroLengthFilesLiveWithTheStorage) {
  // The 40000 bytes of a.bin make up all three pieces. Neither of the other files has a byte in
  // any piece, so piece writes can't create them.
  auto sample = test::makeSampleTorrent("Z", {{{"a.bin"}, 40000}, {{"sub", "empty.txt"}, 0}, {{"skipped"}, 0}}, 16384);
  auto a = arguments();
  a.infoHash = sample.metainfo->infoHash;
  a.metainfo = sample.metainfo;
  a.initialStatus = TorrentStatus::paused;
  a.filePriorities = {{2, FilePriority::skip}};
  auto session = make(std::move(a));
  const auto empty = pathOf(dir_.path(), sample.metainfo->files[1]);
  const auto skipped = pathOf(dir_.path(), sample.metainfo->files[2]);
  // Making the session touches nothing on disk; the file appears when the start sets up the
  // storage.
  EXPECT_FALSE(std::filesystem::exists(empty));
  runAwaitable(session->start());
  EXPECT_EQ(runAwaitable(session->currentStatus()), TorrentStatus::downloading);
  EXPECT_TRUE(std::filesystem::is_regular_file(empty));
  EXPECT_FALSE(std::filesystem::exists(skipped));
  runAwaitable(session->pause(false));

  // The torrent is paused now, so it is the recheck and not a start that makes the file again.
  std::filesystem::remove(empty);
  runAwaitable(session->forceRecheck());
  EXPECT_TRUE(std::filesystem::is_regular_file(empty));

  auto moved = runAwaitable(session->moveStorage(dir_.path() / "moved"));
  // Just the empty file moves: a.bin was never downloaded and so never written, and the skipped
  // file was not made.
  EXPECT_EQ(moved.movedFilesCount, 1);
  // The old torrent folder goes together with its subfolder once nothing is left in it.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "Z"));
  const auto movedEmpty = pathOf(dir_.path() / "moved", sample.metainfo->files[1]);
  EXPECT_TRUE(std::filesystem::is_regular_file(movedEmpty));
  EXPECT_EQ(std::filesystem::file_size(movedEmpty), 0u);

  // Wanted again: made at once.
  runAwaitable(session->setFilePriority(2, FilePriority::normal));
  EXPECT_TRUE(std::filesystem::is_regular_file(pathOf(dir_.path() / "moved", sample.metainfo->files[2])));

  // The argument asks for the data to be deleted as well, which has to include files without any
  // bytes and the folder itself.
  runAwaitable(session->stopAndCleanup(true));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "moved" / "Z"));
}

TEST_F(ControlSessionTest, ControlRecheckWithoutMetadataChangesNothing) {
  auto a = arguments();
  a.initialStatus = TorrentStatus::fetchingMetadata;
  auto session = make(std::move(a));
  // Without metadata there are no piece hashes to compare with, so the report keeps its default
  // values and the status does not change.
  EXPECT_EQ(runAwaitable(session->forceRecheck()), RecheckReport{});
  EXPECT_EQ(runAwaitable(session->currentStatus()), TorrentStatus::fetchingMetadata);
}

// MARK: - Reannounce

TEST_F(ControlSessionTest, ControlReannounceAsksTrackersAndSkipsUDPWhenPrivateOrShielded) {
  test::ScriptedHTTPTracker tracker;
  tracker.script({{200, test::ScriptedHTTPTracker::peersReply(900, {{"10.9.0.1", 7000}, {"10.9.0.2", 7000}})}});
  // The two configurations differ in their last flag alone. In the cases below that flag is what
  // stops DHT and local discovery and sets blockedByShield.
  const ActiveProxyConfig strict("p", "P", ProxyProtocolKind::socks5, "127.0.0.1", 1080, std::nullopt, std::nullopt,
                                 true, false, true);
  const ActiveProxyConfig lenient("p", "P", ProxyProtocolKind::socks5, "127.0.0.1", 1080, std::nullopt, std::nullopt,
                                  true, false, false);
  // Local discovery aimed at a group port of our own; the flags say the step ran.
  auto lsd = std::make_shared<LocalPeerDiscovery>(executor(), LSDEndpoints{"239.192.152.143", test::freeLoopbackPort()});
  DHTOptions quiet;
  // Without routers and with windows of 50 ms a DHT round has nobody to ask and ends quickly, so a
  // case does not spend its time waiting for one.
  quiet.routers = {};
  quiet.bootstrapWindow = 50ms;
  quiet.roundWindow = 50ms;
  auto dht = std::make_shared<DHTClient>(executor(), std::nullopt, quiet);
  struct Case {
    const char* name;
    bool privateTorrent;
    std::optional<ActiveProxyConfig> proxy;
    std::uint16_t listenPort;
    bool blocked;
    bool dhtRuns;
    bool lsdRuns;
  };
  // A private torrent uses neither DHT nor local discovery, whatever the proxy, but that does not
  // count as blocked by the shield. A listening port of 0 stops just local discovery, which has no
  // port to announce yet.
  const std::vector<Case> cases = {
      {"public, no proxy", false, std::nullopt, 6881, false, true, true},
      {"public, no listening port yet", false, std::nullopt, 0, false, true, false},
      {"public, lenient proxy", false, lenient, 6881, false, true, true},
      {"private, no proxy", true, std::nullopt, 6881, false, false, false},
      {"private, lenient proxy", true, lenient, 6881, false, false, false},
      {"public, strict proxy", false, strict, 6881, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = arguments();
    a.metainfo = sample(c.privateTorrent);
    a.infoHash = a.metainfo->infoHash;
    a.initialTrackers = {{tracker.announceURL()}};
    a.activeProxy = c.proxy;
    a.initialStatus = TorrentStatus::paused;
    a.listenPort = c.listenPort;
    a.settings.enableDHT = true;
    a.settings.enableLSD = true;
    a.dhtClient = dht;
    a.lsdService = lsd;
    auto session = make(std::move(a));
    // The tracker is shared by all cases and keeps its list of requests, so the count before the
    // call is what the new request is measured against.
    const auto before = tracker.requests().size();
    auto report = runAwaitable(session->forceReannounce());
    EXPECT_EQ(report.totalTrackers, 1);
    EXPECT_EQ(report.workingTrackers, 1);
    EXPECT_EQ(report.failedTrackers, 0);
    // The scripted reply names two addresses. They count as discovered although a paused session
    // connects to neither.
    EXPECT_EQ(report.peersDiscovered, 2);
    EXPECT_EQ(report.dhtTriggered, c.dhtRuns);
    EXPECT_EQ(report.lsdTriggered, c.lsdRuns);
    EXPECT_EQ(report.blockedByShield, c.blocked);
    EXPECT_GE(report.durationMs, 1);
    ASSERT_EQ(tracker.requests().size(), before + 1);
    // A forced announce is a regular one. The tracker protocol keeps the event parameter for
    // started, stopped and completed, and none of these has happened here.
    EXPECT_EQ(tracker.requests().back().find("event="), std::string::npos) << tracker.requests().back();
    // Paused: it announced but dialled nobody, and its status is untouched.
    EXPECT_EQ(Probe::activePeerCount(*session), 0u);
    EXPECT_EQ(runAwaitable(session->currentStatus()), TorrentStatus::paused);
  }
}

// MARK: - Storage move

TEST_F(ControlSessionTest, ControlMoveStorageOutcomes) {
  auto sample = album();
  const auto n = sample.metainfo->pieceCount();
  const auto source = dir_.path() / "A";
  test::writeSampleFiles(sample, source);

  // Same folder, spelt differently: nothing happens.
  auto session = sessionOver(sample, source, TorrentStatus::paused, allPieces(n));
  // The folder x does not exist, so the two spellings match only after the dots have been
  // resolved. A plain comparison would take this for a real move.
  auto same = runAwaitable(session->moveStorage(source / "." / "x" / ".."));
  EXPECT_EQ(same.movedFilesCount, 0);
  // A duration of 0 marks a move that was not carried out, while a real one reports at least 1 ms,
  // as checked further down.
  EXPECT_EQ(same.durationMs, 0);
  EXPECT_EQ(same.previousDirectoryPath, same.newDirectoryPath);

  // Into the torrent's own folder: refused, nothing moved, the activity restored.
  for (const auto& inside : {source / "Album", source / "Album" / "sub"}) {
    // The seeding round shows that a refused move gives an active torrent its activity back, and
    // the paused round that it does not start one that was idle.
    for (auto status : {TorrentStatus::paused, TorrentStatus::seeding}) {
      auto s = sessionOver(sample, source, status, allPieces(n));
      if (isActive(status)) runAwaitable(s->start());
      try {
        runAwaitable(s->moveStorage(inside));
        ADD_FAILURE() << "moved into " << inside;
      } catch (const TorrentError& e) {
        // The kind and the text are both pinned, so a change to the wording has to be made here
        // too.
        EXPECT_EQ(e.kind(), TorrentError::Kind::unsafeFilePath);
        EXPECT_EQ(e.detail(), "Destination cannot be inside the torrent's own folder.");
      }
      EXPECT_EQ(runAwaitable(s->currentStatus()), status);
      EXPECT_EQ(ControlProbe::saveDirectory(*s), source);
      EXPECT_EQ(test::readTorrentFiles(*sample.metainfo, source), sample.content);
      runAwaitable(s->pause(false));
    }
  }

  // A sibling named like the torrent is fine; a file never written is skipped; an
  // old torrent folder with only empty folders left goes.
  std::filesystem::remove(pathOf(source, sample.metainfo->files[2]));
  std::filesystem::create_directories(source / "Album" / "empty" / "deeper");
  // The new path begins with the same letters as the torrent's folder, "Album", so this passes
  // only if paths are compared by whole components and not as text.
  auto moved = runAwaitable(session->moveStorage(source / "AlbumCopy"));
  // three.bin was deleted above, which leaves two files with 49152 plus 32768, or 81920 bytes.
  EXPECT_EQ(moved.movedFilesCount, 2);
  EXPECT_EQ(moved.movedBytes, 49152 + 32768);
  EXPECT_GE(moved.durationMs, 1);
  EXPECT_EQ(moved.newDirectoryPath, (source / "AlbumCopy").string());
  EXPECT_FALSE(std::filesystem::exists(source / "Album"));
  // two.bin begins where one.bin ends, at byte 49152 of the joined content.
  EXPECT_EQ(readFile(pathOf(source / "AlbumCopy", sample.metainfo->files[1])),
            Bytes(sample.content.begin() + 49152, sample.content.begin() + 49152 + 32768));
  EXPECT_EQ(runAwaitable(session->currentStatus()), TorrentStatus::paused);
  EXPECT_EQ(ControlProbe::saveDirectory(*session), source / "AlbumCopy");
  // The held pieces came along unverified, and reads now come from the new folder.
  auto pieces = Probe::pieceManager(*session);
  // Piece 0 is in one.bin, and piece 3 begins at 3 times 16384, or 49152, the start of two.bin.
  // One shows that the piece state survived, the other that reads open files below the new folder.
  EXPECT_TRUE(runAwaitable(pieces->hasPiece(PieceIndex(0))));
  EXPECT_EQ(runAwaitable(pieces->readBlockForSeeding(PieceIndex(3), 0, 16384)), sample.piece(3));

  // An unrelated file keeps the old torrent folder.
  writeFile(source / "AlbumCopy" / "Album" / "notes.txt", "mine");
  // This move starts from AlbumCopy, where the previous one left the data. The torrent's files go,
  // but the folder stays because of the note in it.
  runAwaitable(session->moveStorage(source / "B"));
  EXPECT_TRUE(std::filesystem::exists(source / "AlbumCopy" / "Album" / "notes.txt"));
  EXPECT_FALSE(std::filesystem::exists(source / "AlbumCopy" / "Album" / "one.bin"));
  EXPECT_TRUE(std::filesystem::exists(source / "B" / "Album" / "one.bin"));

  // A file-system failure: thrown as it came, the torrent left paused where it was.
  writeFile(dir_.path() / "plain", "not a folder");
  auto failing = sessionOver(sample, source / "B", TorrentStatus::seeding, allPieces(n));
  runAwaitable(failing->start());
  // No folder can be created below a regular file. The error arrives as filesystem_error and not
  // as TorrentError, so a caller of moveStorage has to expect both.
  EXPECT_THROW(runAwaitable(failing->moveStorage(dir_.path() / "plain" / "sub")), std::filesystem::filesystem_error);
  // The torrent was seeding before. Unlike a refusal, which restores the activity, a failure of
  // the file system leaves it paused.
  EXPECT_EQ(runAwaitable(failing->currentStatus()), TorrentStatus::paused);
  EXPECT_EQ(ControlProbe::saveDirectory(*failing), source / "B");
  EXPECT_TRUE(std::filesystem::exists(pathOf(source / "B", sample.metainfo->files[0])));

  // A failure part-way (a file where the second file's folder belongs) puts back what
  // had moved: every file stays where the torrent's piece state says it is.
  writeFile(dir_.path() / "half" / "Album" / "sub", "in the way");
  // one.bin can be moved first, then two.bin needs a folder named sub where a file stands. The
  // checks below make sure that one.bin is back at the source and no copy remains at the
  // destination.
  EXPECT_THROW(runAwaitable(failing->moveStorage(dir_.path() / "half")), std::filesystem::filesystem_error);
  EXPECT_EQ(ControlProbe::saveDirectory(*failing), source / "B");
  EXPECT_EQ(readFile(pathOf(source / "B", sample.metainfo->files[0])),
            Bytes(sample.content.begin(), sample.content.begin() + 49152));
  EXPECT_TRUE(std::filesystem::exists(pathOf(source / "B", sample.metainfo->files[1])));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "half" / "Album" / "one.bin"));

  // A magnet link without metadata only changes its folder.
  auto a = arguments();
  a.initialStatus = TorrentStatus::queued;
  auto magnet = make(std::move(a));
  auto report = runAwaitable(magnet->moveStorage(dir_.path() / "M"));
  EXPECT_EQ(report.movedFilesCount, 0);
  EXPECT_EQ(ControlProbe::saveDirectory(*magnet), dir_.path() / "M");
  // The new folder is created although there are no files to move, and the queued status is kept.
  EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "M"));
  EXPECT_EQ(runAwaitable(magnet->currentStatus()), TorrentStatus::queued);
}

TEST_F(ControlSessionTest, ControlMoveStorageNeverReplacesAFileAtTheDestination) {
  auto sample = album();
  const auto n = sample.metainfo->pieceCount();
  const auto source = dir_.path() / "A";
  const auto target = dir_.path() / "T";
  test::writeSampleFiles(sample, source);
  // The last file in the table collides, so a move that went file by file would
  // already have moved the first two.
  const auto collision = pathOf(target, sample.metainfo->files[2]);
  writeFile(collision, "someone else's file");
  // Both rounds use the same two folders. That works only because a refused move leaves the source
  // and the destination exactly as they were.
  for (auto status : {TorrentStatus::paused, TorrentStatus::seeding}) {
    auto session = sessionOver(sample, source, status, allPieces(n));
    if (isActive(status)) runAwaitable(session->start());
    try {
      runAwaitable(session->moveStorage(target));
      ADD_FAILURE() << "the move replaced an existing file";
    } catch (const TorrentError& e) {
      // A collision is a TorrentError with the path in its detail, so a user can be told which
      // file is in the way.
      EXPECT_EQ(e.kind(), TorrentError::Kind::fileIOFailed);
      EXPECT_NE(e.detail().find(collision.string()), std::string::npos) << e.detail();
    }
    const std::string_view theirs = "someone else's file";
    EXPECT_EQ(readFile(collision), Bytes(theirs.begin(), theirs.end()));
    EXPECT_EQ(test::readTorrentFiles(*sample.metainfo, source), sample.content);
    // The first file must not have reached the destination, which shows that collisions are looked
    // for before anything is moved.
    EXPECT_FALSE(std::filesystem::exists(pathOf(target, sample.metainfo->files[0])));
    EXPECT_EQ(ControlProbe::saveDirectory(*session), source);
    // As nothing was touched, the torrent returns to the status it had, seeding included.
    EXPECT_EQ(runAwaitable(session->currentStatus()), status);
    runAwaitable(session->pause(false));
  }
}

TEST_F(ControlSessionTest, ControlMoveStorageDoesItsFileWorkOnTheBlockingPool) {
  auto sample = album();
  const auto source = dir_.path() / "A";
  test::writeSampleFiles(sample, source);
  auto session = sessionOver(sample, source, TorrentStatus::seeding, allPieces(sample.metainfo->pieceCount()));
  runAwaitable(session->start());
  auto error = std::make_shared<std::exception_ptr>();
  // These are declared outside the block because the hold ends with it, and the results can be
  // read only after that.
  std::shared_ptr<std::atomic<bool>> done;
  std::shared_ptr<std::atomic<bool>> rechecked;
  std::shared_ptr<RecheckReport> recheckReport;
  {
    // The hold has to be in place before the move is spawned, or the file work could be done
    // before the checks see it waiting.
    BlockingPoolHold hold;
    done = spawnAndFlag(session->moveStorage(dir_.path() / "B"), error);
    // The move has paused the swarm and now waits for the pool, yet the session answers.
    EXPECT_TRUE(pumpUntil([&] { return runAwaitable(session->currentStatus()) == TorrentStatus::paused; }));
    // Each call turns the context, so the move gets several chances to go on. It must stay
    // unfinished as long as the pool is held.
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(runAwaitable(session->currentStatus()), TorrentStatus::paused);
      EXPECT_FALSE(done->load());
    }
    // The source is still complete and the destination has not even been created, so no file work
    // was done on the session's strand.
    EXPECT_TRUE(std::filesystem::exists(pathOf(source, sample.metainfo->files[0])));
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "B"));
    // A recheck asked for meanwhile waits for the move instead of hashing files in flight.
    auto report = std::make_shared<RecheckReport>();
    auto run = [](std::shared_ptr<TorrentSwarmSession> s, std::shared_ptr<RecheckReport> out) -> Task<void> {
      *out = co_await s->forceRecheck();
    };
    // The task is spawned and not run to its end, because it can't finish while the pool is held
    // and the test would block here.
    rechecked = spawnAndFlag(run(session, report));
    recheckReport = report;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(runAwaitable(session->currentStatus()), TorrentStatus::paused);
    // A start in the middle of the move does not leave the swarm on the old files:
    // it waits for the move to end.
    runAwaitable(session->start());
    // The start has returned but takes effect later, so the status still reads paused.
    EXPECT_EQ(runAwaitable(session->currentStatus()), TorrentStatus::paused);
  }
  // The hold ended with the block above. Turning the context now lets the move finish first and
  // the recheck after it.
  ASSERT_TRUE(pumpUntil([&] { return done->load() && rechecked->load(); }));
  EXPECT_FALSE(*error);
  EXPECT_EQ(ControlProbe::saveDirectory(*session), dir_.path() / "B");
  // All pieces verify and the torrent is complete, which a recheck running against half-moved
  // files could not report.
  EXPECT_EQ(recheckReport->verifiedPieces, sample.metainfo->pieceCount());
  EXPECT_TRUE(recheckReport->isComplete);
  // The torrent was seeding before the move and a start was asked for during it, so it has to be
  // active again at the end.
  EXPECT_EQ(runAwaitable(session->currentStatus()), TorrentStatus::seeding);
  EXPECT_EQ(runAwaitable(Probe::pieceManager(*session)->readBlockForSeeding(PieceIndex(0), 0, 16384)), sample.piece(0));
  runAwaitable(session->pause(false));
  EXPECT_EQ(test::readTorrentFiles(*sample.metainfo, dir_.path() / "B"), sample.content);
}

// What the user asks for while a move runs is what the torrent does after it: a
// pause or a stop is not undone by the move resuming the torrent it found active.
TEST_F(ControlSessionTest, ControlPauseOrStopDuringAMoveIsNotUndone) {
  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stop" : "pause");
    auto sample = album();
    // Each round has folders of its own, as the first one leaves its files at its destination.
    const auto source = dir_.path() / (stop ? "S1" : "P1");
    const auto target = dir_.path() / (stop ? "S2" : "P2");
    test::writeSampleFiles(sample, source);
    auto session = sessionOver(sample, source, TorrentStatus::seeding, allPieces(sample.metainfo->pieceCount()));
    runAwaitable(session->start());
    auto error = std::make_shared<std::exception_ptr>();
    std::shared_ptr<std::atomic<bool>> done;
    {
      BlockingPoolHold hold;
      done = spawnAndFlag(session->moveStorage(target), error);
      // The paused status seen here is the move's own. It shows that the move is under way, so the
      // request below really arrives in the middle of it.
      ASSERT_TRUE(pumpUntil([&] { return runAwaitable(session->currentStatus()) == TorrentStatus::paused; }));
      if (stop) {
        // The argument keeps the data on disk, so the move still has files to bring to the
        // destination.
        runAwaitable(session->stopAndCleanup(false));
      } else {
        runAwaitable(session->pause(false));
      }
    }
    ASSERT_TRUE(pumpUntil([&] { return done->load(); }));
    // The user's request does not cancel the move: it ends without an error and the files arrive.
    // Just the resuming at its end is left out.
    EXPECT_FALSE(*error);
    EXPECT_EQ(runAwaitable(session->currentStatus()), TorrentStatus::paused);
    EXPECT_EQ(runAwaitable(session->snapshot(0)).connectedPeers, 0);
    EXPECT_EQ(test::readTorrentFiles(*sample.metainfo, target), sample.content);
  }
}

// A seeding torrent moved within one file system and then onto another keeps
// seeding: an independent leecher dialling in after each move gets every byte.
TEST_F(ControlSessionTest, ControlMovedTorrentKeepsSeedingToAnIndependentLeecher) {
  if (!haveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  auto sample = test::makeSampleTorrent("moving", {{{"a.bin"}, 300000}, {{"sub", "b.bin"}, 70001}}, 32768, true, 5);
  const auto torrentPath = writeTorrentFile(sample, dir_ / "moving.torrent");
  test::writeSampleFiles(sample, dir_ / "ours");
  auto a = liveArguments(sample, dir_ / "ours");
  a.initialBitfield = allPieces(sample.metainfo->pieceCount());
  auto session = make(std::move(a));
  runAwaitable(session->start());

  // The leechers connect to this port, so the session is on the accepting side and needs no
  // tracker or DHT to be found.
  const auto [listener, port] = listenFor(session, blocklist_);

  // Each tag gets new save and status folders, so the second leecher begins with nothing and has
  // to fetch everything from the moved files.
  auto leechFrom = [&](const std::string& tag) {
    const auto save = dir_ / ("leech-" + tag);
    const auto status = dir_ / ("status-" + tag);
    std::filesystem::create_directories(save);
    std::filesystem::create_directories(status);
    test::ServerProcess leecher({"/usr/bin/python3", ::zarn::test::sourcePath("/tests/support/peers/libtorrent_peer.py"),
                                 "leech", torrentPath.string(), save.string(), status.string(), std::to_string(port)});
    // The leecher is another process and tells of its end by a file. The context has to be turned
    // while waiting, since the session serves its blocks on this very thread.
    const bool finished = pumpUntil([&] { return std::filesystem::exists(status / "done.json"); }, 90s);
    EXPECT_TRUE(finished) << tag << ": the leecher did not finish";
    if (finished) {
      EXPECT_EQ(test::readTorrentFiles(*sample.metainfo, save), sample.content) << tag;
    }
  };

  // Both folders are below the same temporary directory, so this is the move within one file
  // system.
  auto local = runAwaitable(session->moveStorage(dir_ / "moved"));
  EXPECT_EQ(local.movedFilesCount, 2);
  EXPECT_EQ(runAwaitable(session->currentStatus()), TorrentStatus::seeding);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "ours" / "moving"));
  leechFrom("local");

  struct stat shm {}, here {};
  // Different device numbers mean that a rename can't reach the other side, so the data has to be
  // copied. The folder also has to be writable for this user.
  const bool separate = ::stat("/dev/shm", &shm) == 0 && ::stat(dir_.path().c_str(), &here) == 0 &&
                        shm.st_dev != here.st_dev && ::access("/dev/shm", W_OK) == 0;
  if (separate) {
    ShmDir shmRoot;
    auto across = runAwaitable(session->moveStorage(shmRoot.path() / "there"));
    EXPECT_EQ(across.movedFilesCount, 2);
    // Both files count in full, 300000 plus 70001, or 370001 bytes.
    EXPECT_EQ(across.movedBytes, sample.metainfo->totalLength);
    EXPECT_EQ(runAwaitable(session->currentStatus()), TorrentStatus::seeding);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "moved" / "moving"));
    EXPECT_EQ(test::readTorrentFiles(*sample.metainfo, shmRoot.path() / "there"), sample.content);
    leechFrom("across");
    // Order matters up to the end of this block, where shmRoot deletes its folder: first no new
    // links are accepted, then the torrent is paused, then the files are closed.
    runAwaitable(listener->stop());
    runAwaitable(session->pause(false));
    runAwaitable(diskIO_->closeAll());
  } else {
    // The move within one file system has been checked by now. The skip reports that the second
    // half did not run.
    runAwaitable(listener->stop());
    runAwaitable(session->pause(false));
    GTEST_SKIP() << "/dev/shm is not a separate writable file system here";
  }
}

// MARK: - Options

TEST_F(ControlSessionTest, ControlSpeedLimitsReachTheThrottlesAndOptionsAreKept) {
  auto a = arguments();
  a.metainfo = sample();
  a.infoHash = a.metainfo->infoHash;
  a.initialDownloadLimitBytesPerSec = 5000;
  auto session = make(std::move(a));
  struct Case {
    std::optional<std::int64_t> given;
    std::optional<std::int64_t> stored;
  };
  // A limit of zero or below is stored as none, and 1 is the smallest that is kept.
  const std::vector<Case> cases = {{1000, 1000}, {0, std::nullopt}, {-5, std::nullopt}, {std::nullopt, std::nullopt},
                                   {1, 1}};
  // An idle torrent holds no throttles: the first case's limits wait in the session for the
  // throttles its first link makes, the later ones reach throttles already made.
  EXPECT_FALSE(Probe::holdsThrottles(*session));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given ? std::to_string(*c.given) : "none");
    // The upload limit is twice the download limit, 2000 for 1000, so mixing up the two directions
    // would show.
    runAwaitable(session->setSpeedLimits(c.given, c.given ? std::optional<std::int64_t>(*c.given * 2) : std::nullopt));
    // The readings below create the throttles, so just the first case can still find none. The
    // comparison of addresses needs the loop to go by reference.
    if (&c == &cases.front()) {
      EXPECT_FALSE(Probe::holdsThrottles(*session));
    }
    EXPECT_EQ(Probe::sessionDownloadLimit(*session), c.stored);
    const auto up = c.stored ? std::optional<std::int64_t>(*c.stored * 2) : std::nullopt;
    EXPECT_EQ(ControlProbe::sessionUploadLimit(*session), up);
    auto snap = runAwaitable(session->snapshot(0));
    EXPECT_EQ(snap.extras().downloadLimitBytesPerSec, c.stored);
    EXPECT_EQ(snap.extras().uploadLimitBytesPerSec, up);
    // The limit is also checked in the record that is saved, where a zero must not survive as a
    // limit of zero either.
    EXPECT_EQ(runAwaitable(session->persistedRecord()).downloadLimitBytesPerSec, c.stored);
  }

  runAwaitable(session->setSequentialMode(true));
  runAwaitable(session->setCategory(TorrentCategory::music));
  auto snap = runAwaitable(session->snapshot(0));
  EXPECT_TRUE(snap.isSequential);
  EXPECT_EQ(snap.category, TorrentCategory::music);
  // Sequential picking: the first blocks asked of a peer holding everything are piece 0's.
  auto requests = runAwaitable(Probe::pieceManager(*session)->nextBlockRequests({true, true, true}, {}, 1));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].pieceIndex, PieceIndex(0));

  auto exported = runAwaitable(session->serializedTorrentData());
  ASSERT_TRUE(exported);
  EXPECT_EQ(exported->first, "sample");
  // Parsing the exported bytes gives the same info hash. The hash covers the info dictionary, so
  // the export has to reproduce that exactly.
  EXPECT_EQ(TorrentMetainfo::parse(exported->second).infoHash, session->infoHash());
  // This session has an info hash but no metadata, so there is no torrent file to write.
  auto magnet = make(arguments());
  EXPECT_FALSE(runAwaitable(magnet->serializedTorrentData()));
}

// MARK: - File priorities

TEST_F(ControlSessionTest, ControlFilePriorityTransitions) {
  auto sample = album();
  // Files one and two held (pieces 0-4), three (pieces 5-6) missing.
  Bytes firstTwo(1, 0xF8);
  // All three files are on disk, but the session is told just of the first five pieces: 0xF8 is
  // 11111000 in binary. Pieces 5 and 6 therefore count as missing until a recheck.
  test::writeSampleFiles(sample, dir_.path());
  struct Case {
    const char* name;
    TorrentStatus before;
    std::map<std::int64_t, FilePriority> initial;
    std::vector<std::pair<std::int64_t, FilePriority>> changes;
    TorrentStatus after;
    int completions;
  };
  const auto skip = FilePriority::skip;
  const auto normal = FilePriority::normal;
  const auto high = FilePriority::high;
  // What matters is whether a wanted piece is missing after the change. If so, a seeding torrent
  // returns to downloading and a completed one becomes paused. If none is, a downloading torrent
  // turns to seeding and counts as completed. Paused and queued torrents stay as they are.
  const std::vector<Case> cases = {
      {"seeding, missing file wanted again", TorrentStatus::seeding, {{2, skip}}, {{2, normal}},
       TorrentStatus::downloading, 0},
      {"seeding, held file raised", TorrentStatus::seeding, {{2, skip}}, {{0, high}}, TorrentStatus::seeding, 0},
      {"completed, missing file wanted", TorrentStatus::completed, {{2, skip}}, {{2, high}}, TorrentStatus::paused, 0},
      {"downloading, missing file skipped", TorrentStatus::downloading, {}, {{2, skip}}, TorrentStatus::seeding, 1},
      {"paused, missing file skipped", TorrentStatus::paused, {}, {{2, skip}}, TorrentStatus::paused, 0},
      {"queued, missing file wanted", TorrentStatus::queued, {{2, skip}}, {{2, normal}}, TorrentStatus::queued, 0},
      {"index past the file list", TorrentStatus::seeding, {{2, skip}}, {{9, normal}}, TorrentStatus::seeding, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    *counter_.completed = 0;
    auto a = arguments();
    a.infoHash = sample.metainfo->infoHash;
    a.metainfo = sample.metainfo;
    a.initialBitfield = firstTwo;
    a.filePriorities = c.initial;
    a.initialStatus = TorrentStatus::paused;
    auto session = make(std::move(a));
    // The status is set directly instead of through a start, so no announce or link can change it
    // while the priorities are being tested.
    Probe::setStatus(*session, c.before);
    for (const auto& [index, priority] : c.changes) runAwaitable(session->setFilePriority(index, priority));
    EXPECT_EQ(runAwaitable(session->currentStatus()), c.after);
    // The completion hook runs just for the torrent that was downloading. Skipping the missing
    // file of a paused one must not report a finished download.
    EXPECT_EQ(counter_.completed->load(), c.completions);
    auto pending = ControlProbe::pendingPriorities(*session);
    for (const auto& [index, priority] : c.changes) EXPECT_EQ(pending[index], priority);
    if (c.completions > 0) {
      EXPECT_TRUE(runAwaitable(session->snapshot(0)).completedAt);
    }
    runAwaitable(session->pause(false));
  }

  // All files skipped, then one back to normal.
  auto a = arguments();
  a.infoHash = sample.metainfo->infoHash;
  a.metainfo = sample.metainfo;
  a.initialBitfield = firstTwo;
  a.filePriorities = {{2, skip}};
  auto session = make(std::move(a));
  Probe::setStatus(*session, TorrentStatus::seeding);
  // With everything skipped no wanted piece is missing, so the torrent goes on seeding.
  runAwaitable(session->setAllFilePriorities(skip));
  EXPECT_EQ(runAwaitable(session->currentStatus()), TorrentStatus::seeding);
  EXPECT_EQ(ControlProbe::pendingPriorities(*session),
            (std::map<std::int64_t, FilePriority>{{0, skip}, {1, skip}, {2, skip}}));
  runAwaitable(session->setFilePriority(2, normal));
  EXPECT_EQ(runAwaitable(session->currentStatus()), TorrentStatus::downloading);
  // The saved record holds the new choice for file 2 and keeps the other two skipped, so the
  // selection can outlast the session.
  EXPECT_EQ(runAwaitable(session->persistedRecord()).filePriorities,
            (std::map<std::int64_t, FilePriority>{{0, skip}, {1, skip}, {2, normal}}));
  runAwaitable(session->pause(false));
}

TEST_F(ControlSessionTest, ControlFilePrioritiesBeforeMetadataArePending) {
  auto a = arguments();
  a.filePriorities = {{1, FilePriority::low}};
  a.initialStatus = TorrentStatus::fetchingMetadata;
  auto magnet = make(std::move(a));
  // How many files there are is not known before the metadata, so a change to all of them has
  // nothing to apply to and leaves the earlier choice alone.
  runAwaitable(magnet->setAllFilePriorities(FilePriority::skip));
  EXPECT_EQ(ControlProbe::pendingPriorities(*magnet), (std::map<std::int64_t, FilePriority>{{1, FilePriority::low}}));
  runAwaitable(magnet->setFilePriority(4, FilePriority::high));
  // A change to one file is kept by its index even now. It is added to the choice passed in at the
  // start and reaches the saved record too.
  const std::map<std::int64_t, FilePriority> expected{{1, FilePriority::low}, {4, FilePriority::high}};
  EXPECT_EQ(ControlProbe::pendingPriorities(*magnet), expected);
  EXPECT_EQ(runAwaitable(magnet->persistedRecord()).filePriorities, expected);
  EXPECT_EQ(runAwaitable(magnet->currentStatus()), TorrentStatus::fetchingMetadata);
}

// A seeding torrent with a skipped, missing file already holds a link to a seed it
// is not interested in; wanting the file makes that link interested and fetch it.
TEST_F(ControlSessionTest, ControlWantingASkippedFileFetchesItOverAnOpenLink) {
  if (!haveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  // Each file is exactly four pieces of 16384 bytes, so no piece is shared and wanting b.bin means
  // fetching pieces 4 to 7 whole.
  auto sample = test::makeSampleTorrent("wanted", {{{"a.bin"}, 65536}, {{"b.bin"}, 65536}}, 16384, true, 9);
  const auto torrentPath = writeTorrentFile(sample, dir_ / "wanted.torrent");
  test::writeSampleFiles(sample, dir_ / "seed");
  std::filesystem::create_directories(dir_ / "ours");
  {
    // Only a.bin is here.
    auto path = pathOf(dir_ / "ours", sample.metainfo->files[0]);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(sample.content.data()), 65536);
  }
  auto a = liveArguments(sample, dir_ / "ours");
  // 0xF0 is 11110000 in binary: the four pieces of a.bin are held and those of b.bin are not.
  a.initialBitfield = Bytes{0xF0};
  a.filePriorities = {{1, FilePriority::skip}};
  auto session = make(std::move(a));
  runAwaitable(session->start());
  ASSERT_EQ(runAwaitable(session->currentStatus()), TorrentStatus::seeding);

  const auto [listener, port] = listenFor(session, blocklist_);
  std::filesystem::create_directories(dir_ / "seed-status");
  // The seed is given our port and dials in. Its folder holds both files, so it has what we lack
  // from the moment it connects.
  test::ServerProcess seed({"/usr/bin/python3", ::zarn::test::sourcePath("/tests/support/peers/libtorrent_peer.py"),
                            "seed", torrentPath.string(), (dir_ / "seed").string(), (dir_ / "seed-status").string(),
                            std::to_string(port)});
  ASSERT_TRUE(pumpUntil([&] { return runAwaitable(session->snapshot(0)).connectedPeers > 0; }, 60s));
  // Nothing may have come over the open link yet. Otherwise the download below would not prove
  // that the change of priority set it off.
  EXPECT_EQ(runAwaitable(session->snapshot(0)).totalDownloadedBytes, 0);

  runAwaitable(session->setFilePriority(1, FilePriority::normal));
  // The status changes within the call itself, before any block has arrived.
  EXPECT_EQ(runAwaitable(session->currentStatus()), TorrentStatus::downloading);
  // Seeding comes before the "completed" announce and hook have run: wait for the hook.
  ASSERT_TRUE(pumpUntil([&] { return counter_.completed->load() == 1; }, 60s))
      << "the open link never fetched the newly wanted file";
  EXPECT_EQ(test::readTorrentFiles(*sample.metainfo, dir_ / "ours"), sample.content);
  EXPECT_EQ(counter_.completed->load(), 1);
  // The listener goes first, so no new link can come in while the torrent is being paused.
  runAwaitable(listener->stop());
  runAwaitable(session->pause(false));
}

// MARK: - Tracker list

TEST_F(ControlSessionTest, ControlTrackerListEdits) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> tiers;
    std::string added;
    std::vector<std::string> expected;  // id@tier
  };
  // A new tracker goes one tier below the last one in use: entries in tiers 0 and 3 put it in 4.
  // Empty tiers give no entry but keep their number. White space is trimmed before the comparison,
  // so a known URL with a space after it is a repeat.
  const std::vector<Case> cases = {
      {"after tiers 0 and 3", {{"http://a/"}, {}, {}, {"http://b/"}}, "  http://c/announce\n",
       {"0:http://a/@0", "3:http://b/@3", "4:http://c/announce@4"}},
      {"no trackers", {}, "udp://c:1/announce", {"0:udp://c:1/announce@0"}},
      {"repeat", {{"http://a/"}}, "http://a/ ", {"0:http://a/@0"}},
      {"blank", {{"http://a/"}}, " \n\t", {"0:http://a/@0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = arguments();
    a.initialTrackers = c.tiers;
    a.initialStatus = TorrentStatus::paused;
    auto session = make(std::move(a));
    runAwaitable(session->addTracker(c.added));
    std::vector<std::string> got;
    // The tier is added to the id because the same URL could otherwise sit in the wrong tier
    // unnoticed.
    for (const auto& t : Probe::trackers(*session)) got.push_back(t.id() + "@" + std::to_string(t.tier));
    EXPECT_EQ(got, c.expected);
  }

  // Boosters: each new URL in the next tier, repeats and known URLs dropped.
  auto a = arguments();
  a.initialTrackers = {{"http://a/"}, {}, {"http://b/"}};
  auto session = make(std::move(a));
  EXPECT_EQ(runAwaitable(session->addTrackers({"udp://x:1/announce", " http://a/", "udp://y:2/announce",
                                                "udp://x:1/announce", ""})),
            2);
  auto trackers = Probe::trackers(*session);
  ASSERT_EQ(trackers.size(), 4u);
  // The tiers in use end at 2, so the additions get 3 and 4. The prefix in the id tells them from
  // the trackers the torrent came with.
  EXPECT_EQ(trackers[2].id(), "boost:3:udp://x:1/announce");
  EXPECT_EQ(trackers[2].tier, 3);
  EXPECT_EQ(trackers[3].id(), "boost:4:udp://y:2/announce");
  EXPECT_EQ(trackers[3].status, TrackerStatus::idle);
  EXPECT_EQ(trackers[3].repliesSoFar().interval, 1800);
  EXPECT_FALSE(trackers[3].nextAnnounceAt);  // paused: nothing announced, nothing scheduled
  // The link is parsed again instead of compared as text, so the test depends on the order of the
  // trackers and not on how the link escapes them.
  auto magnetTrackers = [&] { return MagnetURI::parse(runAwaitable(session->snapshot(0)).magnetURI()).trackers; };
  EXPECT_EQ(magnetTrackers(), (std::vector<std::string>{"http://a/", "http://b/", "udp://x:1/announce",
                                                        "udp://y:2/announce"}));

  auto p = arguments();
  p.metainfo = sample(true);
  p.infoHash = p.metainfo->infoHash;
  auto privateSession = make(std::move(p));
  // A private torrent may find peers only through its own trackers, so additional ones are turned
  // away and counted as zero.
  EXPECT_EQ(runAwaitable(privateSession->addTrackers({"udp://x:1/announce"})), 0);
  EXPECT_TRUE(Probe::trackers(*privateSession).empty());

  // Removal takes every entry with the URL, trimmed first.
  EXPECT_TRUE(runAwaitable(session->removeTracker("udp://x:1/announce\n")));
  // The second removal finds nothing left and says so, which shows that the first one took the
  // entry.
  EXPECT_FALSE(runAwaitable(session->removeTracker("udp://x:1/announce")));
  EXPECT_FALSE(runAwaitable(session->removeTracker("http://nowhere/")));
  EXPECT_EQ(Probe::trackers(*session).size(), 3u);
  // The magnet link follows the edited list, so a removed tracker is no longer passed on to
  // others.
  EXPECT_EQ(magnetTrackers(), (std::vector<std::string>{"http://a/", "http://b/", "udp://y:2/announce"}));
}

TEST_F(ControlSessionTest, ControlTrackersAddedWhileActiveAnnounceStartedAndAreScheduled) {
  test::ScriptedHTTPTracker tracker;
  tracker.script({{200, test::ScriptedHTTPTracker::peersReply(600, {})}});
  auto a = arguments();
  a.initialStatus = TorrentStatus::paused;
  auto session = make(std::move(a));
  // The status is set directly, so the session is active without having announced anything. The
  // first request the tracker sees must then come from adding it.
  Probe::setStatus(*session, TorrentStatus::downloading);
  runAwaitable(session->addTracker(tracker.announceURL()));
  // The request is already there when addTracker returns, so the call has waited for the announce.
  ASSERT_EQ(tracker.requests().size(), 1u);
  EXPECT_NE(tracker.requests()[0].find("event=started"), std::string::npos);
  auto t = Probe::trackers(*session).at(0);
  EXPECT_EQ(t.status, TrackerStatus::working);
  // The next announce follows the interval in the reply, 600 seconds, counted on the fixture's
  // clock. The exact match needs that clock to stand still in between.
  EXPECT_EQ(t.nextAnnounceAt, clock_->now() + 600s);

  test::ScriptedHTTPTracker booster;
  booster.script({{200, test::ScriptedHTTPTracker::peersReply(700, {})}});
  EXPECT_EQ(runAwaitable(session->addTrackers({booster.announceURL()})), 1);
  ASSERT_EQ(booster.requests().size(), 1u);
  EXPECT_NE(booster.requests()[0].find("event=started"), std::string::npos);
  // The booster keeps the 700 seconds from its own reply, so each tracker has a schedule of its
  // own.
  EXPECT_EQ(Probe::trackers(*session).at(1).nextAnnounceAt, clock_->now() + 700s);
  EXPECT_EQ(tracker.requests().size(), 1u);  // the others are not asked again
}

}  // namespace
}  // namespace zarn
