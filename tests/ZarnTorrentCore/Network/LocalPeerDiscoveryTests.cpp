/*
 * Tests local peer discovery first on packet text alone, then over multicast in a private network
 * namespace. The parsing tests feed one datagram at a time and check which header values are
 * accepted. The network tests run the discovery object on a background I/O thread while the test
 * thread issues calls and polls for results, so what the callback collects is guarded by a mutex.
 * One network test pairs two instances of this implementation, and the other pairs it with
 * libtorrent to check that the two understand each other.
 */
#include "ZarnTorrentCore/Network/LocalPeerDiscovery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "ZarnKit/Runtime/Asio.h"
#include "tests/support/NetnsSupport.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;

const InfoHash kHash = InfoHash::fromHex("0123456789abcdef0123456789abcdef01234567");

// The defaults stand for a fixed sender address and the receiver's own cookie, so a case only has
// to supply the packet text.
std::optional<std::pair<InfoHash, DirectPeerEndpoint>> parse(const std::string& text, const char* sender = "192.168.1.7",
                                                             const char* ignoring = "MYCOOKIE0001") {
  return LocalPeerDiscovery::parseAnnouncePacket(asBytes(text), sender, ignoring);
}

TEST(LocalPeerDiscovery, AnnouncePacketBytes) {
  EXPECT_EQ(asChars(LocalPeerDiscovery::buildAnnouncePacket(kHash, 51413, "0A1B2C3D4E5F")),
            "BT-SEARCH * HTTP/1.1\r\nHost: 239.192.152.143:6771\r\nPort: 51413\r\n"
            "Infohash: 0123456789abcdef0123456789abcdef01234567\r\ncookie: 0A1B2C3D4E5F\r\n\r\n");
  asio::io_context context;
  LocalPeerDiscovery lsd(context.get_executor());
  // The cookie is 12 upper-case hex digits and differs between instances, which is what lets an
  // instance tell its own announces from those of others.
  EXPECT_EQ(lsd.cookie().size(), 12u);
  EXPECT_EQ(lsd.cookie().find_first_not_of("0123456789ABCDEF"), std::string::npos) << lsd.cookie();
  EXPECT_NE(LocalPeerDiscovery(context.get_executor()).cookie(), lsd.cookie());
}

TEST(LocalPeerDiscovery, ParsesAnnounces) {
  const std::string hex = "0123456789abcdef0123456789abcdef01234567";
  const std::string other = "89abcdef0123456789abcdef0123456789abcdef";
  // Adds the request line and the closing blank line, so each header passed in must bring its own
  // line ending.
  auto packet = [&](const std::string& headers) { return "BT-SEARCH * HTTP/1.1\r\n" + headers + "\r\n"; };
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::uint16_t> port;  // absent: rejected
    std::string hash = "0123456789abcdef0123456789abcdef01234567";
  };
  // Repeated headers follow different rules. The last Infohash decides even when it is invalid, so
  // a good hash followed by zz is rejected, whereas an empty later Port leaves the earlier 1000 in
  // place. Header names ignore case, but the request word and the cookie value do not. Port 65536
  // is one past the 16-bit maximum, and a single invalid UTF-8 byte rejects a packet whose other
  // headers are fine.
  const Case cases[] = {
      {"plain", packet("Host: 10.9.9.9:6771\r\nPort: 51413\r\nInfohash: " + hex + "\r\ncookie: abc\r\n"), 51413},
      {"own cookie", packet("Port: 51413\r\nInfohash: " + hex + "\r\ncookie: MYCOOKIE0001\r\n"), std::nullopt},
      {"own cookie in other case", packet("Port: 51413\r\nInfohash: " + hex + "\r\ncookie: mycookie0001\r\n"), 51413},
      {"valid then invalid hash", packet("Port: 1\r\nInfohash: " + hex + "\r\nInfohash: zz\r\n"), std::nullopt},
      {"invalid then valid hash", packet("Port: 1\r\nInfohash: zz\r\nInfohash: " + other + "\r\n"), 1, other},
      {"port 0", packet("Port: 0\r\nInfohash: " + hex + "\r\n"), std::nullopt},
      {"port 65536", packet("Port: 65536\r\nInfohash: " + hex + "\r\n"), std::nullopt},
      {"port +6881", packet("Port: +6881\r\nInfohash: " + hex + "\r\n"), 6881},
      {"last port wins", packet("Port: 1000\r\nPort: 2000\r\nInfohash: " + hex + "\r\n"), 2000},
      {"empty last port", packet("Port: 1000\r\nPort:\r\nInfohash: " + hex + "\r\n"), 1000},
      {"mixed-case names", packet("pOrT: 7000\r\nINFOHASH: " + hex + "\r\nCOOKIE: x\r\n"), 7000},
      {"upper-case hash", packet("Port: 7000\r\nInfohash: " + std::string("0123456789ABCDEF0123456789ABCDEF01234567") +
                                 "\r\n"),
       7000},
      {"lower-case request word", "bt-search * HTTP/1.1\r\nPort: 7000\r\nInfohash: " + hex + "\r\n\r\n",
       std::nullopt},
      {"LF only", "BT-SEARCH * HTTP/1.1\nPort: 7000\nInfohash: " + hex + "\n\n", 7000},
      {"NEL and line separators", "BT-SEARCH * HTTP/1.1\u0085Port: 7000\u2028Infohash: " + hex + "\u2029", 7000},
      {"no hash", packet("Port: 7000\r\n"), std::nullopt},
      {"no port", packet("Infohash: " + hex + "\r\n"), std::nullopt},
      {"not UTF-8", "BT-SEARCH * HTTP/1.1\r\nPort: 7000\r\nInfohash: " + hex + "\r\nX: \xff\r\n\r\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto result = parse(c.text);
    if (!c.port) {
      EXPECT_FALSE(result) << c.what;
      continue;
    }
    // The assertion guards the dereferences below, and a failure here ends the test without
    // running the remaining cases.
    ASSERT_TRUE(result) << c.what;
    EXPECT_EQ(result->first, InfoHash::fromHex(c.hash)) << c.what;
    // The address always comes from the datagram's sender.
    EXPECT_EQ(result->second, (DirectPeerEndpoint{"192.168.1.7", *c.port})) << c.what;
  }
}

