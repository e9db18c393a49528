// Runs one swarm session without the engine: downloads a torrent or magnet link,
// optionally seeds for a while, and prints one JSON line with what happened.
//
//   swarm-fetch (--torrent FILE | --magnet URI) --save DIR [--peer HOST:PORT]...
//               [--no-trackers] [--no-dht] [--no-lsd] [--dht-bootstrap HOST:PORT]
//               [--web-seed URL]... [--seed-for SECONDS] [--timeout SECONDS]
//               [--ram-cache-mib MIB]
//
// Exit status: 0 when the download completed, 1 when it did not (time-out, error,
// signal), 2 for bad arguments or an unreadable torrent file.
//
// Nothing outside the session is contacted unless asked for: no public DHT routers
// (the DHT runs only with --dht-bootstrap), no booster trackers; local discovery
// runs unless --no-lsd.

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "ZarnKit/Foundation/BuildInfo.h"
#include "ZarnKit/Foundation/DecimalParsing.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Runtime/Asio.h"
#include "bench/tools/DrainContext.h"
#include "ZarnTorrentCore/Network/DHTClient.h"
#include "ZarnTorrentCore/Storage/DiskIOCoordinator.h"
#include "ZarnTorrentCore/Wire/IncomingPeerListener.h"
#include "ZarnTorrentCore/Network/LocalPeerDiscovery.h"
#include "ZarnTorrentCore/Metadata/MagnetURI.h"
#include "ZarnTorrentCore/Wire/PeerBlocklist.h"
#include "ZarnTorrentCore/Metadata/PeerClientIdentifier.h"
#include "ZarnTorrentCore/Metadata/TorrentMetainfo.h"
#include "ZarnTorrentCore/Swarm/TorrentSwarmSession.h"

namespace zarn {
namespace {

constexpr int kExitCompleted = 0;
constexpr int kExitIncomplete = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "usage: swarm-fetch (--torrent FILE | --magnet URI) --save DIR [--peer HOST:PORT]...\n"
    "                   [--no-trackers] [--no-dht] [--no-lsd] [--dht-bootstrap HOST:PORT]\n"
    "                   [--web-seed URL]... [--seed-for SECONDS] [--timeout SECONDS]\n"
    "                   [--ram-cache-mib MIB]\n";

// Marks problems in what the user supplied, so that runTool can tell them from failures of the
// libraries. Thrown by parseOptions it brings up the usage text too; thrown while the session
// arguments are built it prints the message alone. Both end with kExitUsage.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Options {
  std::optional<std::string> torrentPath;
  std::optional<std::string> magnet;
  std::optional<std::string> saveDirectory;
  std::vector<DirectPeerEndpoint> peers;
  std::vector<std::string> webSeeds;
  std::optional<DirectPeerEndpoint> dhtBootstrap;
  bool trackers = true;
  // True by itself does not switch the DHT on; sessionArguments also requires dhtBootstrap to be
  // set.
  bool dht = true;
  bool lsd = true;
  double seedFor = 0;
  // Counted from the start of run(), so the recheck of existing data uses up part of it. The
  // seeding phase is not limited by it.
  double timeout = 3600;
  std::optional<std::int64_t> ramCacheMiB;
};

double parseSeconds(const std::string& option, const std::string& text) {
  std::size_t used = 0;
  double value = 0;
  try {
    value = std::stod(text, &used);
  } catch (...) {
    used = 0;
  }
  // stod stops at the first character it cannot use, so "10s" gives used = 2 against a length of 3
  // and is refused. Writing the lower bound as !(value >= 0) also refuses NaN, which would slip
  // through value < 0; infinity fails the upper bound.
  if (used != text.size() || !(value >= 0) || value > 1e7) {
    throw UsageError(option + " needs a number of seconds from 0 to 10000000, not \"" + text + "\"");
  }
  return value;
}

// The upper bound also keeps the later conversion to bytes in range: 65536 << 20 is 2^36, which
// fits easily in 64 bits.
std::int64_t parseMiB(const std::string& option, const std::string& text) {
  auto value = parseDecimalInteger<std::int64_t>(text);
  if (!value || *value < 1 || *value > 65536) {
    throw UsageError(option + " needs a number of mebibytes from 1 to 65536, not \"" + text + "\"");
  }
  return *value;
}

DirectPeerEndpoint parseEndpoint(const std::string& option, const std::string& text) {
  auto endpoint = MagnetURI::parsePeerEndpoint(text);
  if (!endpoint) throw UsageError(option + " needs HOST:PORT with a port from 1 to 65535, not \"" + text + "\"");
  return *endpoint;
}

Options parseOptions(int argc, char** argv) {
  Options o;
  // Takes the loop index by reference and moves it onto the value, so the loop's own ++i then
  // lands on the next option. For "--save DIR" at index 1 it returns argv[2] and leaves i at 2.
  // The next argument is taken as it stands, even when it begins with dashes.
  auto value = [&](int& i) -> std::string {
    const std::string option = argv[i];
    if (i + 1 >= argc) throw UsageError(option + " needs a value");
    return argv[++i];
  };
  // Repeated --peer and --web-seed options add up, while for other options with a value the last
  // one wins.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--torrent") {
      o.torrentPath = value(i);
    } else if (arg == "--magnet") {
      o.magnet = value(i);
    } else if (arg == "--save") {
      o.saveDirectory = value(i);
    } else if (arg == "--peer") {
      o.peers.push_back(parseEndpoint(arg, value(i)));
    } else if (arg == "--web-seed") {
      o.webSeeds.push_back(value(i));
    } else if (arg == "--dht-bootstrap") {
      o.dhtBootstrap = parseEndpoint(arg, value(i));
    } else if (arg == "--no-trackers") {
      o.trackers = false;
    } else if (arg == "--no-dht") {
      o.dht = false;
    } else if (arg == "--no-lsd") {
      o.lsd = false;
    } else if (arg == "--seed-for") {
      o.seedFor = parseSeconds(arg, value(i));
    } else if (arg == "--timeout") {
      o.timeout = parseSeconds(arg, value(i));
    } else if (arg == "--ram-cache-mib") {
      o.ramCacheMiB = parseMiB(arg, value(i));
    } else {
      throw UsageError("unknown argument \"" + arg + "\"");
    }
  }
  // The two has_value() results are equal both when neither source was given and when both were,
  // so one comparison refuses both cases.
  if (o.torrentPath.has_value() == o.magnet.has_value()) throw UsageError("give exactly one of --torrent and --magnet");
  if (!o.saveDirectory || o.saveDirectory->empty()) throw UsageError("--save DIR is required");
  return o;
}

