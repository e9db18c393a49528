/*
 * Speaks the DHT query protocol over IPv4 UDP to find peers for an info hash, and can announce a
 * port to the nodes that answered. A lookup runs in rounds: the candidates nearest the hash are
 * asked, and the nodes they name become candidates for the next round. The routing table and the
 * bootstrapped flag are touched only inside strand tasks. Name resolution and socket waits block,
 * so they run on the blocking pool in free functions that get their input by value and touch no
 * member. Results come back to the strand, which alone merges them into the table.
 */
#include "ZarnTorrentCore/Network/DHTClient.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <unordered_set>

#include "ZarnKit/Foundation/Crypto.h"
#include "ZarnKit/Foundation/FileDescriptor.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnTorrentCore/Metadata/BencodeValue.h"
#include "ZarnTorrentCore/Wire/PeerWireCodec.h"

namespace zarn {
namespace {

BencodeValue byteString(ByteView bytes) { return BencodeValue::bytes(bytes); }

// Wraps the arguments in the envelope shared by all queries: "a" the arguments, "q" the method,
// "t" the id that the answer must echo, "y" the message kind.
Bytes encodeQuery(ByteView transactionID, std::string_view method, BencodeValue::Dictionary arguments) {
  std::map<std::string, BencodeValue> query;
  query.emplace("a", BencodeValue::dictionary(std::move(arguments)));
  query.emplace("q", BencodeValue::string(method));
  query.emplace("t", byteString(transactionID));
  query.emplace("y", BencodeValue::string("q"));
  return BencodeEncoder::encode(BencodeValue::dictionary(std::move(query)));
}

Bytes keyBytes(std::string_view key) { return Bytes(key.begin(), key.end()); }

// An unset transactionID means the datagram cannot be matched to a query, so exchange drops it
// whatever the reply holds.
struct ParsedReply {
  std::optional<Bytes> transactionID;
  DHTReply reply;
};

// Never throws on undecodable data: the result then stays empty. Every field is optional and
// checked for its type, so a reply with a malformed "nodes" still yields its "values" and token.
ParsedReply parseReply(ByteView data) {
  ParsedReply out;
  BencodeValue root;
  try {
    root = BencodeDecoder::decodePrefix(data).value;
  } catch (const std::exception&) {
    return out;
  }
  const auto* y = root["y"];
  // Only responses pass. Queries and errors from other nodes carry a different "y" and come out
  // without a transaction id.
  if (y == nullptr || y->dataValue() == nullptr || *y->dataValue() != Bytes{'r'}) return out;
  const auto* r = root["r"];
  if (r == nullptr) return out;
  // Read after the check for "r", so a response without a body also stays unmatched.
  if (const auto* t = root["t"]; t != nullptr && t->dataValue() != nullptr) out.transactionID = *t->dataValue();
  // Each item of "values" is a compact string of its own and may hold several peers; items that
  // are not strings are skipped.
  if (const auto* values = (*r)["values"]; values != nullptr && values->listValue() != nullptr) {
    for (const auto& item : *values->listValue()) {
      if (const auto* bytes = item.dataValue()) {
        auto peers = PeerWireCodec::decodeCompactIPv4Peers(*bytes);
        out.reply.peers.insert(out.reply.peers.end(), peers.begin(), peers.end());
      }
    }
  }
  if (const auto* nodes = (*r)["nodes"]; nodes != nullptr && nodes->dataValue() != nullptr) {
    out.reply.nodes = DHTClient::decodeCompactNodes(*nodes->dataValue());
  }
  if (const auto* token = (*r)["token"]; token != nullptr && token->dataValue() != nullptr) {
    out.reply.token = *token->dataValue();
  }
  return out;
}

// Takes the first IPv4 answer only. getaddrinfo can block for a long time on a host name, so this
// must stay off the strand.
std::optional<sockaddr_in> resolve(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  addrinfo* answer = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &answer) != 0 || answer == nullptr) {
    return std::nullopt;
  }
  // Copied out because the list is freed before returning; the length is capped by both sizes so
  // neither side is overrun.
  sockaddr_in address{};
  std::memcpy(&address, answer->ai_addr, std::min<std::size_t>(sizeof address, answer->ai_addrlen));
  ::freeaddrinfo(answer);
  return address;
}

// One socket serves several destinations: it is bound unless every one is on
// loopback. False when it could not be bound and must not be used.
bool bindForDestinations(int fd, const InterfaceBinding* binding,
                         const std::vector<std::optional<sockaddr_in>>& addresses) {
  // Unresolved destinations are passed over, so one dead host name does not cost the others their
  // query. One failed bind rejects the socket for all of them.
  for (const auto& address : addresses) {
    if (address && InterfaceBinding::bind(binding, fd, &*address)) return false;
  }
  return true;
}

