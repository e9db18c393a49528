/*
 * Serves torrent files over plain HTTP on the loopback address, so a media player can open and
 * seek in them by URL. `start` binds a port and spawns the accept loop on the server's strand; an
 * admitted connection gets a task on its own strand, which reads one request, asks the data source
 * for the file and sends the answer before closing. These tasks use a ConnectionContext of copies
 * and shared pointers rather than the server's members, so they may outlive the server object.
 * `streamURL` builds the form that `parseRequestHeader` accepts, and gives nothing until `start`
 * has bound a port.
 */
#include "ZarnTorrentCore/Storage/LocalMediaStreamServer.h"
#include "ZarnTorrentCore/Model/MediaTypes.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <list>
#include <mutex>
#include <vector>

#include <asio/experimental/as_tuple.hpp>

#include "ZarnKit/Foundation/Crypto.h"
#include "ZarnKit/Foundation/DecimalParsing.h"
#include "ZarnKit/Foundation/TextViews.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/Async.h"
#include "ZarnKit/Runtime/AsyncGroup.h"
#include "ZarnTorrentCore/Metadata/InfoHash.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"

namespace zarn {

using asio::ip::tcp;

// The connections that hold a place under the cap. The accept loop admits them, while their own
// tasks report phases and leave; these run on different strands, so `lock` guards the list as well
// as the two fields inside each connection.
struct StreamConnectionRegistry {
  enum class Phase {
    header,   // waiting for the request header
    serving,  // asking the data source, which may wait for pieces
    writing,  // waiting for the client to take bytes
  };
  struct Connection {
    // Members are initialised in declaration order, so `strand` has to stay above `socket`, which
    // is built on it.
    explicit Connection(const Executor& io) : strand(asio::make_strand(io)), socket(strand) {}
    Strand strand;  // the connection's task and every use of its socket run here
    tcp::socket socket;
    Phase phase = Phase::header;  // with lastProgressAt, guarded by the registry's lock
    MonoTime lastProgressAt{};
  };

  // Stamps the time even when the phase stays the same: `sendRaw` calls this after each partial
  // write, and `admit` measures a stall from the last stamp.
  void enter(Connection& connection, Phase phase, MonoTime now) {
    std::lock_guard guard(lock);
    connection.phase = phase;
    connection.lastProgressAt = now;
  }

  // Finds nothing when `admit` has already taken the connection out to make room, so the handler
  // can call it on every way out.
  void remove(const std::shared_ptr<Connection>& connection) {
    std::lock_guard guard(lock);
    open.remove(connection);
  }

  // Registers a newcomer. At the cap the oldest connection waiting for its header or
  // stalled in a write makes room and is returned to be closed; without one the
  // newcomer is refused (false).
  bool admit(const std::shared_ptr<Connection>& connection, const StreamServerLimits& limits, MonoTime now,
             std::shared_ptr<Connection>& displaced) {
    std::lock_guard guard(lock);
    if (open.size() >= limits.maxConnections) {
      // The list is oldest first, so the first match is the oldest candidate. A connection in
      // `serving` is passed over however long it takes, since it may be waiting for pieces. With a
      // cap of 2, the first serving and the second still without its header, a newcomer replaces
      // the second.
      auto victim = std::find_if(open.begin(), open.end(), [&](const auto& c) {
        return c->phase == Phase::header ||
               (c->phase == Phase::writing && now - c->lastProgressAt >= limits.stalledWriteAfter);
      });
      if (victim == open.end()) return false;
      // The socket isn't closed here: that has to happen on the connection's own strand, so the
      // caller gets the pointer and posts the close.
      displaced = std::move(*victim);
      open.erase(victim);
    }
    connection->lastProgressAt = now;
    open.push_back(connection);
    return true;
  }