// The figure is a high-water mark for the whole process and never falls, so runTool reads it once,
// after the run. A ru_maxrss of 2048 gives 2097152 bytes.
std::int64_t peakRSSBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::int64_t>(usage.ru_maxrss) * 1024;  // kilobytes on Linux
}

Bytes readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw UsageError("cannot read the torrent file \"" + path + "\"");
  // istreambuf_iterator reads raw characters. A plain istream_iterator would skip whitespace bytes
  // and corrupt the binary data.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The defaults matter: if run() throws, runTool still prints a line made from an untouched Report.
struct Report {
  bool completed = false;
  std::int64_t bytes = 0;
  // Time until the download loop ended, including the recheck but not the seeding afterwards.
  double seconds = 0;
  // Stays 0 for a magnet link, because run() only times the recheck it asks for itself.
  double recheckSeconds = 0;
  std::int64_t hashFailures = 0;
  std::int64_t peersSeen = 0;
};

// The session's construction arguments from the options; everything that would
// reach beyond what was asked for stays off.
TorrentSwarmSession::Arguments sessionArguments(const Options& o, Executor executor) {
  TorrentSwarmSession::Arguments a;
  a.id = "swarm-fetch";
  a.saveDirectory = *o.saveDirectory;
  a.settings = TorrentSettings::defaults();
  a.settings.autoBoostPublicTrackers = false;
  a.settings.stopSeedingAtRatio.reset();  // seeding ends by --seed-for only
  a.settings.enableLSD = o.lsd;
  // Both conditions are needed: without --dht-bootstrap this is false even though o.dht defaults
  // to true, and --no-dht wins over a given bootstrap address.
  a.settings.enableDHT = o.dht && o.dhtBootstrap.has_value();
  a.settings.enableNATPMP = false;
  a.settings.enableUPnP = false;
  if (o.ramCacheMiB) a.settings.ramCacheSizeMB = *o.ramCacheMiB;
  if (o.torrentPath) {
    auto metainfo = std::make_shared<const TorrentMetainfo>(TorrentMetainfo::parse(readWholeFile(*o.torrentPath)));
    a.infoHash = metainfo->infoHash;
    a.displayName = metainfo->name;
    if (o.trackers) a.initialTrackers = metainfo->trackerTiers;
    a.webSeeds = metainfo->webSeeds;
    // Moved last, because the lines above still read through the pointer.
    a.metainfo = std::move(metainfo);
  } else {
    auto magnet = MagnetURI::parse(*o.magnet);
    a.infoHash = magnet.infoHash;
    a.displayName = magnet.displayName.value_or(magnet.infoHash.hexString());
    if (o.trackers) {
      // Each tracker of the link becomes a tier of its own, the shape that trackerTiers supplies
      // in the torrent branch.
      for (const auto& url : magnet.trackers) a.initialTrackers.push_back({url});
    }
    a.webSeeds = magnet.webSeeds;
    a.initialDirectPeers = magnet.directPeers;
  }
  for (const auto& url : o.webSeeds) {
    // The check runs against the growing list, so it drops URLs the torrent or magnet already
    // names as well as a --web-seed given twice. The torrent's own seeds stay first.
    if (std::find(a.webSeeds.begin(), a.webSeeds.end(), url) == a.webSeeds.end()) a.webSeeds.push_back(url);
  }
  a.initialDirectPeers.insert(a.initialDirectPeers.end(), o.peers.begin(), o.peers.end());
  a.initialStatus = TorrentStatus::queued;
  a.addedAt = std::chrono::time_point_cast<Date::duration>(std::chrono::system_clock::now());
  a.localPeerID = PeerClientIdentifier::makeZarnPeerID("1000");
  // As the engine sizes it: never below 16 MiB.
  const auto cacheMiB = std::max<std::int64_t>(a.settings.ramCacheSizeMB, 16);
  // The shift turns mebibytes into bytes. With --ram-cache-mib 4 the floor applies and the size is
  // 16 << 20 = 16777216 bytes.
  a.diskIO = std::make_shared<DiskIOCoordinator>(executor, cacheMiB << 20, 64);
  a.blocklist = std::make_shared<PeerBlocklist>(executor);
  a.downloadThrottle = std::make_shared<BandwidthThrottle>(executor, std::nullopt);
  a.uploadThrottle = std::make_shared<BandwidthThrottle>(executor, std::nullopt);
  if (a.settings.enableDHT) {
    DHTOptions dht;
    // Reading dhtBootstrap is valid here because enableDHT is only true when it has a value. It
    // becomes the sole router in the list.
    dht.routers = {{o.dhtBootstrap->host, o.dhtBootstrap->port}};
    a.dhtClient = std::make_shared<DHTClient>(executor, std::nullopt, dht);
  }
  if (a.settings.enableLSD) a.lsdService = std::make_shared<LocalPeerDiscovery>(executor);
  return a;
}