// The transaction id is kept beside the encoded packet so that exchange can match answers without
// decoding its own query.
struct Outgoing {
  Bytes packet;
  Bytes transactionID;
  std::string host;
  std::uint16_t port = 0;
};

std::string addressKey(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

// Sends every query, then reads until the window ends or every query sent has its
// answer. A datagram counts only when it answers one of these queries: same transaction
// id, from the address that query went to, and only once.
DHTCollection exchange(const std::vector<Outgoing>& queries, std::chrono::milliseconds window,
                       const InterfaceBinding* binding) {
  DHTCollection result;
  const FileDescriptor sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
  if (!sock) return result;
  std::vector<std::optional<sockaddr_in>> addresses;
  for (const auto& query : queries) addresses.push_back(resolve(query.host, query.port));
  if (!bindForDestinations(sock.get(), binding, addresses)) return result;
  // A multiset, since two router names can resolve to one address while sharing a transaction id.
  // Both pairs are then equal, and each may be answered once.
  std::multiset<std::pair<std::string, Bytes>> expected;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const auto& address = addresses[i];
    if (!address) continue;
    const auto sent = ::sendto(sock.get(), queries[i].packet.data(), queries[i].packet.size(), 0,
                               reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
    // A query that could not be sent is not expected, so it cannot hold the loop open until the
    // window ends.
    if (sent >= 0) expected.emplace(addressKey(*address), queries[i].transactionID);
  }
  std::array<std::uint8_t, 4096> buffer;
  // Started after resolving and sending, so slow name lookups do not eat into the time left for
  // answers.
  const auto deadline = std::chrono::steady_clock::now() + window;
  // With nothing sent (no name resolved, no route) nothing can answer: no wait at all.
  while (!expected.empty()) {
    // Rounded up: with 0.4 ms left, poll gets 1 ms. Rounding down would give 0 and end the loop
    // before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    // One wait for the rest of the window: the thread wakes for a datagram or at its end.
    pollfd waiter{sock.get(), POLLIN, 0};
    // A timeout or an interrupted wait goes back to the top, where the remaining time is worked
    // out afresh.
    if (::poll(&waiter, 1, static_cast<int>(left)) <= 0) continue;
    sockaddr_in sender{};
    socklen_t senderLength = sizeof sender;
    const ssize_t n =
        ::recvfrom(sock.get(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&sender), &senderLength);
    if (n <= 0 || sender.sin_family != AF_INET) continue;
    auto parsed = parseReply(ByteView(buffer.data(), static_cast<std::size_t>(n)));
    if (!parsed.transactionID) continue;
    const std::string from = addressKey(sender);
    const auto match = expected.find({from, *parsed.transactionID});
    if (match == expected.end()) continue;  // unsolicited, forged or repeated
    // Erased by iterator, which removes one pair; erasing by value would drop all equal ones and
    // lose the second answer.
    expected.erase(match);
    result.responders.push_back(from);
    result.peers.insert(result.peers.end(), parsed.reply.peers.begin(), parsed.reply.peers.end());
    result.nodes.insert(result.nodes.end(), parsed.reply.nodes.begin(), parsed.reply.nodes.end());
    // The token is stored with the address it came from, because a node accepts it only from the
    // one it gave it to and the announce must go back there. Empty tokens and port 0 are of no use
    // for that.
    if (parsed.reply.token && !parsed.reply.token->empty() && sender.sin_port != 0) {
      char host[INET_ADDRSTRLEN] = {};
      if (::inet_ntop(AF_INET, &sender.sin_addr, host, sizeof host) != nullptr && host[0] != '\0') {
        result.announceTokens.push_back({host, ntohs(sender.sin_port), *parsed.reply.token});
      }
    }
  }
  return result;
}

// Each byte lands in 1…254: 0 gives 1, 253 gives 254, and 254 and 255 wrap to 1 and 2.
Bytes randomBootstrapTransactionID() {
  Bytes random = secureRandomBytes(2);
  // Uniform enough in 1…254 for an id that only has to differ between windows.
  return Bytes{static_cast<std::uint8_t>(1 + random[0] % 254), static_cast<std::uint8_t>(1 + random[1] % 254)};
}

// All routers get the same packet and transaction id; exchange tells their answers apart by
// address.
std::vector<Outgoing> bootstrapQueries(const Bytes& localNodeID, const Bytes& target,
                                       const std::vector<DHTRouter>& routers) {
  const Bytes transactionID = randomBootstrapTransactionID();
  const Bytes packet = DHTClient::encodeFindNodeQuery(transactionID, localNodeID, target);
  std::vector<Outgoing> queries;
  for (const auto& router : routers) queries.push_back({packet, transactionID, router.host, router.port});
  return queries;
}

// Made outside coroutines: g++ 12 mis-copies strings that a lambda inside a
// coroutine captures from the coroutine's frame.
auto exchangeJob(std::vector<Outgoing> queries, std::chrono::milliseconds window,
                 std::shared_ptr<const InterfaceBinding> binding) {
  // The job owns the queries and a share of the binding, so both outlive the caller's frame while
  // a pool thread works.
  return [queries = std::move(queries), window, binding = std::move(binding)] {
    return exchange(queries, window, binding.get());
  };
}

// Sends without reading any answer: a lost announce goes unnoticed and is not repeated. The socket
// closes on return.
void sendBatchAnnouncePeer(const Bytes& localNodeID, const InfoHash& infoHash, std::uint16_t port,
                           const std::vector<DHTAnnounceTarget>& targets, const InterfaceBinding* binding) {
  const FileDescriptor sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
  if (!sock) return;
  std::vector<std::optional<sockaddr_in>> addresses;
  for (const auto& target : targets) addresses.push_back(resolve(target.host, target.port));
  if (!bindForDestinations(sock.get(), binding, addresses)) return;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const Bytes transactionID{'A', static_cast<std::uint8_t>(i)};
    // The implied port is off, so nodes are to record the given port rather than the source port
    // of this short-lived socket.
    const Bytes packet = DHTClient::encodeAnnouncePeerQuery(transactionID, localNodeID, infoHash.bytes(), port,
                                                            targets[i].token, false);
    const auto& address = addresses[i];
    if (!address) continue;
    [[maybe_unused]] auto sent = ::sendto(sock.get(), packet.data(), packet.size(), 0,
                                          reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
  }
}

// Detached: the announce outlives the lookup that collected its tokens.
void postAnnounce(const Bytes& localNodeID, const InfoHash& infoHash, std::uint16_t port,
                  const std::vector<DHTAnnounceTarget>& targets, std::shared_ptr<const InterfaceBinding> binding) {
  asio::post(blockingPool(), [localNodeID, infoHash, port, targets, binding = std::move(binding)] {
    sendBatchAnnouncePeer(localNodeID, infoHash, port, targets, binding.get());
  });
}

}  // namespace