  std::mutex lock;
  std::list<std::shared_ptr<Connection>> open;  // oldest first
};

namespace {

using Phase = StreamConnectionRegistry::Phase;
using Connection = StreamConnectionRegistry::Connection;
// Awaited operations give their error back as a value instead of throwing, so a client that goes
// away is an ordinary result.
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable_t<Executor>{});

std::string makeSessionToken() {
  std::string token = asciiLowercased(makeUUID());
  std::erase(token, '-');
  return token;
}

constexpr std::string_view kSpacesAndTabs = " \t";

// Leading, trailing and doubled separators add nothing: "/stream//x" gives "stream" and "x". The
// views point into the text behind `s`, which must outlive them.
std::vector<std::string_view> splitDroppingEmpty(std::string_view s, char separator) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos <= s.size()) {
    auto next = s.find(separator, pos);
    if (next == std::string_view::npos) next = s.size();
    if (next > pos) out.push_back(s.substr(pos, next - pos));
    pos = next + 1;
  }
  return out;
}

// Header lines end in CR LF; an empty one ends the header.
std::vector<std::string_view> splitHeaderLines(std::string_view s) {
  // Text without a CR LF still gives one line, and empty text one empty line, so the result is
  // never empty and `front()` needs no check.
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  for (;;) {
    auto next = s.find("\r\n", pos);
    if (next == std::string_view::npos) {
      out.push_back(s.substr(pos));
      return out;
    }
    out.push_back(s.substr(pos, next - pos));
    pos = next + 2;
  }
}

// The canonical hex of a segment that is exactly an info hash, else nothing.
std::optional<std::string> canonicalInfoHashHex(std::string_view segment) {
  if (segment.size() != 40) return std::nullopt;  // fromHex would also trim
  try {
    return InfoHash::fromHex(segment).hexString();
  } catch (const TorrentError&) {
    return std::nullopt;
  }
}

// The token is the only access check, so it is compared in constant time.
bool tokenMatches(std::string_view given, std::string_view expected) {
  // CRYPTO_memcmp takes one length for both sides, so the sizes must agree first or it would read
  // past the shorter one.
  return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

// Characters that may stand in a URL as they are.
bool isValidURLText(std::string_view s) {
  static constexpr std::string_view kAllowed = "-._~:/?#[]@!$&'()*+,;=";
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
    if (kAllowed.find(c) != std::string_view::npos) continue;
    // The two hex digits then pass as ordinary characters on the next rounds. "%2F" is accepted;
    // "%2" at the end and "%zz" are not.
    if (c == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      continue;
    }
    return false;
  }
  return true;
}

// ---- Connection handling: touches no server state, so connections run apart.

struct ConnectionContext {
  std::shared_ptr<Clock> clock;
  std::string token;
  StreamServerLimits limits;
  // Raised by the accept loop just before it spawns a handler and lowered when that handler's
  // frame goes, so the two must stay paired.
  std::shared_ptr<std::atomic<std::size_t>> active;
  std::shared_ptr<StreamConnectionRegistry> registry;
};

Task<std::optional<Bytes>> readSome(tcp::socket& socket, std::size_t maxLength) {
  // The buffer belongs to this coroutine's frame, so it stays in place while the read is pending.
  Bytes buffer(maxLength);
  auto [error, received] = co_await socket.async_read_some(asio::buffer(buffer), kTuple);
  if (error || received == 0) co_return std::nullopt;  // end of stream counts as nothing
  buffer.resize(received);
  co_return buffer;
}

// A time-out gives the same empty result as an error or the end of the stream. The caller goes by
// the bytes it already holds.
Task<std::optional<Bytes>> receiveChunk(tcp::socket& socket, Clock& clock, std::size_t maxLength, Duration timeout) {
  try {
    co_return co_await withTimeout(clock, timeout, readSome(socket, maxLength));
  } catch (const TimeoutError&) {
    co_return std::nullopt;
  }
}

