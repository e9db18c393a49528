// Memory that links holding partial frames cost. Each of 65 links (a torrent's
// peer limit) announces a PIECE frame of just under the 4 MiB frame limit and
// sends all of it but the last byte. Bounded by message id (argument 1), a link
// ends at the id byte; with the length limit alone (argument 0), every link holds
// its megabytes until the frame read times out.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <fstream>
#include <thread>

#include "ZarnKit/Runtime/Asio.h"
#include "ZarnTorrentCore/Wire/NWPeerTransport.h"
#include "ZarnTorrentCore/Wire/PeerConnection.h"
#include "ZarnTorrentCore/Wire/PeerWireCodec.h"

namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using zarn::NWPeerTransport;
using zarn::PeerConnection;
using zarn::PeerWireCodec;

constexpr int kLinks = 65;

std::int64_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::int64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::int64_t>(sysconf(_SC_PAGESIZE));
}

void BM_LinksHoldingPartialFrames(benchmark::State& state) {
  const bool boundByID = state.range(0) != 0;
  for (auto _ : state) {
    malloc_trim(0);
    asio::io_context io;
    auto work = asio::make_work_guard(io);
    std::thread runner([&] { io.run(); });
    asio::io_context attackerIO;
    tcp::acceptor acceptor(attackerIO, tcp::endpoint(asio::ip::address_v4::loopback(), 0));

    std::vector<std::shared_ptr<NWPeerTransport>> links;
    std::vector<tcp::socket> attackers;
    for (int i = 0; i < kLinks; ++i) {
      auto link = NWPeerTransport::connecting(io.get_executor(), "127.0.0.1", acceptor.local_endpoint().port());
      auto ready = asio::co_spawn(io, link->waitUntilReady(8s), asio::use_future);
      attackers.push_back(acceptor.accept());
      ready.get();
      links.push_back(link);
    }
    const auto before = residentBytes();

    std::atomic<int> ended{0};
    std::function<std::uint32_t(std::uint8_t)> limit;
    if (boundByID) limit = [](std::uint8_t id) { return PeerWireCodec::maxFrameLength(id, 0); };
    for (auto& link : links) {
      asio::co_spawn(io, link->readLengthPrefixedFrame(PeerConnection::kMaxFrameLength, 120s, limit),
                     [&ended](std::exception_ptr, std::optional<zarn::Bytes>) { ++ended; });
    }
    const auto framePrefix = PeerWireCodec::encodeUInt32(PeerConnection::kMaxFrameLength - 1);
    zarn::Bytes frame(framePrefix.begin(), framePrefix.end());
    frame.push_back(7);
    frame.resize(4 + PeerConnection::kMaxFrameLength - 2, 0x5A);
    for (auto& attacker : attackers) {
      asio::error_code ignored;  // a link that ended refuses the rest
      asio::write(attacker, asio::buffer(frame), ignored);
    }
    std::this_thread::sleep_for(500ms);
    const auto after = residentBytes();

    state.counters["rss_growth_MiB"] = static_cast<double>(after - before) / (1 << 20);
    state.counters["links_ended"] = ended.load();
    for (auto& link : links) link->close();
    links.clear();
    work.reset();
    runner.join();
  }
}

BENCHMARK(BM_LinksHoldingPartialFrames)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
