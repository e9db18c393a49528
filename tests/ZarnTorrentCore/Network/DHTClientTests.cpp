/*
 * Tests a DHT client at two levels. The first tests feed bytes to its static encoders, parsers and
 * distance function and compare the result exactly. The network tests run the client on an
 * io_context in the test's thread against FakeNode objects, which answer real UDP on loopback from
 * threads of their own and record what they were asked. A typical lookup bootstraps from a router,
 * asks the nodes it named for peers, widens to nodes learnt on the way and then announces to those
 * that gave a token. The last test swaps the fakes for a small swarm run by a Python script.
 */
#include "ZarnTorrentCore/Network/DHTClient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "ZarnKit/Runtime/Asio.h"
#include "ZarnTorrentCore/Metadata/BencodeValue.h"
#include "ZarnTorrentCore/Wire/PeerWireCodec.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;

// The default of 20 bytes is the length of a node id and of an info hash. The round brackets
// matter: they ask for n copies of the byte, not a list of two.
Bytes filled(std::uint8_t byte, std::size_t n = 20) { return Bytes(n, byte); }
std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The expected text is bencoded by hand, with dictionary keys in byte order as the format demands,
// so "implied_port" stands between "id" and "info_hash". Each string carries its length in front,
// hence "20:" before ids and "2:" before the transaction id.
TEST(DHTClient, QueryBytes) {
  const Bytes id = filled('a');
  const Bytes target = filled('b');
  // The zero byte of the transaction id is appended as a one-character string, since inside a
  // literal it would end the text early.
  EXPECT_EQ(text(DHTClient::encodeFindNodeQuery(Bytes{0x4F, 0x00}, id, target)),
            "d1:ad2:id20:" + text(id) + "6:target20:" + text(target) + "e1:q9:find_node1:t2:O" + std::string(1, '\0') +
                "1:y1:qe");
  // The literal is split after \x03 because a hex escape takes in all hex digits that follow, and
  // the next character is a "1".
  EXPECT_EQ(text(DHTClient::encodeGetPeersQuery(Bytes{'O', 3}, id, target)),
            "d1:ad2:id20:" + text(id) + "9:info_hash20:" + text(target) + "e1:q9:get_peers1:t2:O\x03" + "1:y1:qe");
  for (bool implied : {false, true}) {
    EXPECT_EQ(text(DHTClient::encodeAnnouncePeerQuery(Bytes{'A', 1}, id, target, 51413, asBytes("tok1"), implied)),
              "d1:ad2:id20:" + text(id) + "12:implied_porti" + (implied ? "1" : "0") + "e9:info_hash20:" +
                  text(target) + "4:porti51413e5:token4:tok1e1:q13:announce_peer1:t2:A\x01" + "1:y1:qe");
  }
}

// Builds one compact entry of 26 bytes: 20 of id, 4 of address and 2 of port with the high byte
// first, so 6881 becomes 1A E1.
Bytes compactNode(std::uint8_t idByte, std::array<std::uint8_t, 4> ip, std::uint16_t port) {
  Bytes out = filled(idByte);
  out.insert(out.end(), ip.begin(), ip.end());
  out.push_back(static_cast<std::uint8_t>(port >> 8));
  out.push_back(static_cast<std::uint8_t>(port));
  return out;
}

