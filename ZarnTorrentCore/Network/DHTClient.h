#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Runtime/Actor.h"
#include "ZarnKit/Runtime/Clock.h"
#include "ZarnTorrentCore/Metadata/DirectPeerEndpoint.h"
#include "ZarnTorrentCore/Metadata/InfoHash.h"
#include "ZarnTorrentCore/Wire/InterfaceBinding.h"

namespace zarn {

struct DHTNodeEndpoint {
  Bytes nodeID;
  std::string host;
  std::uint16_t port = 0;

  // "host:port", the routing table's key.
  [[nodiscard]] std::string key() const { return host + ":" + std::to_string(port); }
  friend bool operator==(const DHTNodeEndpoint&, const DHTNodeEndpoint&) = default;
};

struct DHTAnnounceTarget {
  std::string host;
  std::uint16_t port = 0;
  Bytes token;
  friend bool operator==(const DHTAnnounceTarget&, const DHTAnnounceTarget&) = default;
};

struct DHTReply {
  std::vector<DirectPeerEndpoint> peers;
  std::vector<DHTNodeEndpoint> nodes;
  std::optional<Bytes> token;
};

struct DHTCollection {
  std::vector<DirectPeerEndpoint> peers;
  std::vector<DHTNodeEndpoint> nodes;
  std::vector<DHTAnnounceTarget> announceTokens;
  // "host:port" of every node whose own reply was accepted.
  std::vector<std::string> responders;
};

struct DHTRouter {
  std::string host;
  std::uint16_t port = 0;
};

// Where bootstrap goes and how long the reply windows last; tests move them.
struct DHTOptions {
  std::vector<DHTRouter> routers = {
      {"router.bittorrent.com", 6881},
      {"dht.transmissionbt.com", 6881},
      {"router.utorrent.com", 6881},
      {"dht.aelitis.com", 6881},
  };
  std::chrono::milliseconds bootstrapWindow{1800};
  std::chrono::milliseconds roundWindow{1400};
  // The routing table never holds more, and forgets nodes silent for this long.
  std::size_t maxRoutingNodes = 256;
  Duration nodeLifetime = std::chrono::minutes(15);
};

// A query-only client of the BitTorrent DHT: each exchange opens its own UDP socket,
// sends a batch of queries and reads the replies that arrive within a fixed window.
// A reply counts only when its transaction id and sender match a query of that window.
class DHTClient : public Actor {
 public:
  static constexpr std::size_t lookupBatch = 8;
  static constexpr std::size_t peerTarget = 40;
  static constexpr std::size_t maxAnnounceTargets = 8;

  // Each exchange's socket is bound to the interface `binding` names when it opens.
  DHTClient(Executor executor, std::optional<Bytes> localNodeID = std::nullopt, DHTOptions options = {},
            std::shared_ptr<Clock> clock = systemClock(), std::shared_ptr<const InterfaceBinding> binding = nullptr);

  [[nodiscard]] const Bytes& localNodeID() const noexcept { return localNodeID_; }
  [[nodiscard]] static const std::vector<DHTRouter>& bootstrapRouters();

  Task<int> knownNodeCount();
  Task<bool> isBootstrapped();
  Task<void> bootstrap();
  Task<std::vector<DirectPeerEndpoint>> findPeers(InfoHash infoHash, int maxRounds, std::uint16_t announcePort);

  static Bytes encodeFindNodeQuery(ByteView transactionID, ByteView localNodeID, ByteView target);
  static Bytes encodeGetPeersQuery(ByteView transactionID, ByteView localNodeID, ByteView infoHash);
  static Bytes encodeAnnouncePeerQuery(ByteView transactionID, ByteView localNodeID, ByteView infoHash,
                                       std::uint16_t port, ByteView token, bool impliedPort);
  static DHTReply parseKRPCResponseWithToken(ByteView data);
  static std::pair<std::vector<DirectPeerEndpoint>, std::vector<DHTNodeEndpoint>> parseKRPCResponse(ByteView data);
  // The "t" of a reply (absent when it is not a well-formed reply).
  static std::optional<Bytes> replyTransactionID(ByteView data);
  static std::vector<DHTNodeEndpoint> decodeCompactNodes(ByteView data);
  static bool xorDistanceLess(ByteView a, ByteView b, ByteView target);

 private:
  struct RoutingEntry {
    DHTNodeEndpoint node;
    MonoTime lastSeen;
  };
  void store(const DHTNodeEndpoint& node, MonoTime now);
  void refresh(const std::vector<std::string>& responders, MonoTime now);
  void forgetSilentNodes();

  Bytes localNodeID_;
  DHTOptions options_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<const InterfaceBinding> binding_;
  std::map<std::string, RoutingEntry> routingNodes_;
  bool isBootstrapped_ = false;
};

}  // namespace zarn
