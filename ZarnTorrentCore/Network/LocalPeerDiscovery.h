#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Runtime/Actor.h"
#include "ZarnTorrentCore/Metadata/DirectPeerEndpoint.h"
#include "ZarnTorrentCore/Metadata/InfoHash.h"
#include "ZarnTorrentCore/Wire/InterfaceBinding.h"

namespace zarn {

// Where announces go and are heard; tests may move them.
struct LSDEndpoints {
  std::string group = "239.192.152.143";
  std::uint16_t port = 6771;
};

// Local service discovery: multicasts a small announce per torrent and listens on
// the group for other clients' announces, ignoring its own by cookie.
class LocalPeerDiscovery : public Actor {
 public:
  static constexpr std::string_view multicastGroup = "239.192.152.143";
  static constexpr std::uint16_t multicastPort = 6771;

  using PeerCallback = std::function<Task<void>(InfoHash, DirectPeerEndpoint)>;

  // With a binding, the listening and the announcing sockets are bound to its
  // interface when they open.
  explicit LocalPeerDiscovery(Executor executor, LSDEndpoints endpoints = {},
                              std::shared_ptr<const InterfaceBinding> binding = nullptr);
  ~LocalPeerDiscovery() override;

  // Twelve upper-case hex digits, fixed for the instance's life.
  [[nodiscard]] const std::string& cookie() const noexcept { return cookie_; }

  Task<bool> isRunning();
  // Replaces any earlier listener; a socket that cannot be bound leaves it stopped.
  Task<void> start(PeerCallback onPeerDiscovered);
  Task<void> stop();
  // Fire and forget; port 0 sends nothing.
  Task<void> announce(InfoHash infoHash, std::uint16_t listenPort);

  static Bytes buildAnnouncePacket(const InfoHash& infoHash, std::uint16_t port, std::string_view cookie,
                                   const LSDEndpoints& endpoints = {});
  static std::optional<std::pair<InfoHash, DirectPeerEndpoint>> parseAnnouncePacket(ByteView data,
                                                                                     std::string_view senderIP,
                                                                                     std::string_view ignoringCookie);

 private:
  struct Listener;
  static void sendMulticast(const Bytes& payload, const LSDEndpoints& endpoints, const InterfaceBinding* binding);
  static Task<void> receiveLoop(std::shared_ptr<Listener> listener);
  void closeListener();

  LSDEndpoints endpoints_;
  std::string cookie_;
  std::shared_ptr<const InterfaceBinding> binding_;
  std::shared_ptr<Listener> listener_;
};

}  // namespace zarn