TEST(DHTClient, ParsesReplies) {
  // Two entries of six bytes in one string, for ports 0x1AE1 = 6881 and 0x1AE2 = 6882.
  const Bytes twoPeers{10, 0, 0, 1, 0x1A, 0xE1, 10, 0, 0, 2, 0x1A, 0xE2};
  struct Case {
    const char* what;
    std::string data;
    std::size_t peers, nodes;
    std::optional<std::string> token;
  };
  const std::string node = text(compactNode('n', {10, 1, 2, 3}, 6881));
  // Anything malformed or of the wrong kind yields an empty reply instead of an exception. Peers
  // are taken from a list of strings, where the stray integer is skipped; an error reply gives
  // none even though it carries some. An empty token is present and differs from a missing one.
  const Case cases[] = {
      {"values list with a string and an integer", "d1:rd6:valuesl12:" + text(twoPeers) + "i5eee1:t2:aa1:y1:re", 2, 0,
       std::nullopt},
      {"values as one string", "d1:rd6:values12:" + text(twoPeers) + "e1:y1:re", 0, 0, std::nullopt},
      {"error reply", "d1:eli201e5:Errore1:rd6:valuesl12:" + text(twoPeers) + "ee1:y1:ee", 0, 0, std::nullopt},
      {"query", "d1:ad2:id20:" + text(filled('x')) + "e1:q4:ping1:t2:aa1:y1:qe", 0, 0, std::nullopt},
      {"nodes and empty token", "d1:rd5:nodes26:" + node + "5:token0:e1:y1:re", 0, 1, ""},
      {"r not a dictionary", "d1:ri3e1:y1:re", 0, 0, std::nullopt},
      {"no r", "d1:y1:re", 0, 0, std::nullopt},
      {"garbage", "d1:y1", 0, 0, std::nullopt},
      {"trailing bytes ignored", "d1:rd5:token4:abcde1:y1:reXXXX", 0, 0, "abcd"},
  };
  for (const auto& c : cases) {
    const auto reply = DHTClient::parseKRPCResponseWithToken(asBytes(c.data));
    EXPECT_EQ(reply.peers.size(), c.peers) << c.what;
    EXPECT_EQ(reply.nodes.size(), c.nodes) << c.what;
    // Turns the token into an optional string, so that an absent and an empty one stay apart in
    // the comparison.
    EXPECT_EQ(reply.token ? std::optional<std::string>(text(*reply.token)) : std::nullopt, c.token) << c.what;
  }
  const auto reply = DHTClient::parseKRPCResponseWithToken(asBytes(cases[0].data));
  EXPECT_EQ(reply.peers, (std::vector<DirectPeerEndpoint>{{"10.0.0.1", 6881}, {"10.0.0.2", 6882}}));
  EXPECT_EQ(DHTClient::replyTransactionID(asBytes(cases[0].data)), Bytes({'a', 'a'}));
}

// Entries are cut off every 26 bytes and an incomplete tail is dropped: 51 bytes hold one entry,
// 25 hold none. An entry with port 0 is left out, as it cannot be contacted.
TEST(DHTClient, CompactNodes) {
  Bytes two = compactNode('a', {1, 2, 3, 4}, 6881);
  const Bytes second = compactNode('b', {192, 168, 0, 10}, 1);
  two.insert(two.end(), second.begin(), second.end());
  const auto nodes = DHTClient::decodeCompactNodes(two);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0], (DHTNodeEndpoint{filled('a'), "1.2.3.4", 6881}));
  EXPECT_EQ(nodes[1].host, "192.168.0.10");
  EXPECT_EQ(nodes[1].key(), "192.168.0.10:1");
  EXPECT_EQ(DHTClient::decodeCompactNodes(ByteView(two.data(), 51)).size(), 1u);
  EXPECT_EQ(DHTClient::decodeCompactNodes(ByteView(two.data(), 25)).size(), 0u);
  EXPECT_EQ(DHTClient::decodeCompactNodes(compactNode('z', {1, 1, 1, 1}, 0)).size(), 0u);
}

TEST(DHTClient, XorDistance) {
  const Bytes target{0xF0, 0x00};
  // XORed with the target the two become 01 FF and 10 00, so the first is nearer although its
  // plain value is larger.
  EXPECT_TRUE(DHTClient::xorDistanceLess(Bytes{0xF1, 0xFF}, Bytes{0xE0, 0x00}, target));
  EXPECT_FALSE(DHTClient::xorDistanceLess(Bytes{0xE0, 0x00}, Bytes{0xF1, 0xFF}, target));
  // Equal distances are not less, in keeping with the strict ordering that sorting needs.
  EXPECT_FALSE(DHTClient::xorDistanceLess(Bytes{0xF0, 0x01}, Bytes{0xF0, 0x01}, target));
  // When the lengths differ, the bytes both have decide: nothing is shared here, so neither is
  // nearer, while below the second byte settles it, 01 against 02.
  EXPECT_FALSE(DHTClient::xorDistanceLess(Bytes{}, Bytes{0x00}, target));
  EXPECT_TRUE(DHTClient::xorDistanceLess(Bytes{0xF0, 0x01}, Bytes{0xF0, 0x02, 0x00}, target));
}