// Reads up to the blank line that ends the header, never more than 16 KiB. What
// arrived before the client stopped sending or a read ran out of time is kept.
Task<std::optional<Bytes>> receiveRequestHeader(tcp::socket& socket, Clock& clock, Duration timeout) {
  static constexpr std::string_view kEnd = "\r\n\r\n";
  // One deadline covers the whole header. Each read gets only the time that is left, so a client
  // sending a byte now and then can't stretch the wait.
  const auto deadline = clock.now() + timeout;
  Bytes buffer;
  for (;;) {
    const auto now = clock.now();
    if (now >= deadline) co_return std::nullopt;
    // Asking only for the space left keeps the buffer at or below the limit. The length can't be
    // zero, since a full buffer has already returned.
    auto chunk = co_await receiveChunk(socket, clock, LocalMediaStreamServer::kMaxRequestHeaderBytes - buffer.size(),
                                       deadline - now);
    if (!chunk || chunk->empty()) {
      if (buffer.empty()) co_return std::nullopt;
      co_return buffer;
    }
    // The end marker may straddle the previous chunk.
    auto searchFrom = buffer.size() >= 3 ? buffer.size() - 3 : 0;
    buffer.insert(buffer.end(), chunk->begin(), chunk->end());
    // A four-byte marker can have at most three bytes in the earlier chunks. With 100 bytes held
    // before this chunk the search starts at 97, which finds a marker split anywhere without
    // scanning the whole buffer again.
    if (asChars(buffer).find(kEnd, searchFrom) != std::string_view::npos ||
        buffer.size() >= LocalMediaStreamServer::kMaxRequestHeaderBytes) {
      co_return buffer;
    }
  }
}

// Zero stands for failure. `sendRaw` calls this only while data is left, so a successful write
// takes at least one byte and the two can't be confused.
Task<std::size_t> writeSome(tcp::socket& socket, std::string_view data) {
  auto [error, written] = co_await socket.async_write_some(asio::buffer(data), kTuple);
  co_return error ? 0 : written;
}

// Writes everything, or fails once the client has taken nothing for the write time-out.
// While it waits the connection counts as writing, and as stalled once the client has
// taken nothing for a while.
Task<bool> sendRaw(Connection& connection, const ConnectionContext& context, std::string_view data) {
  auto& clock = *context.clock;
  // `data` is only a view, so its bytes must live until this task ends. A temporary string in the
  // caller's `co_await` expression does.
  context.registry->enter(connection, Phase::writing, clock.now());
  while (!data.empty()) {
    std::size_t written = 0;
    try {
      // The time-out starts anew for each partial write: a slow client that keeps taking bytes
      // isn't cut off, however long the whole transfer lasts.
      written = co_await withTimeout(clock, context.limits.writeTimeout, writeSome(connection.socket, data));
    } catch (const TimeoutError&) {
      co_return false;
    }
    if (written == 0) co_return false;
    data.remove_prefix(written);
    context.registry->enter(connection, Phase::writing, clock.now());
  }
  // Back to `serving` before the caller asks for the next chunk. Left in `writing`, a long wait
  // for pieces would look like a stalled client and `admit` could displace the connection.
  context.registry->enter(connection, Phase::serving, clock.now());
  co_return true;
}

// Closes without leaving already-received bytes unread, which would make the
// kernel reset the connection and could cost the client the response.
void closeConnection(tcp::socket& socket) {
  // Runs on the connection's strand, and may run twice for a displaced connection: once when it is
  // displaced and again as its handler ends. The calls on the closed socket then only set
  // `ignored`. Shutting down the sending side first lets the client see the end of the answer
  // while leftovers are drained.
  asio::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  std::array<char, 4096> sink{};
  // Draining must not wait for more input, as a blocking read here would hold up the pool's
  // thread; only what has already arrived is taken.
  socket.non_blocking(true, ignored);
  while (socket.available(ignored) > 0 && !ignored) {
    socket.read_some(asio::buffer(sink), ignored);
    if (ignored) break;
  }
  socket.close(ignored);
}