// Suspends only the calling coroutine. A blocking sleep would hold up the one thread that also
// runs the session, and the download would stall with it.
Task<void> sleepMs(std::int64_t ms) {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
  co_await timer.async_wait(asio::use_awaitable_t<Executor>{});
}

// The weak pointer keeps a late connection from prolonging the session's life. Once locked, the
// shared pointer holds the session until acceptIncomingPeer has finished.
Task<void> routeIncoming(std::weak_ptr<TorrentSwarmSession> weak, AcceptedIncomingPeer peer) {
  auto session = weak.lock();
  // Only links for our torrent: the listener itself does not know which torrents exist.
  if (!session || peer.handshake.infoHash != session->infoHash()) {
    peer.transport->close();
    co_return;
  }
  co_await session->acceptIncomingPeer(std::move(peer));
}

// Unlike routeIncoming there is no open connection to close, so an announcement for another
// torrent is simply dropped.
Task<void> routeLocalPeer(std::weak_ptr<TorrentSwarmSession> weak, InfoHash hash, DirectPeerEndpoint peer) {
  auto session = weak.lock();
  if (!session || hash != session->infoHash()) co_return;
  std::vector<DirectPeerEndpoint> peers{std::move(peer)};
  co_await session->injectDiscoveredPeers(std::move(peers));
}