TEST(DHTClient, NodeIdentity) {
  asio::io_context context;
  EXPECT_EQ(DHTClient(context.get_executor(), filled(7)).localNodeID(), filled(7));
  // A missing id or one of the wrong length is replaced as a whole. The comparison with twenty 7s
  // shows that 19 bytes were not padded and 21 not cut.
  for (std::optional<Bytes> bad : {std::optional<Bytes>{}, std::optional<Bytes>{filled(7, 19)},
                                   std::optional<Bytes>{filled(7, 21)}}) {
    const auto id = DHTClient(context.get_executor(), bad).localNodeID();
    EXPECT_EQ(id.size(), 20u);
    EXPECT_NE(id, filled(7, 20));
  }
}

// A scripted KRPC node on 127.0.0.1: answers each query with what `respond` returns.
class FakeNode {
 public:
  using Responder = std::function<std::optional<BencodeValue::Dictionary>(const BencodeValue& query)>;
  // The port is left at 0 so that the system picks a free one, which getsockname then reports.
  explicit FakeNode(Responder respond) : respond_(std::move(respond)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    socklen_t length = sizeof local;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
    // Started last, when the socket and port are set and the members that serve() uses exist.
    thread_ = std::thread([this] { serve(); });
  }
  // The loop looks at the flag at least after each 50 ms poll, so the join is short. The socket is
  // closed after it, because the thread may still be polling the descriptor until then.
  ~FakeNode() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] DHTRouter router() const { return {"127.0.0.1", port_}; }
  [[nodiscard]] Bytes compact(std::uint8_t idByte) const { return compactNode(idByte, {127, 0, 0, 1}, port_); }
  // Returns a copy, as the serving thread may append to the original as soon as the lock is
  // released.
  std::vector<BencodeValue> queries() {
    std::lock_guard guard(mutex_);
    return queries_;
  }
  int count(std::string_view method) {
    std::lock_guard guard(mutex_);
    return static_cast<int>(std::count_if(queries_.begin(), queries_.end(), [&](const BencodeValue& q) {
      return q["q"] && *q["q"]->dataValue() == Bytes(method.begin(), method.end());
    }));
  }
  // Also sends every reply from a second socket, as a forger on another port would.
  std::function<void(const Bytes& reply, const sockaddr_in& to)> alsoSend;

 private:
  void serve() {
    std::array<std::uint8_t, 4096> buffer;
    while (!stop_) {
      pollfd waiter{fd_, POLLIN, 0};
      // The time limit lets the loop come back to the stop flag when no packet arrives.
      if (::poll(&waiter, 1, 50) <= 0) continue;
      sockaddr_in from{};
      socklen_t fromLength = sizeof from;
      const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (n <= 0) continue;
      BencodeValue query;
      // A packet that is not valid bencoding is dropped without being recorded, so the counts
      // cover decodable queries.
      try {
        query = BencodeDecoder::decode(ByteView(buffer.data(), static_cast<std::size_t>(n)));
      } catch (const std::exception&) {
        continue;
      }
      {
        // Recorded before the responder decides, so queries left unanswered are counted too. The
        // block ends the lock before the responder runs.
        std::lock_guard guard(mutex_);
        queries_.push_back(query);
      }
      auto answer = respond_(query);
      if (!answer) continue;
      std::map<std::string, BencodeValue> reply;
      reply.emplace("r", BencodeValue::dictionary(std::move(*answer)));
      // Echoes the transaction id of the query, which is how a KRPC client matches a reply to what
      // it asked.
      reply.emplace("t", *query["t"]);
      reply.emplace("y", BencodeValue::string("r"));
      const Bytes bytes = BencodeEncoder::encode(BencodeValue::dictionary(std::move(reply)));
      ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
      if (alsoSend) alsoSend(bytes, from);
    }
  }

  Responder respond_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<BencodeValue> queries_;
  std::thread thread_;
};

// Builds the "r" part of an answer and adds a node id of twenty "r" bytes. Because emplace keeps
// an existing key, an id passed in by the caller would win.
BencodeValue::Dictionary reply(std::map<std::string, BencodeValue> entries) {
  entries.emplace("id", BencodeValue::bytes(filled('r')));
  BencodeValue::Dictionary out;
  for (auto& [key, value] : entries) out.emplace(Bytes(key.begin(), key.end()), std::move(value));
  return out;
}

// Packs the peers into one string inside the list, so that a single element holds several six-byte
// entries.
BencodeValue peersValue(const std::vector<DirectPeerEndpoint>& peers) {
  return BencodeValue::list({BencodeValue::bytes(PeerWireCodec::encodeCompactIPv4Peers(peers))});
}

