#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/cancellation_signal.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/strand.hpp>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Runtime/Clock.h"
#include "ZarnKit/Runtime/Task.h"
#include "ZarnTorrentCore/Wire/InterfaceBinding.h"

namespace zarn {

// Defined in OnceContinuationGate.h, which brings Asio's channels: only the .cpp needs them.
template <typename T>
class OnceContinuationGate;

// One TCP connection to a peer (or to a proxy that tunnels to one) with buffered
// reads: wait until connected, send, read exactly n bytes, read one length-prefixed
// frame. Socket work runs on the transport's own strand; the operations that wait
// for it run in the calling coroutine. One reader at a time; sends may overlap a
// read and go out whole and in the order they were made.
//
// Every failure is TorrentError::peerProtocolError, except cancellation of the
// waiting task (asio operation_aborted). After any failed read the owner closes
// the transport; nothing is retried here.
class NWPeerTransport : public std::enable_shared_from_this<NWPeerTransport> {
  struct PrivateTag {};

 public:
  // Reads land straight in one buffer of this size, grown only while a longer frame
  // fills it; frames are parsed where they lie.
  static constexpr std::size_t kReceiveBufferSize = 262'144;
  // Less room than this at the buffer's end moves the unread bytes to its front first.
  static constexpr std::size_t kMinReceiveRoom = 32'768;
  static constexpr Duration kMaxPayloadReceiveTimeout = std::chrono::seconds(60);

  // A connection to host:port (an IPv4 or IPv6 literal or a host name), not started
  // until waitUntilReady. Its socket is bound to the interface `binding` names when
  // it opens; one that cannot be bound fails to connect.
  static std::shared_ptr<NWPeerTransport> connecting(Executor executor, std::string host, std::uint16_t port,
                                                     std::shared_ptr<Clock> clock = systemClock(),
                                                     std::shared_ptr<const InterfaceBinding> binding = nullptr);
  // A connection the listener already accepted; it is ready at once.
  static std::shared_ptr<NWPeerTransport> accepted(asio::ip::tcp::socket socket,
                                                   std::shared_ptr<Clock> clock = systemClock());
  // A remote endpoint as peers are keyed: IPv4-mapped addresses as IPv4, no IPv6 scope.
  static std::pair<std::string, std::uint16_t> peerHostAndPort(const asio::ip::tcp::endpoint& endpoint);

  NWPeerTransport(PrivateTag, asio::ip::tcp::socket socket, std::string host, std::uint16_t port, bool connected,
                  std::shared_ptr<Clock> clock);
  ~NWPeerTransport();
  NWPeerTransport(const NWPeerTransport&) = delete;
  NWPeerTransport& operator=(const NWPeerTransport&) = delete;

  // Starts the connection and returns once it is established; "Peer connect timeout"
  // when that takes longer than `timeout`.
  Task<void> waitUntilReady(Duration timeout);
  // Returns when the bytes were handed to the kernel. No time-out.
  Task<void> send(Bytes bytes);
  // Exactly `count` bytes; `timeout` bounds each wait for data, not the whole read.
  Task<Bytes> readExactly(std::size_t count, Duration timeout);
  // The body (id byte and payload) of one frame, or nothing for a keep-alive.
  // Waiting for the length allows `timeout` per receive, waiting for the payload
  // at most 60 seconds per receive. `limitForID`, when given, bounds the frame by its
  // id byte as soon as that arrives, so a peer cannot make us hold up to `maxLength`
  // bytes of a message that is never that long. The frame's bytes are held as they
  // arrive, never reserved from the length prefix.
  Task<std::optional<Bytes>> readLengthPrefixedFrame(std::uint32_t maxLength, Duration timeout,
                                                     std::function<std::uint32_t(std::uint8_t)> limitForID = {});
  // The same frames without copies, for a reader that handles each frame before it
  // receives again: takeBufferedFrame hands out the next whole frame already received
  // (an empty body for a keep-alive; nothing while none is complete) and stays valid
  // until the next receive or read; receiveMore waits for more bytes with the frame
  // time-outs above. Together they enforce the same limits as readLengthPrefixedFrame.
  std::optional<ByteView> takeBufferedFrame(std::uint32_t maxLength,
                                            const std::function<std::uint32_t(std::uint8_t)>& limitForID = {});
  Task<void> receiveMore(Duration timeout);
  // Idempotent; later sends fail, reads are served from the buffer only.
  void close();

  [[nodiscard]] bool isClosed() const;
  // The TCP connect has completed (always true for an accepted link).
  [[nodiscard]] bool isConnected() const noexcept { return connected_; }
  [[nodiscard]] std::size_t bufferedByteCount() const noexcept { return readEnd_ - readCursor_; }
  [[nodiscard]] const std::string& remoteHost() const noexcept { return host_; }
  [[nodiscard]] std::uint16_t remotePort() const noexcept { return port_; }

 private:
  struct PendingSend;
  struct ReceiveBuffer {
    explicit ReceiveBuffer(std::size_t size);
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t capacity;
  };

  // One read into the buffer's free end; throws at end of stream, on a socket error,
  // when `timeout` passes first, or (asio operation_aborted) when the caller is cancelled.
  Task<void> receive(Duration timeout);
  void makeReceiveRoom();
  // The read deadline watch; on queue_. One sleeper covers every read whose deadline
  // is no earlier than its own: it is re-armed only when a read needs an earlier one.
  void armReadWatch(MonoTime deadline);
  void readWatchFired(const std::shared_ptr<asio::cancellation_signal>& watch);
  void cancelRead(std::uint64_t seq, bool timedOut);
  static Task<void> watchReadDeadline(std::weak_ptr<NWPeerTransport> weak, std::shared_ptr<Clock> clock,
                                      MonoTime deadline, std::shared_ptr<asio::cancellation_signal> watch);
  void startConnect(std::shared_ptr<OnceContinuationGate<void>> gate);
  using ConnectEndpoints = std::vector<asio::ip::tcp::endpoint>;
  // Tries the endpoints in order from `index`, each on a freshly opened and bound socket.
  void connectTo(std::shared_ptr<const ConnectEndpoints> endpoints, std::size_t index,
                 std::function<void(const asio::error_code&)> finished, asio::error_code lastError);
  void writeNext();

  asio::strand<Executor> queue_;
  asio::ip::tcp::socket socket_;
  std::string host_;
  std::uint16_t port_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<const InterfaceBinding> binding_;

  // The reader's: unread bytes lie in [readCursor_, readEnd_).
  std::shared_ptr<ReceiveBuffer> readBuffer_;
  std::size_t readCursor_ = 0;
  std::size_t readEnd_ = 0;
  std::uint64_t readSeq_ = 0;
  // Set on queue_ before a read it cancelled completes; read by the reader afterwards.
  std::atomic<std::uint64_t> timedOutSeq_{0};
  std::atomic<std::uint64_t> cancelledSeq_{0};
  std::atomic<std::uint64_t> completedSeq_{0};

  mutable std::mutex stateLock_;
  bool closed_ = false;

  // Touched only on queue_.
  bool connectStarted_ = false;
  bool connected_;
  std::vector<std::shared_ptr<OnceContinuationGate<void>>> readyWaiters_;
  std::unique_ptr<asio::ip::tcp::resolver> resolver_;
  std::deque<PendingSend> sendQueue_;
  bool writing_ = false;
  std::uint64_t activeReadSeq_ = 0;
  MonoTime activeReadDeadline_{};
  asio::cancellation_signal readCancel_;
  std::shared_ptr<asio::cancellation_signal> readWatch_;
  MonoTime readWatchUntil_{};
};

}  // namespace zarn