// Counters taken from the session's snapshots as the run goes.
struct Sampler {
  Report report;
  // Gathers addresses over the whole run, so a peer that leaves and comes back under the same
  // address counts once.
  std::set<std::string> connected;

  Task<TorrentSnapshot> sample(std::shared_ptr<TorrentSwarmSession> session) {
    auto snap = co_await session->snapshot(0);
    for (const auto& peer : snap.extras().peers) connected.insert(peer.displayAddress());
    // The old value takes part in the maximum, so the count never falls: with 3 known peers, then
    // 5 distinct connected addresses, then 2 known, it stays at 5. The byte and failure counts
    // below are overwritten by the newest snapshot instead.
    report.peersSeen = std::max<std::int64_t>({report.peersSeen, snap.knownPeers,
                                               static_cast<std::int64_t>(connected.size())});
    report.bytes = snap.totalDownloadedBytes;
    report.hashFailures = snap.failedHashPieces;
    co_return snap;
  }
};

// Drives the whole session in a fixed order: listener, session, discovery, recheck, start,
// polling, optional seeding, shutdown. The parameters are taken by value so that the coroutine
// frame owns them across suspensions.
Task<Report> run(Options options, TorrentSwarmSession::Arguments arguments, std::shared_ptr<std::atomic<bool>> interrupted) {
  auto executor = co_await asio::this_coro::executor;
  auto listener = std::make_shared<IncomingPeerListener>(executor, arguments.blocklist);
  // Copied out now because arguments is moved into the session below, while both services are
  // still needed afterwards.
  auto lsd = arguments.lsdService;
  auto dht = arguments.dhtClient;

  const auto began = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(); };

  std::shared_ptr<TorrentSwarmSession> session;
  std::weak_ptr<TorrentSwarmSession> weak;
  // Captures weak by reference because the listener must start before the session exists: its
  // result fills listenPort, which create() needs. The assignment to weak further down is then
  // seen by later calls. A connection arriving before that finds no session and is closed by
  // routeIncoming.
  auto route = [&weak](AcceptedIncomingPeer peer) { return routeIncoming(weak, std::move(peer)); };
  arguments.listenPort = co_await listener->start(0, route);
  session = TorrentSwarmSession::create(executor, std::move(arguments));
  weak = session;
  if (lsd) {
    auto onPeer = [weak](InfoHash hash, DirectPeerEndpoint peer) { return routeLocalPeer(weak, hash, std::move(peer)); };
    co_await lsd->start(onPeer);
  }
  // Started without waiting, so the recheck and the download need not wait for the DHT. The
  // handler ignores the exception, so a failed bootstrap does not end the run.
  if (dht) spawnTask(executor, dht->bootstrap(), [](std::exception_ptr) {});

  Sampler sampler;
  // An alias for the sampler's own report: the loop writes the timings and the completed flag,
  // sample() writes the counters.
  auto& report = sampler.report;
  // What an earlier run left in the save folder (one killed half-way) is checked and
  // kept, not fetched again; a magnet link gets the same check once its metadata is in.
  if (options.torrentPath) {
    const auto recheckBegan = elapsed();
    co_await session->forceRecheck();
    report.recheckSeconds = elapsed() - recheckBegan;
  }
  co_await session->start();

  std::int64_t tick = 0;
  for (;;) {
    // Completion is tested before the time limit and the signal flag, so a download that finishes
    // just as the limit passes still counts as completed.
    const auto status = co_await session->currentStatus();
    if (status == TorrentStatus::seeding || status == TorrentStatus::completed) {
      report.completed = true;
      report.seconds = elapsed();
      break;
    }
    if (status == TorrentStatus::error || interrupted->load() || elapsed() >= options.timeout) {
      report.seconds = elapsed();
      break;
    }
    // The status is polled about every 100 ms but the fuller snapshot is taken only on each tenth
    // pass, roughly once a second.
    if (++tick % 10 == 0) co_await sampler.sample(session);
    co_await sleepMs(100);
  }
  // Sampled once more however the loop ended, since the periodic sample may be up to ten passes
  // old or, in a short run, may not have happened at all.
  const auto last = co_await sampler.sample(session);
  if (!report.completed) {
    // Where an unfinished download stood, for whoever looks into why.
    std::cerr << "swarm-fetch: unfinished (" << rawValue(last.status) << "): " << last.verifiedBytes << " of " << last.wantedSizeBytes
              << " bytes verified, " << last.extras().peers.size() << " peers connected\n";
    for (const auto& peer : last.extras().peers) {
      std::cerr << "  " << peer.displayAddress() << " " << peer.clientName << " flags " << peer.flags << " pipeline "
                << peer.pipelineDepth << " progress " << peer.progress << " downloaded " << peer.downloadedBytes << "\n";
    }
  }

  if (report.completed && options.seedFor > 0) {
    // Counted from now: a download done at 40 s with --seed-for 30 seeds until 70 s. A signal ends
    // this phase early but leaves completed true, so the exit status is still 0.
    const auto seedUntil = elapsed() + options.seedFor;
    while (elapsed() < seedUntil && !interrupted->load()) {
      co_await sleepMs(200);
      if (++tick % 5 == 0) co_await sampler.sample(session);
    }
    co_await sampler.sample(session);
  }

  // The sources of new peers are stopped before the session they feed. The listener's callback
  // also refers to the local variable weak, which is gone once this coroutine ends.
  co_await listener->stop();
  if (lsd) co_await lsd->stop();
  co_await session->stopAndCleanup(false);
  co_return sampler.report;
}