bool isMethod(const BencodeValue& query, std::string_view method) {
  return query["q"] && *query["q"]->dataValue() == Bytes(method.begin(), method.end());
}

// Short windows keep tests with silent nodes quick, as those have to wait a window out.
DHTOptions fastOptions(std::vector<DHTRouter> routers) {
  DHTOptions options;
  options.routers = std::move(routers);
  options.bootstrapWindow = 300ms;
  options.roundWindow = 300ms;
  return options;
}

// The first attempt meets silence and leaves the client not bootstrapped, so the second sends
// another find_node. After an answer the third call sends nothing, and the count stays at 2.
TEST(DHTClientNetwork, BootstrapRetriesUntilARouterAnswersThenStops) {
  bool answer = false;
  // Exists just to be named by the router. It is declared first so that it outlives the router,
  // whose responder refers to it.
  FakeNode other([](const BencodeValue&) { return std::nullopt; });
  FakeNode router([&](const BencodeValue& q) -> std::optional<BencodeValue::Dictionary> {
    if (!answer) return std::nullopt;
    return reply({{"nodes", BencodeValue::bytes(other.compact('o'))}});
  });
  asio::io_context context;
  DHTClient client(context.get_executor(), std::nullopt, fastOptions({router.router()}));
  test::runAwaitable(context, client.bootstrap());
  EXPECT_FALSE(test::runAwaitable(context, client.isBootstrapped()));
  EXPECT_EQ(test::runAwaitable(context, client.knownNodeCount()), 0);
  answer = true;
  test::runAwaitable(context, client.bootstrap());
  EXPECT_EQ(router.count("find_node"), 2);
  EXPECT_TRUE(test::runAwaitable(context, client.isBootstrapped()));
  // One node is known: the one the router named, not the router itself.
  EXPECT_EQ(test::runAwaitable(context, client.knownNodeCount()), 1);
  test::runAwaitable(context, client.bootstrap());
  EXPECT_EQ(router.count("find_node"), 2);
  const auto first = router.queries()[0];
  EXPECT_EQ((*first["a"])["target"]->dataValue()->size(), 20u);
  const auto t = *first["t"]->dataValue();
  ASSERT_EQ(t.size(), 2u);
  // Both bytes of the id lie between 1 and 254, so neither 0 nor 255 appears in them.
  EXPECT_TRUE(t[0] >= 1 && t[0] <= 254 && t[1] >= 1 && t[1] <= 254);
}

// A window is how long answers may take, not how long every exchange lasts: one that has
// every answer, or sent nothing (a router whose name does not resolve), ends there. With
// a window far past the bound the bootstrap is awaited with, only that lets it finish.
TEST(DHTClientNetwork, AnExchangeEndsOnceNothingIsLeftToAnswer) {
  FakeNode other([](const BencodeValue&) { return std::nullopt; });
  FakeNode router([&](const BencodeValue&) -> std::optional<BencodeValue::Dictionary> {
    return reply({{"nodes", BencodeValue::bytes(other.compact('o'))}});
  });
  const struct {
    const char* what;
    DHTRouter router;
    bool bootstrapped;
  } cases[] = {
      {"answered", router.router(), true},
      {"no such name", {"no-such-router.invalid", 6881}, false},
  };
  for (const auto& c : cases) {
    auto options = fastOptions({c.router});
    // An hour is far longer than the test would wait, so a bootstrap that sat out its window would
    // fail here.
    options.bootstrapWindow = 1h;
    asio::io_context context;
    DHTClient client(context.get_executor(), std::nullopt, options);
    test::runAwaitable(context, client.bootstrap());
    EXPECT_EQ(test::runAwaitable(context, client.isBootstrapped()), c.bootstrapped) << c.what;
  }
}