// Multicast on loopback inside the test's own namespace.
void enableLoopbackMulticast() {
  test::sh("ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo src 127.0.0.1");
}

// The callback appends on the I/O thread while has() reads on the test thread, so both take the
// mutex. The callback holds a pointer to this object, which must therefore outlive its use by the
// discovery instance.
struct Discoveries {
  std::mutex mutex;
  std::vector<std::pair<InfoHash, DirectPeerEndpoint>> found;
  LocalPeerDiscovery::PeerCallback callback() {
    // Hash and peer are taken by value so the coroutine frame owns them. Nothing is awaited while
    // the lock is held, so the coroutine cannot suspend with the mutex locked.
    return [this](InfoHash hash, DirectPeerEndpoint peer) -> Task<void> {
      std::lock_guard guard(mutex);
      found.emplace_back(hash, peer);
      co_return;
    };
  }
  bool has(std::uint16_t port) {
    std::lock_guard guard(mutex);
    return std::any_of(found.begin(), found.end(), [&](const auto& entry) { return entry.second.port == port; });
  }
};

class IOThread {
 public:
  // Without the work guard, run() would return as soon as it found nothing to do, and later tasks
  // would never execute.
  IOThread() : guard_(asio::make_work_guard(context_)), thread_([this] { context_.run(); }) {}
  ~IOThread() {
    guard_.reset();
    // Stopping makes run() return even with operations still pending, such as a waiting receive.
    // The join must follow so that the thread is finished before the context is destroyed.
    context_.stop();
    thread_.join();
  }
  asio::io_context& context() { return context_; }
  template <typename T>
  T await(Task<T> task) {
    // Blocks the caller until the task finishes on the I/O thread and rethrows its exception.
    // Calling it from that thread would deadlock, as the thread would wait for itself.
    return asio::co_spawn(context_, std::move(task), asio::use_future).get();
  }

 private:
  // The declaration order matters: the thread starts last because it uses the context at once, and
  // the guard must already be holding it open.
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread thread_;
};