Task<void> serveRequest(Connection& connection, const ConnectionContext& context, LocalStreamDataSource& dataSource) {
  auto& socket = connection.socket;
  auto header = co_await receiveRequestHeader(socket, *context.clock, context.limits.headerTimeout);
  if (!header) co_return;
  context.registry->enter(connection, Phase::serving, context.clock->now());

  auto request = LocalMediaStreamServer::parseRequestHeader(*header, context.token);
  // `notFound` and `serve` leave the switch together. Without a lookup `metadata` stays empty, so
  // a malformed hash or a negative index gets the same 404 as a file the data source doesn't know.
  switch (request.verdict) {
    case StreamRequest::Verdict::drop:
      co_return;
    case StreamRequest::Verdict::methodNotAllowed:
      co_await sendRaw(connection, context, "HTTP/1.1 405 Method Not Allowed\r\nConnection: close\r\n\r\n");
      co_return;
    case StreamRequest::Verdict::forbidden:
      co_await sendRaw(connection, context, "HTTP/1.1 403 Forbidden\r\nConnection: close\r\n\r\n");
      co_return;
    case StreamRequest::Verdict::notFound:
    case StreamRequest::Verdict::serve:
      break;
  }

  std::optional<StreamFileMetadata> metadata;
  if (request.verdict == StreamRequest::Verdict::serve) {
    metadata = co_await dataSource.streamMetadata(request.infoHashHex, request.fileIndex);
  }
  if (!metadata) {
    co_await sendRaw(connection, context, "HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n");
    co_return;
  }

  const std::int64_t total = metadata->totalLength;
  std::int64_t start = 0;
  // `end` is inclusive. For an empty file it is 0 rather than -1, so it can't tell that there is
  // nothing to send; `contentLength` does.
  std::int64_t end = total > 0 ? total - 1 : 0;
  std::int64_t contentLength = total;
  std::string head;
  if (request.range) {
    auto range = LocalMediaStreamServer::parseByteRange(*request.range, total);
    if (!range) {
      co_await sendRaw(connection, context,
                       "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(total) +
                           "\r\nConnection: close\r\n\r\n");
      co_return;
    }
    start = range->start;
    end = range->end;
    // Both ends are included: 200 to 999 is 800 bytes.
    contentLength = end - start + 1;
    head = "HTTP/1.1 206 Partial Content\r\n";
  } else {
    head = "HTTP/1.1 200 OK\r\n";
  }
  head += "Content-Type: " + metadata->mimeType + "\r\n";
  head += "Accept-Ranges: bytes\r\n";
  head += "Content-Length: " + std::to_string(contentLength) + "\r\n";
  if (request.range) {
    head += "Content-Range: bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" + std::to_string(total) +
            "\r\n";
  }
  head += "Connection: close\r\n\r\n";
  // A broken connection shows at the first body write.
  co_await sendRaw(connection, context, head);
  // HEAD gets the same header as GET, without a body. An empty file must stop here too: with
  // `start` and `end` both 0 the loop below would run once and ask for a byte.
  if (request.isHead || contentLength <= 0) co_return;

  // One chunk in memory at a time: a slow player slows the reads.
  for (std::int64_t cursor = start; cursor <= end;) {
    const std::int64_t want = std::min(end - cursor + 1, LocalMediaStreamServer::kChunkBytes);
    std::optional<Bytes> bytes;
    try {
      // The status line has gone out by now, so a failed read can't become an error answer. It
      // ends the connection instead, and the client sees fewer bytes than Content-Length
      // announced. Cancellation is passed on, as it isn't a read failure.
      bytes = co_await dataSource.readStreamBytes(request.infoHashHex, request.fileIndex, cursor, want);
    } catch (...) {
      if (isCancellation(std::current_exception())) throw;
      bytes.reset();
    }
    if (!bytes || bytes->empty()) co_return;
    // Never send more than Content-Length promised.
    if (static_cast<std::int64_t>(bytes->size()) > want) bytes->resize(static_cast<std::size_t>(want));
    if (!co_await sendRaw(connection, context, asChars(*bytes))) co_return;
    // Moves on by what was really sent, so a short read is simply continued: at 200 with 800
    // wanted and 300 received, the next round starts at 500 and wants 500.
    cursor += static_cast<std::int64_t>(bytes->size());
  }
}