// The calling thread builds the arguments, starts run() on the io_context and waits for its future
// while a second thread does the work. Bad input returns before that thread exists and prints no
// JSON line; later failures still print one. Messages go to stderr, leaving stdout to the JSON.
int runTool(int argc, char** argv) {
  Options options;
  try {
    options = parseOptions(argc, argv);
  } catch (const UsageError& e) {
    std::cerr << "swarm-fetch: " << e.what() << "\n" << kUsage;
    return kExitUsage;
  }

  asio::io_context io(1);  // run by one thread, below
  // Keeps io.run() from returning whenever the queue happens to be empty; it is released after the
  // future has delivered.
  auto guard = asio::make_work_guard(io);
  TorrentSwarmSession::Arguments arguments;
  try {
    arguments = sessionArguments(options, io.get_executor());
  } catch (const UsageError& e) {
    std::cerr << "swarm-fetch: " << e.what() << "\n";
    return kExitUsage;
  } catch (const std::exception& e) {
    std::cerr << "swarm-fetch: " << (options.torrentPath ? "invalid torrent file: " : "invalid magnet link: ")
              << e.what() << "\n";
    return kExitUsage;
  }

  auto interrupted = std::make_shared<std::atomic<bool>>(false);
  asio::signal_set signals(io, SIGINT, SIGTERM);
  // The handler only raises a flag, which run() reads on its next pass, so a signal still leads
  // through the normal shutdown and a final report. The error check keeps the cancel() below from
  // looking like a signal.
  signals.async_wait([interrupted](const asio::error_code& error, int) {
    if (!error) interrupted->store(true);
  });

  // Nothing runs until the thread below calls io.run(). An exception leaving run() is stored in
  // the future and thrown again by get().
  auto future = asio::co_spawn(io, run(options, std::move(arguments), interrupted), asio::use_future);
  // One thread runs every strand: a block's hops between the connection, the piece
  // manager and the session are then queue operations, not thread wake-ups (a third
  // of the CPU time with four threads). Hashing and disk work run on the blocking pool.
  std::thread runner([&io] { io.run(); });

  Report report;
  int code = kExitIncomplete;
  try {
    report = future.get();
    code = report.completed ? kExitCompleted : kExitIncomplete;
  } catch (const std::exception& e) {
    std::cerr << "swarm-fetch: " << e.what() << "\n";
  }
  // The pending signal wait and the guard both count as work for the io_context, so both have to
  // go before io.run() can return by itself and the thread can be joined.
  signals.cancel();
  guard.reset();
  drainAndJoin(io, runner);

  Json line = {
      {"completed", report.completed},
      {"bytes", report.bytes},
      {"seconds", report.seconds},
      {"recheckSeconds", report.recheckSeconds},
      {"peakRSSBytes", peakRSSBytes()},
      {"hashFailures", report.hashFailures},
      {"peersSeen", report.peersSeen},
  };
  std::cout << writeJSON(line, false) << std::endl;
  return code;
}

}  // namespace
}  // namespace zarn

int main(int argc, char** argv) { return zarn::runTool(argc, argv); }