// The default routers, built once and shared. A client asks those in its own options, which may
// differ.
const std::vector<DHTRouter>& DHTClient::bootstrapRouters() {
  static const std::vector<DHTRouter> routers = DHTOptions{}.routers;
  return routers;
}

// A given node id is used only when it is exactly 20 bytes long; otherwise a random one is made.
DHTClient::DHTClient(Executor executor, std::optional<Bytes> localNodeID, DHTOptions options,
                     std::shared_ptr<Clock> clock, std::shared_ptr<const InterfaceBinding> binding)
    : Actor(std::move(executor)),
      localNodeID_(localNodeID && localNodeID->size() == 20 ? *localNodeID : secureRandomBytes(20)),
      options_(std::move(options)),
      clock_(std::move(clock)),
      binding_(std::move(binding)) {}

Bytes DHTClient::encodeFindNodeQuery(ByteView transactionID, ByteView localNodeID, ByteView target) {
  BencodeValue::Dictionary arguments;
  arguments.emplace(keyBytes("id"), byteString(localNodeID));
  arguments.emplace(keyBytes("target"), byteString(target));
  return encodeQuery(transactionID, "find_node", std::move(arguments));
}

Bytes DHTClient::encodeGetPeersQuery(ByteView transactionID, ByteView localNodeID, ByteView infoHash) {
  BencodeValue::Dictionary arguments;
  arguments.emplace(keyBytes("id"), byteString(localNodeID));
  arguments.emplace(keyBytes("info_hash"), byteString(infoHash));
  return encodeQuery(transactionID, "get_peers", std::move(arguments));
}

// The token must be the one that the addressed node itself returned to a get_peers query.
Bytes DHTClient::encodeAnnouncePeerQuery(ByteView transactionID, ByteView localNodeID, ByteView infoHash,
                                         std::uint16_t port, ByteView token, bool impliedPort) {
  BencodeValue::Dictionary arguments;
  arguments.emplace(keyBytes("id"), byteString(localNodeID));
  arguments.emplace(keyBytes("implied_port"), BencodeValue::integer(impliedPort ? 1 : 0));
  arguments.emplace(keyBytes("info_hash"), byteString(infoHash));
  arguments.emplace(keyBytes("port"), BencodeValue::integer(port));
  arguments.emplace(keyBytes("token"), byteString(token));
  return encodeQuery(transactionID, "announce_peer", std::move(arguments));
}