Task<void> handleHTTPClient(std::shared_ptr<Connection> connection, ConnectionContext context,
                            std::shared_ptr<LocalStreamDataSource> dataSource) {
  // Gives back the place in the registry and the count on every way out, exceptions and
  // cancellation included. It points at the `context` parameter, which lives in the same coroutine
  // frame and is destroyed after the locals.
  struct Release {
    std::shared_ptr<Connection> connection;
    ConnectionContext* context;
    ~Release() {
      context->registry->remove(connection);
      context->active->fetch_sub(1);
    }
  } release{connection, &context};
  auto& socket = connection->socket;
  asio::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  try {
    co_await serveRequest(*connection, context, *dataSource);
  } catch (...) {
    // A data source that throws where it must not still only ends its connection.
    if (isCancellation(std::current_exception())) {
      closeConnection(socket);
      throw;
    }
  }
  closeConnection(socket);
}

// Runs until the listener is closed. It shares ownership of the listener, so `stop` can drop the
// server's pointer while an accept is still pending.
Task<void> acceptConnections(std::shared_ptr<tcp::acceptor> listener, std::weak_ptr<LocalStreamDataSource> weakSource,
                             Executor ioExecutor, ConnectionContext context) {
  for (;;) {
    auto connection = std::make_shared<Connection>(ioExecutor);
    auto [error] = co_await listener->async_accept(connection->socket, kTuple);
    // Closing the listener completes a pending accept with `operation_aborted`. The `is_open` test
    // covers a close that comes after an accept has completed but before this loop resumes.
    if (!listener->is_open() || error == asio::error::operation_aborted) co_return;
    if (error) {
      // Out of descriptors and the like: pause instead of spinning on the error.
      // This is a back-off, not protocol timing, so it does not use the injected clock.
      asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
      co_await pause.async_wait(kTuple);
      if (!listener->is_open()) co_return;
      continue;
    }
    // The loop keeps only a weak pointer, so listening doesn't keep the data source alive; each
    // handler holds a strong one while it runs. Once the source is gone, newcomers are closed
    // without an answer.
    auto dataSource = weakSource.lock();
    std::shared_ptr<Connection> displaced;
    if (!dataSource || !context.registry->admit(connection, context.limits, context.clock->now(), displaced)) {
      // This loop runs on the server's strand, so even a refused socket is closed through its own.
      // The capture keeps the connection alive until then.
      asio::post(connection->strand, [connection] { closeConnection(connection->socket); });
      continue;
    }
    // Closing its socket ends whatever the displaced connection waits for.
    if (displaced) asio::post(displaced->strand, [displaced] { closeConnection(displaced->socket); });
    context.active->fetch_add(1);
    spawnTask(connection->strand, handleHTTPClient(connection, context, std::move(dataSource)));
  }
}

}  // namespace

LocalMediaStreamServer::LocalMediaStreamServer(Executor executor, std::shared_ptr<Clock> clock,
                                               StreamServerLimits limits)
    : Actor(executor),
      ioExecutor_(std::move(executor)),
      clock_(std::move(clock)),
      limits_(limits),
      sessionToken_(makeSessionToken()),
      active_(std::make_shared<std::atomic<std::size_t>>(0)),
      registry_(std::make_shared<StreamConnectionRegistry>()) {}

LocalMediaStreamServer::~LocalMediaStreamServer() {
  // The accept loop uses the listener on the strand, so the close is posted there. The lambda
  // takes its own pointer and not `this`, which is gone by the time it runs.
  if (auto listener = listener_) {
    asio::post(strand(), [listener] {
      asio::error_code ignored;
      listener->close(ignored);
    });
  }
}