// The router names A and B, and B names C, so C's peer can be found only in a second round. A and
// C hand out tokens and must be announced to; B gives none. The nodes are declared in reverse of
// that path, so each responder refers to a node that already exists.
TEST(DHTClientNetwork, LookupWidensAnnouncesAndIgnoresForgedReplies) {
  const DirectPeerEndpoint p1{"10.0.0.1", 1001}, p2{"10.0.0.2", 1002}, p3{"10.0.0.3", 1003};
  const DirectPeerEndpoint bogus{"6.6.6.6", 666};
  FakeNode c([&](const BencodeValue& q) -> std::optional<BencodeValue::Dictionary> {
    // Announcements get no answer, but serve() has recorded them by then, which is enough for the
    // counts below.
    if (!isMethod(q, "get_peers")) return std::nullopt;
    return reply({{"values", peersValue({p3})}, {"token", BencodeValue::string("tokC")}});
  });
  FakeNode b([&](const BencodeValue& q) -> std::optional<BencodeValue::Dictionary> {
    if (!isMethod(q, "get_peers")) return std::nullopt;
    return reply({{"values", peersValue({p2})}, {"nodes", BencodeValue::bytes(c.compact('c'))}});
  });
  FakeNode a([&](const BencodeValue& q) -> std::optional<BencodeValue::Dictionary> {
    if (!isMethod(q, "get_peers")) return std::nullopt;
    return reply({{"values", peersValue({p1, p2})}, {"token", BencodeValue::string("tokA")}});
  });
  Bytes routerNodes = a.compact('a');
  const Bytes bNode = b.compact('b');
  routerNodes.insert(routerNodes.end(), bNode.begin(), bNode.end());
  FakeNode router([&](const BencodeValue& q) -> std::optional<BencodeValue::Dictionary> {
    return reply({{"nodes", BencodeValue::bytes(routerNodes)}});
  });
  // A forger on another port copies A's transaction id but reports a bogus peer, and
  // A itself follows its reply with a second one under a transaction id never sent.
  const int forger = ::socket(AF_INET, SOCK_DGRAM, 0);
  // Sends from a socket that was not asked, with the genuine transaction id. The client must
  // therefore check where a reply came from as well as its id, or the bogus peer would end up in
  // the result.
  a.alsoSend = [&](const Bytes& genuine, const sockaddr_in& to) {
    auto forged = BencodeDecoder::decode(genuine);
    std::map<std::string, BencodeValue> entries;
    entries.emplace("r", BencodeValue::dictionary(reply({{"values", peersValue({bogus})}})));
    entries.emplace("t", *forged["t"]);
    entries.emplace("y", BencodeValue::string("r"));
    const Bytes bytes = BencodeEncoder::encode(BencodeValue::dictionary(std::move(entries)));
    ::sendto(forger, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  };

  asio::io_context context;
  DHTClient client(context.get_executor(), filled(0x11), fastOptions({router.router()}));
  const InfoHash hash = InfoHash::fromHex("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
  auto peers = test::runAwaitable(context, client.findPeers(hash, 2, 7001));
  // Answers may arrive in either order, so the peers are sorted by port first. p2 was reported by
  // both A and B but must appear once.
  std::sort(peers.begin(), peers.end(), [](const auto& x, const auto& y) { return x.port < y.port; });
  EXPECT_EQ(peers, (std::vector<DirectPeerEndpoint>{p1, p2, p3}));
  EXPECT_EQ(c.count("get_peers"), 1);  // learnt in round 0, asked in round 1
  // Round 0 asks the nodes nearest the hash first ('b' before 'a' for 0xAA…), with
  // "O" and the batch index.
  const auto askedA = a.queries().at(0);
  // The ids begin with 0x61 and 0x62. XORed with 0xAA these give 0xCB and 0xC8, so B is nearer and
  // gets index 0, A index 1.
  EXPECT_EQ(*askedA["t"]->dataValue(), Bytes({'O', 1}));
  EXPECT_EQ(*b.queries().at(0)["t"]->dataValue(), Bytes({'O', 0}));
  EXPECT_EQ(*(*askedA["a"])["info_hash"]->dataValue(), Bytes(hash.bytes().begin(), hash.bytes().end()));
  // The announcements may still be on their way when findPeers returns, so this waits up to 100
  // times 20 ms for both.
  for (int i = 0; i < 100 && (a.count("announce_peer") == 0 || c.count("announce_peer") == 0); ++i) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(a.count("announce_peer"), 1);
  ASSERT_EQ(c.count("announce_peer"), 1);
  EXPECT_EQ(b.count("announce_peer"), 0);  // handed out no token
  // The announcement is the last thing A was asked, after its get_peers, and must carry A's own
  // token and not the one from C.
  const auto announce = a.queries().back();
  EXPECT_EQ(*(*announce["a"])["token"]->dataValue(), Bytes({'t', 'o', 'k', 'A'}));
  EXPECT_EQ((*announce["a"])["port"]->intValue(), 7001);
  EXPECT_EQ((*announce["a"])["implied_port"]->intValue(), 0);
  // A, B and the later learnt C are in the table; the router is not.
  EXPECT_EQ(test::runAwaitable(context, client.knownNodeCount()), 3);
  ::close(forger);
}

// Zero rounds still bootstrap the client but ask no node for peers. Port 0 allows the lookup but
// leaves nothing to announce, even though the node offers a token.
TEST(DHTClientNetwork, NoRoundsNoAnnounce) {
  FakeNode node([](const BencodeValue& q) -> std::optional<BencodeValue::Dictionary> {
    return reply({{"token", BencodeValue::string("t")}});
  });
  FakeNode router([&](const BencodeValue&) -> std::optional<BencodeValue::Dictionary> {
    return reply({{"nodes", BencodeValue::bytes(node.compact('n'))}});
  });
  asio::io_context context;
  DHTClient client(context.get_executor(), std::nullopt, fastOptions({router.router()}));
  const InfoHash hash = InfoHash::fromHex("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
  EXPECT_TRUE(test::runAwaitable(context, client.findPeers(hash, 0, 7001)).empty());
  EXPECT_EQ(test::runAwaitable(context, client.knownNodeCount()), 1);  // bootstrapped all the same
  EXPECT_TRUE(test::runAwaitable(context, client.findPeers(hash, 1, 0)).empty());
  // Gives an unwanted announcement time to arrive before its absence is checked.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(node.count("get_peers"), 1);
  EXPECT_EQ(node.count("announce_peer"), 0);
}

TEST(DHTClientNetwork, RoutingTableIsCappedAndForgetsSilentNodes) {
  // Held by pointer because a node cannot be moved: its thread uses its address, and it contains a
  // mutex.
  std::vector<std::unique_ptr<FakeNode>> nodes;
  Bytes compact;
  for (int i = 0; i < 8; ++i) {
    nodes.push_back(std::make_unique<FakeNode>([](const BencodeValue&) { return std::nullopt; }));
    const Bytes entry = nodes.back()->compact(static_cast<std::uint8_t>(i));
    compact.insert(compact.end(), entry.begin(), entry.end());
  }
  FakeNode router([&](const BencodeValue&) -> std::optional<BencodeValue::Dictionary> {
    return reply({{"nodes", BencodeValue::bytes(compact)}});
  });
  // A clock moved by hand lets the test cross the expiry time without waiting for it.
  auto clock = std::make_shared<ManualClock>();
  auto options = fastOptions({router.router()});
  options.maxRoutingNodes = 5;
  asio::io_context context;
  DHTClient client(context.get_executor(), std::nullopt, options, clock);
  test::runAwaitable(context, client.bootstrap());
  // Eight nodes were named, and the limit of five decides how many are kept.
  EXPECT_EQ(test::runAwaitable(context, client.knownNodeCount()), 5);
  clock->advance(14min);
  EXPECT_EQ(test::runAwaitable(context, client.knownNodeCount()), 5);
  // The total is now 16 minutes. Nodes that have not answered are still there after 14 and gone
  // after 16, so the limit lies between the two.
  clock->advance(2min);
  EXPECT_EQ(test::runAwaitable(context, client.knownNodeCount()), 0);
}

// Four real DHT nodes on loopback addresses; a small router introduces them.
TEST(DHTClientNetwork, FindsASeedAmongIndependentNodesAndIsSeenAnnouncing) {
  test::TempDir dir;
  const std::uint16_t base = test::freeLoopbackPort(true);
  const std::uint16_t routerPort = test::freeLoopbackPort(true);
  const std::string hex = "0123456789abcdef0123456789abcdef01234567";
  std::ofstream(dir / "swarm.py") << R"PY(
import libtorrent as lt, socket, sys, time
base, hexhash, workdir, router_port = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
hosts = ['127.0.0.%d' % (i + 2) for i in range(4)]
ports = [base + i for i in range(4)]
common = {'enable_dht': True, 'enable_lsd': False, 'enable_upnp': False, 'enable_natpmp': False,
          'dht_bootstrap_nodes': '', 'dht_restrict_routing_ips': False, 'dht_restrict_search_ips': False,
          'dht_ignore_dark_internet': False, 'dht_enforce_node_id': False, 'dht_prefer_verified_node_ids': False,
          'alert_mask': lt.alert.category_t.all_categories}
sessions = []
for h, p in zip(hosts, ports):
    s = dict(common); s['listen_interfaces'] = '%s:%d' % (h, p)
    sessions.append(lt.session(s))
for s in sessions:
    for h, p in zip(hosts, ports):
        s.add_dht_node((h, p))
router = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
router.bind(('127.0.0.1', router_port))
router.settimeout(0.2)
def bstr(b): return str(len(b)).encode() + b':' + b
ids = {}
for h, p in zip(hosts, ports):
    for attempt in range(20):
        router.sendto(b'd1:ad2:id20:' + b'\x22' * 20 + b'e1:q4:ping1:t2:pp1:y1:qe', (h, p))
        try:
            data, addr = router.recvfrom(4096)
            i = data.index(b'2:id20:') + 7
            ids[addr] = data[i:i + 20]
            break
        except socket.timeout:
            pass
compact = b''.join(ids[(h, p)] + socket.inet_aton(h) + p.to_bytes(2, 'big') for h, p in zip(hosts, ports) if (h, p) in ids)
seed = sessions[0]
params = lt.parse_magnet_uri('magnet:?xt=urn:btih:' + hexhash)
params.save_path = workdir
handle = seed.add_torrent(params)
ih = lt.sha1_hash(bytes.fromhex(hexhash))
started = time.time(); last = 0; ready = False
while True:
    try:
        data, addr = router.recvfrom(4096)
        if b'9:find_node' in data:
            t = data.index(b'1:t') + 3
            n = int(data[t:data.index(b':', t)]); tid = data[data.index(b':', t) + 1:data.index(b':', t) + 1 + n]
            router.sendto(b'd1:rd2:id20:' + b'\x22' * 20 + b'5:nodes' + bstr(compact) + b'e1:t' + bstr(tid) + b'1:y1:re', addr)
    except socket.timeout:
        pass
    for i, s in enumerate(sessions):
        for a in s.pop_alerts():
            if a.what() == 'dht_get_peers_reply':
                print('PEERS', ' '.join('%s:%d' % (e[0], e[1]) for e in a.peers()), flush=True)
    if time.time() - last > 0.5:
        last = time.time()
        handle.force_dht_announce()
        sessions[3].dht_get_peers(ih)
    if not ready and time.time() - started > 3:
        ready = True
        print('READY', len(ids), flush=True)
)PY";
  const auto log = dir / "swarm.log";
  test::ServerProcess swarm({"/usr/bin/python3", (dir / "swarm.py").string(), std::to_string(base), hex,
                             dir.path().string(), std::to_string(routerPort)},
                            {}, log);
  // Reads the whole log again on each call, since the script keeps appending to it.
  auto logText = [&] {
    std::ifstream in(log);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  };
  // Waits up to 10 seconds for the line that says all four node ids were learnt; the script prints
  // it after about three. With fewer nodes the lookup below would prove little, so the test stops
  // there.
  for (int i = 0; i < 200 && logText().find("READY 4") == std::string::npos; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_NE(logText().find("READY 4"), std::string::npos) << logText();

  asio::io_context context;
  DHTClient client(context.get_executor(), std::nullopt, fastOptions({{"127.0.0.1", routerPort}}));
  const InfoHash hash = InfoHash::fromHex(hex);
  std::vector<DirectPeerEndpoint> peers;
  // The announcement of the seed may not have spread yet, so an empty result is tried again, up to
  // five times.
  for (int attempt = 0; attempt < 5 && peers.empty(); ++attempt) {
    peers = test::runAwaitable(context, client.findPeers(hash, 2, 7001));
  }
  // The first session listens on the base port of 127.0.0.2.
  const DirectPeerEndpoint seed{"127.0.0.2", base};
  EXPECT_NE(std::find(peers.begin(), peers.end(), seed), peers.end()) << logText();
  bool seen = false;
  // The script prints the peers its fourth session gets from the DHT, so port 7001 showing up
  // there means the client's announcement was stored by one of the nodes. The assignment inside
  // the condition keeps the outcome for the check after the loop.
  for (int i = 0; i < 200 && !(seen = logText().find("127.0.0.1:7001") != std::string::npos); ++i) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(seen) << logText();
}

}  // namespace
}  // namespace zarn