// A datagram that is no valid response gives an empty reply, the same as a valid one with nothing
// in it; replyTransactionID can help tell them apart.
DHTReply DHTClient::parseKRPCResponseWithToken(ByteView data) { return parseReply(data).reply; }

std::pair<std::vector<DirectPeerEndpoint>, std::vector<DHTNodeEndpoint>> DHTClient::parseKRPCResponse(ByteView data) {
  auto reply = parseReply(data).reply;
  return {std::move(reply.peers), std::move(reply.nodes)};
}

std::optional<Bytes> DHTClient::replyTransactionID(ByteView data) { return parseReply(data).transactionID; }

// Each entry is 26 bytes: a 20-byte id, 4 address bytes and 2 port bytes. A trailing partial entry
// is ignored, so 60 bytes give at most two nodes. Nodes with port 0 are left out, as nothing can
// be sent to them.
std::vector<DHTNodeEndpoint> DHTClient::decodeCompactNodes(ByteView data) {
  std::vector<DHTNodeEndpoint> nodes;
  for (std::size_t offset = 0; offset + 26 <= data.size(); offset += 26) {
    const auto entry = data.subspan(offset, 26);
    const std::uint16_t port = PeerWireCodec::readUInt16(entry, 24);
    if (port == 0) continue;
    DHTNodeEndpoint node;
    node.nodeID.assign(entry.begin(), entry.begin() + 20);
    node.host = std::to_string(entry[20]) + "." + std::to_string(entry[21]) + "." + std::to_string(entry[22]) + "." +
                std::to_string(entry[23]);
    node.port = port;
    nodes.push_back(std::move(node));
  }
  return nodes;
}

// Compares the distances as big-endian numbers, so the first differing byte decides. With target
// 0x10, 0x12 is at distance 0x02 and 0x30 at 0x20, so 0x12 is nearer. Equal distances give false,
// as sorting requires.
bool DHTClient::xorDistanceLess(ByteView a, ByteView b, ByteView target) {
  const std::size_t n = std::min({a.size(), b.size(), target.size()});
  for (std::size_t i = 0; i < n; ++i) {
    const auto left = static_cast<std::uint8_t>(a[i] ^ target[i]);
    const auto right = static_cast<std::uint8_t>(b[i] ^ target[i]);
    if (left != right) return left < right;
  }
  return false;
}

// Being named by another node does not prove that a known node is alive, so only refresh renews
// its age.
void DHTClient::store(const DHTNodeEndpoint& node, MonoTime now) {
  const std::string key = node.key();
  if (auto existing = routingNodes_.find(key); existing != routingNodes_.end()) {
    existing->second.node = node;  // a newer record for the same address; its age stays
    return;
  }
  // A full table turns new nodes away rather than evicting old ones; room comes only from
  // forgetSilentNodes.
  if (routingNodes_.size() >= options_.maxRoutingNodes) return;
  routingNodes_.emplace(key, RoutingEntry{node, now});
}

// Called with the addresses that answered in a lookup round. Addresses not in the table, such as
// ones turned away when it was full, are skipped.
void DHTClient::refresh(const std::vector<std::string>& responders, MonoTime now) {
  for (const auto& key : responders) {
    if (auto entry = routingNodes_.find(key); entry != routingNodes_.end()) entry->second.lastSeen = now;
  }
}

// An entry exactly nodeLifetime old still stays; it goes once it is older.
void DHTClient::forgetSilentNodes() {
  const MonoTime now = clock_->now();
  std::erase_if(routingNodes_, [&](const auto& entry) { return now - entry.second.lastSeen > options_.nodeLifetime; });
}

Task<int> DHTClient::knownNodeCount() {
  co_return co_await onStrand([this]() -> Task<int> {
    forgetSilentNodes();
    co_return static_cast<int>(routingNodes_.size());
  });
}

Task<bool> DHTClient::isBootstrapped() {
  co_return co_await onStrand([this]() -> Task<bool> { co_return isBootstrapped_; });
}

// Asks the routers for nodes near the client's own id. When the table is still empty afterwards
// the flag stays false, so a later call tries again; after a success further calls return at once.
Task<void> DHTClient::bootstrap() {
  co_await onStrand([this]() -> Task<void> {
    if (isBootstrapped_) co_return;
    auto found = co_await runBlocking(
        exchangeJob(bootstrapQueries(localNodeID_, localNodeID_, options_.routers), options_.bootstrapWindow, binding_));
    const MonoTime now = clock_->now();
    for (const auto& node : found.nodes) store(node, now);
    if (!routingNodes_.empty()) isBootstrapped_ = true;
  });
}