Task<std::uint16_t> LocalMediaStreamServer::start(std::shared_ptr<LocalStreamDataSource> dataSource) {
  return onStrand([this, dataSource = std::move(dataSource)]() -> Task<std::uint16_t> {
    dataSource_ = dataSource;
    // A running server keeps its port, so URLs already handed out go on working.
    if (boundPort_ != 0 && listener_) co_return boundPort_;

    auto listener = std::make_shared<tcp::acceptor>(strand());
    // Port 0 lets the system pick a free one, read back after binding. The loopback address keeps
    // the server out of reach of other machines.
    const tcp::endpoint local(asio::ip::address_v4::loopback(), 0);
    listener->open(local.protocol());
    listener->set_option(tcp::acceptor::reuse_address(true));
    listener->set_option(tcp::no_delay(true));
    listener->bind(local);
    listener->listen();
    const auto port = listener->local_endpoint().port();

    ConnectionContext context{clock_, sessionToken_, limits_, active_, registry_};
    asio::co_spawn(strand(), acceptConnections(listener, dataSource_, ioExecutor_, std::move(context)), asio::detached);
    // Set only after opening, binding and listening succeeded. Those calls throw on failure, which
    // leaves `boundPort_` at 0 so that a later `start` tries again.
    listener_ = std::move(listener);
    boundPort_ = port;
    co_return port;
  });
}

// Ends accepting only: connections already admitted run on to their own end. The token belongs to
// the server object and survives a restart, but the port may change, so URLs must be asked for
// again after the next `start`.
Task<void> LocalMediaStreamServer::stop() {
  return onStrand([this]() -> Task<void> {
    if (listener_) {
      asio::error_code ignored;
      listener_->close(ignored);
    }
    listener_.reset();
    boundPort_ = 0;
    co_return;
  });
}

Task<std::optional<std::string>> LocalMediaStreamServer::streamURL(std::string infoHashHex, std::int64_t fileIndex,
                                                                    std::string fileName) {
  return onStrand([this, infoHashHex = std::move(infoHashHex), fileIndex,
                   fileName = std::move(fileName)]() -> Task<std::optional<std::string>> {
    if (boundPort_ == 0) co_return std::nullopt;
    // The name is there for the player to see; `parseRequestHeader` finds the file by hash and
    // index alone. That is why a fixed name can replace one that isn't valid UTF-8.
    auto encodedName = isValidUTF8(fileName) ? percentEncode(fileName, PercentSet::pathAllowed) : "media.mp4";
    auto url = "http://127.0.0.1:" + std::to_string(boundPort_) + "/stream/" + sessionToken_ + "/" + infoHashHex +
               "/" + std::to_string(fileIndex) + "/" + encodedName;
    // `infoHashHex` goes in as given, so the finished text is checked once as a whole: a space or
    // a control character in it gives no URL.
    if (!isValidURLText(url)) co_return std::nullopt;
    co_return url;
  });
}

const std::map<std::string, std::string>& LocalMediaStreamServer::mediaMimeTypes() { return zarn::mediaMimeTypes(); }

std::string LocalMediaStreamServer::mimeType(std::string_view fileName) { return mediaMimeType(fileName); }

bool LocalMediaStreamServer::isStreamableMedia(std::string_view fileName) { return zarn::isStreamableMedia(fileName); }

