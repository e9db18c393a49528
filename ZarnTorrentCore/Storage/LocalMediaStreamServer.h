#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/ip/tcp.hpp>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Runtime/Actor.h"
#include "ZarnKit/Runtime/Clock.h"

namespace zarn {

// What the data source knows of one file of a torrent, whether downloaded or not.
struct StreamFileMetadata {
  std::string fileName;
  std::int64_t totalLength = 0;
  std::string mimeType;  // sent verbatim as Content-Type

  bool operator==(const StreamFileMetadata&) const = default;
};

// Where the stream server gets its bytes (the engine, in the program). The server
// holds it weakly; a connection being served keeps it alive until it is done.
class LocalStreamDataSource {
 public:
  virtual ~LocalStreamDataSource() = default;

  // Nothing for an unknown torrent, a torrent without its file list yet, or an
  // index outside the list. Must not throw.
  virtual Task<std::optional<StreamFileMetadata>> streamMetadata(std::string infoHashHex, std::int64_t fileIndex) = 0;

  // Up to `length` bytes (1 … 512 KiB) of the file from `offset`, which lies
  // inside the file. May wait as long as it needs for missing pieces; fewer bytes
  // than asked are fine (the server asks again). Nothing, an empty buffer or an
  // exception ends the response early.
  virtual Task<std::optional<Bytes>> readStreamBytes(std::string infoHashHex, std::int64_t fileIndex,
                                                     std::int64_t offset, std::int64_t length) = 0;
};

// Both ends inclusive.
struct StreamByteRange {
  std::int64_t start = 0;
  std::int64_t end = 0;

  bool operator==(const StreamByteRange&) const = default;
};

// What a request header asks for, before any data source is consulted.
struct StreamRequest {
  enum class Verdict {
    drop,              // close without a response
    methodNotAllowed,  // 405
    forbidden,         // 403
    notFound,          // 404: cannot name any file, no need to ask the data source
    serve,
  };
  Verdict verdict = Verdict::drop;
  bool isHead = false;
  std::string infoHashHex;  // lower-cased
  std::int64_t fileIndex = 0;
  std::optional<std::string> range;  // the Range header's value, trimmed

  bool operator==(const StreamRequest&) const = default;
};

struct StreamServerLimits {
  // A client must send its whole request header within this time.
  Duration headerTimeout = std::chrono::seconds(10);
  // At this many connections a newcomer takes the place of the oldest one still
  // waiting for its header or stalled in a write; with none such it is closed unanswered.
  std::size_t maxConnections = 64;
  // A write the client has taken nothing of for this long is stalled.
  Duration stalledWriteAfter = std::chrono::seconds(5);
  // A write the client takes nothing of for this long ends the connection (a paused
  // player asks again with a range when it resumes).
  Duration writeTimeout = std::chrono::seconds(60);
};

// The server's open connections, oldest first (defined with the server).
struct StreamConnectionRegistry;

// Serves files that are still downloading to media players over HTTP/1.1 on
// 127.0.0.1: GET and HEAD of /stream/<token>/<infoHashHex>/<fileIndex>/<name>,
// one byte range per request, one request per connection.
class LocalMediaStreamServer final : public Actor {
 public:
  static constexpr std::size_t kMaxRequestHeaderBytes = 16384;
  static constexpr std::int64_t kChunkBytes = 512 * 1024;

  explicit LocalMediaStreamServer(Executor executor, std::shared_ptr<Clock> clock = systemClock(),
                                  StreamServerLimits limits = StreamServerLimits{});
  ~LocalMediaStreamServer() override;

  // Listens on 127.0.0.1 on a port the system picks and returns it; when already
  // listening only the data source is replaced. Throws asio::system_error when the
  // socket cannot be set up.
  Task<std::uint16_t> start(std::shared_ptr<LocalStreamDataSource> dataSource);
  // Stops accepting; connections being served run to their end.
  Task<void> stop();
  // Nothing while not listening.
  Task<std::optional<std::string>> streamURL(std::string infoHashHex, std::int64_t fileIndex,
                                             std::string fileName);

  // 32 lower-case hex digits, fixed for this server's lifetime.
  [[nodiscard]] const std::string& sessionToken() const noexcept { return sessionToken_; }
  // Connections being served right now (any thread).
  [[nodiscard]] std::size_t activeConnections() const noexcept { return active_->load(); }

  static const std::map<std::string, std::string>& mediaMimeTypes();
  static std::string mimeType(std::string_view fileName);
  static bool isStreamableMedia(std::string_view fileName);
  // Nothing when the value cannot be satisfied for a file of `totalLength` bytes.
  static std::optional<StreamByteRange> parseByteRange(std::string_view value, std::int64_t totalLength);
  // Reads a received request header (possibly cut short) against the token.
  static StreamRequest parseRequestHeader(ByteView header, std::string_view expectedToken);

 private:
  Executor ioExecutor_;
  std::shared_ptr<Clock> clock_;
  StreamServerLimits limits_;
  const std::string sessionToken_;
  std::shared_ptr<std::atomic<std::size_t>> active_;
  std::shared_ptr<StreamConnectionRegistry> registry_;

  // Strand state.
  std::shared_ptr<asio::ip::tcp::acceptor> listener_;
  std::uint16_t boundPort_ = 0;
  std::weak_ptr<LocalStreamDataSource> dataSource_;
};

}  // namespace zarn