// Returns the distinct peers in no particular order. With maxRounds 0 or less no node is asked for
// peers, and an announcePort of 0 means look up without announcing.
Task<std::vector<DirectPeerEndpoint>> DHTClient::findPeers(InfoHash infoHash, int maxRounds,
                                                            std::uint16_t announcePort) {
  co_return co_await onStrand([this, infoHash, maxRounds, announcePort]() -> Task<std::vector<DirectPeerEndpoint>> {
    const Bytes target(infoHash.bytes().begin(), infoHash.bytes().end());
    // Stale entries go first, so that a table holding nothing else counts as empty below.
    forgetSilentNodes();
    if (routingNodes_.empty()) co_await bootstrap();

    std::vector<DHTNodeEndpoint> candidates;
    for (const auto& [key, entry] : routingNodes_) candidates.push_back(entry.node);
    // Reached also when the client was bootstrapped earlier but all its nodes have aged out:
    // bootstrap then returns without asking. The routers are asked here for nodes near the hash
    // instead.
    if (candidates.empty()) {
      auto found = co_await runBlocking(
          exchangeJob(bootstrapQueries(localNodeID_, target, options_.routers), options_.bootstrapWindow, binding_));
      const MonoTime now = clock_->now();
      for (const auto& node : found.nodes) store(node, now);
      candidates = std::move(found.nodes);
    }

    std::unordered_set<DirectPeerEndpoint> peers;
    std::set<std::string> queried;
    std::vector<DHTAnnounceTarget> announceTargets;
    std::set<std::string> announceKeys;
    for (int round = 0; round < maxRounds; ++round) {
      // Checked between rounds. Cancelling leaves the loop but not the function, so peers and
      // tokens gathered so far are still used below.
      const auto cancelled = (co_await asio::this_coro::cancellation_state).cancelled();
      if (cancelled != asio::cancellation_type::none) break;
      // Sorted anew each round, since the last one appended nodes that may be nearer. Nodes
      // already asked stay in the list and are skipped when the batch is filled.
      std::stable_sort(candidates.begin(), candidates.end(), [&](const auto& a, const auto& b) {
        return xorDistanceLess(a.nodeID, b.nodeID, target);
      });
      std::vector<DHTNodeEndpoint> batch;
      for (const auto& node : candidates) {
        if (batch.size() == lookupBatch) break;
        if (!queried.contains(node.key())) batch.push_back(node);
      }
      // Every known candidate has been asked, so further rounds could learn nothing.
      if (batch.empty()) break;
      for (const auto& node : batch) queried.insert(node.key());

      std::vector<Outgoing> queries;
      for (std::size_t i = 0; i < batch.size(); ++i) {
        // The batch index sets the ids within a round apart. They repeat in the next round, which
        // has its own socket and its own set of expected answers.
        const Bytes transactionID{'O', static_cast<std::uint8_t>(i)};
        queries.push_back(
            {encodeGetPeersQuery(transactionID, localNodeID_, target), transactionID, batch[i].host, batch[i].port});
      }
      auto found = co_await runBlocking(exchangeJob(std::move(queries), options_.roundWindow, binding_));

      const MonoTime now = clock_->now();
      refresh(found.responders, now);
      peers.insert(found.peers.begin(), found.peers.end());
      for (auto& token : found.announceTokens) {
        if (announceTargets.size() >= maxAnnounceTargets) break;
        // Only the first token per address is kept, so a node takes up one announce place at most.
        if (announceKeys.insert(token.host + ":" + std::to_string(token.port)).second) {
          announceTargets.push_back(std::move(token));
        }
      }
      // Nodes become candidates even when the full table turns them away, so its limit does not
      // narrow the search.
      for (const auto& node : found.nodes) {
        store(node, now);
        if (!queried.contains(node.key())) candidates.push_back(node);
      }
      // Tested after a whole round, so the result can exceed peerTarget.
      if (peers.size() >= peerTarget) break;
    }

    // Posted once after the last round and not awaited, so the peers are returned without waiting
    // for the announces.
    if (announcePort != 0 && !announceTargets.empty()) {
      postAnnounce(localNodeID_, infoHash, announcePort, announceTargets, binding_);
    }
    co_return std::vector<DirectPeerEndpoint>(peers.begin(), peers.end());
  });
}

}  // namespace zarn