// Turns a Range value into inclusive offsets inside the file; nothing becomes a 416 in
// `serveRequest`. For a total of 1000, "bytes=200-" gives 200 to 999, "bytes=-300" gives 700 to
// 999, and "bytes=1000-" gives nothing as it starts past the end.
std::optional<StreamByteRange> LocalMediaStreamServer::parseByteRange(std::string_view value, std::int64_t total) {
  const auto text = asciiLowercased(trimmedASCII(value));
  constexpr std::string_view kUnit = "bytes=";
  if (!std::string_view(text).starts_with(kUnit)) return std::nullopt;
  // Only the first range counts; the answer is never multipart.
  auto ranges = splitDroppingEmpty(std::string_view(text).substr(kUnit.size()), ',');
  std::string_view first = ranges.empty() ? std::string_view() : ranges.front();

  auto dash = first.find('-');
  if (dash == std::string_view::npos || total <= 0) return std::nullopt;
  auto from = trimmedASCII(first.substr(0, dash), kSpacesAndTabs);
  auto to = trimmedASCII(first.substr(dash + 1), kSpacesAndTabs);

  // Without a start, the number counts back from the end of the file. A suffix longer than the
  // file means all of it, so the start is held at 0.
  if (from.empty() && !to.empty()) {
    if (auto suffix = parseDecimalInteger<std::int64_t>(to); suffix && *suffix > 0) {
      return StreamByteRange{std::max<std::int64_t>(total - *suffix, 0), total - 1};
    }
  }
  auto start = parseDecimalInteger<std::int64_t>(from);
  if (!start || *start < 0 || *start >= total) return std::nullopt;
  std::int64_t end = total - 1;
  if (!to.empty()) {
    auto parsed = parseDecimalInteger<std::int64_t>(to);
    if (!parsed) return std::nullopt;
    // An end beyond the file is cut back to the last byte: "bytes=500-2000" of 1000 bytes becomes
    // 500 to 999.
    end = std::min(*parsed, total - 1);
  }
  if (end < *start) return std::nullopt;
  return StreamByteRange{*start, end};
}

// Reads a header into a verdict and, for `serve`, the file and range asked for. The checks run
// from form to method, token and file, and the first that fails sets the verdict. `request` owns
// copies of what it keeps, since the views made here borrow from `header`.
StreamRequest LocalMediaStreamServer::parseRequestHeader(ByteView header, std::string_view expectedToken) {
  StreamRequest request;
  const auto text = asChars(header);
  // Text that isn't UTF-8, or a first line with fewer than two words, returns the request with its
  // initial verdict.
  if (!isValidUTF8(text)) return request;
  const auto lines = splitHeaderLines(text);
  const auto words = splitDroppingEmpty(lines.front(), ' ');
  if (words.size() < 2) return request;

  const auto method = asciiUppercased(words[0]);
  if (method != "GET" && method != "HEAD") {
    request.verdict = StreamRequest::Verdict::methodNotAllowed;
    return request;
  }
  request.isHead = method == "HEAD";

  // No percent-decoding and no query handling: the form is fixed.
  const auto segments = splitDroppingEmpty(words[1], '/');
  std::optional<std::int64_t> fileIndex;
  // "/stream/TOKEN/HASH/3/film.mp4" splits into five segments, of which the last is ignored. A
  // wrong shape, a wrong token and an unreadable index all lead to the same 403, so the answer
  // doesn't tell which it was.
  if (segments.size() >= 4 && segments[0] == "stream" && tokenMatches(segments[1], expectedToken)) {
    fileIndex = parseDecimalInteger<std::int64_t>(segments[3]);
  }
  if (!fileIndex) {
    request.verdict = StreamRequest::Verdict::forbidden;
    return request;
  }
  request.infoHashHex = asciiLowercased(segments[2]);
  request.fileIndex = *fileIndex;

  // Starts after the request line and takes the first Range line, whatever the case of its name.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    constexpr std::string_view kName = "range:";
    if (lines[i].size() >= kName.size() && asciiLowercased(lines[i].substr(0, kName.size())) == kName) {
      request.range = std::string(trimmedASCII(lines[i].substr(kName.size()), kSpacesAndTabs));
      break;
    }
  }

  // Only a well-formed hash and a non-negative index can name a file; anything
  // else never reaches the data source.
  auto canonical = canonicalInfoHashHex(request.infoHashHex);
  if (!canonical || request.fileIndex < 0) {
    request.verdict = StreamRequest::Verdict::notFound;
    return request;
  }
  // The data source is asked with the canonical spelling, not with the text the client sent.
  request.infoHashHex = std::move(*canonical);
  request.verdict = StreamRequest::Verdict::serve;
  return request;
}

}  // namespace zarn