TEST(LocalPeerDiscoveryNetwork, StartStopAndOwnAnnouncesIgnored) {
  ZARN_RUN_IN_PRIVATE_NETNS();
  enableLoopbackMulticast();
  IOThread io;
  auto lsd = std::make_shared<LocalPeerDiscovery>(io.context().get_executor());
  Discoveries seen;
  EXPECT_FALSE(io.await(lsd->isRunning()));
  io.await(lsd->start(seen.callback()));
  io.await(lsd->start(seen.callback()));  // replaces the socket
  EXPECT_TRUE(io.await(lsd->isRunning()));
  // A second instance hears the first one's announce; the first ignores its own.
  auto other = std::make_shared<LocalPeerDiscovery>(io.context().get_executor());
  Discoveries otherSeen;
  io.await(other->start(otherSeen.callback()));
  io.await(lsd->announce(kHash, 51413));
  io.await(lsd->announce(kHash, 0));  // sends nothing
  // Polls for up to 100 * 20 ms = 2 s and stops early once the announce arrives.
  for (int i = 0; i < 100 && !otherSeen.has(51413); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(otherSeen.has(51413));
  // An absence cannot be polled for, so this allows time for a wrongly accepted own announce to
  // show up before the checks.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(seen.has(51413));
  EXPECT_FALSE(otherSeen.has(0));
  io.await(lsd->stop());
  // Stopping an instance that is already stopped must be harmless.
  io.await(lsd->stop());
  EXPECT_FALSE(io.await(lsd->isRunning()));
  io.await(other->stop());
}

TEST(LocalPeerDiscoveryNetwork, LearnsPeersFromAnIndependentClientAndTheOtherWay) {
  ZARN_RUN_IN_PRIVATE_NETNS();
  enableLoopbackMulticast();
  test::TempDir dir;
  const auto log = dir / "lt.log";
  const std::string hex = kHash.hexString();
  // DHT and port mapping are turned off so that peers are found through local discovery. Each
  // alert is flushed because the test polls the log while the script is still running. The
  // temporary stream closes at the end of this statement, so the script is complete before Python
  // is launched.
  std::ofstream(dir / "lt.py") << R"(
import libtorrent as lt, sys, time
ses = lt.session({'listen_interfaces': '127.0.0.1:6890', 'enable_lsd': True, 'enable_dht': False,
                  'enable_upnp': False, 'enable_natpmp': False,
                  'alert_mask': lt.alert.category_t.all_categories})
p = lt.parse_magnet_uri('magnet:?xt=urn:btih:' + sys.argv[1])
p.save_path = sys.argv[2]
h = ses.add_torrent(p)
while True:
    ses.wait_for_alert(500)
    for a in ses.pop_alerts():
        if a.what() == 'lsd_peer':
            print('LSD_PEER', a.message(), flush=True)
)";
  IOThread io;
  auto lsd = std::make_shared<LocalPeerDiscovery>(io.context().get_executor());
  Discoveries seen;
  // Listening starts before the other client is launched, so its first announce is not missed.
  io.await(lsd->start(seen.callback()));
  test::ServerProcess client({"/usr/bin/python3", (dir / "lt.py").string(), hex, dir.path().string()}, {}, log);
  // Rereads the whole log on each call; a log that is absent or empty counts as not heard yet.
  auto theyHeardUs = [&] {
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    return text.str().find("127.0.0.1:7001") != std::string::npos;
  };
  bool heard = false;
  // The announce is repeated each round because the client may not be listening yet. The waits add
  // up to at most 60 * 250 ms = 15 s.
  for (int i = 0; i < 60 && !(heard = theyHeardUs()); ++i) {
    io.await(lsd->announce(kHash, 7001));
    std::this_thread::sleep_for(250ms);
  }
  EXPECT_TRUE(heard);
  for (int i = 0; i < 200 && !seen.has(6890); ++i) std::this_thread::sleep_for(50ms);
  // Needed before the loop below, which would pass without checking anything if no peer had been
  // found.
  ASSERT_TRUE(seen.has(6890));
  {
    // The callback may still append, so the list is locked while it is read. The scope must end
    // before stop() is awaited: a callback blocked on this mutex would hold up the I/O thread that
    // has to run stop().
    std::lock_guard guard(seen.mutex);
    for (const auto& [hash, peer] : seen.found) {
      EXPECT_EQ(hash, kHash);
      EXPECT_EQ(peer.host, "127.0.0.1");
      EXPECT_NE(peer.port, 7001);  // never our own announce
    }
  }
  io.await(lsd->stop());
}

}  // namespace
}  // namespace zarn
