/*
 * Exercises the HTTP client and its line and event parsers, first on text handed to the parsers in
 * pieces and then over real sockets. The scripted cases run a loopback server in the test process:
 * its threads read a request head, answer as the case needs and may then watch for the client to
 * hang up, while the client call runs on the test thread or on an io_context thread. Promises
 * carry what the server saw back to the test. The nginx cases share one server and one directory
 * for the whole suite, so a file changed by one test stays changed for the next.
 */
#include "ZarnKit/Net/HTTPClient.h"
#include "ZarnKit/Runtime/Asio.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "ZarnKit/Foundation/FileDescriptor.h"
#include "tests/support/NetworkServers.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using test::runAwaitable;

// Loops because send may take only part of the text. MSG_NOSIGNAL turns a write to a closed peer
// into an error return instead of a SIGPIPE that would end the test process; the false it leads to
// is how long-running scripts learn that the client has gone.
bool sendAll(int fd, std::string_view text) {
  while (!text.empty()) {
    auto n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Waits up to `limit` for the client to close its end; true once it has.
bool clientClosed(int fd, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Polling in slices of 50 ms brings the loop back to its deadline even when nothing arrives,
    // so the wait may overrun the limit by about one slice.
    if (::poll(&p, 1, 50) > 0) {
      char byte;
      auto n = ::recv(fd, &byte, 1, 0);
      // Zero is an orderly close, and an error such as a reset counts as closed too. A byte that
      // does arrive is dropped and the wait goes on.
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    }
  }
  return false;
}

// A loopback server whose every connection runs a script: the request head is read,
// then the script answers on the socket as slowly or oddly as a case needs.
class ScriptedServer {
 public:
  using Script = std::function<void(int fd, const std::string& requestHead)>;

  explicit ScriptedServer(Script script) : script_(std::move(script)) {
    listener_ = FileDescriptor(::socket(AF_INET, SOCK_STREAM, 0));
    // The port stays zero, so bind picks a free one and parallel test runs don't collide;
    // getsockname below reads back which one it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int yes = 1;
    ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Throwing here, before the acceptor starts, leaves no running thread behind a half-built
    // object.
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 8) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, since the thread uses the listener as soon as it runs.
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~ScriptedServer() {
    // The order matters: the flag ends the accept loop, and only after that thread is joined can
    // no more entries be added to connections_ while they are being joined. A script still running
    // holds the destructor up until it returns.
    stopping_ = true;
    acceptor_.join();
    for (auto& t : connections_) t.join();
  }

  [[nodiscard]] std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Lets a script with a long loop give up early, so that it doesn't delay the destructor.
  [[nodiscard]] bool stopping() const { return stopping_; }

 private:
  void acceptLoop() {
    while (!stopping_) {
      pollfd p{listener_.get(), POLLIN, 0};
      // The timeout lets the loop notice the stop flag within about 50 ms even if no client ever
      // connects.
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept(listener_.get(), nullptr, nullptr);
      if (fd < 0) continue;
      // Each connection gets its own thread, so a script that stalls doesn't keep later requests
      // from being accepted.
      connections_.emplace_back([this, fd] {
        FileDescriptor socket(fd);
        std::string head;
        char buffer[4096];
        // A head may arrive over several reads, so bytes are gathered until the blank line shows
        // up. A client that closes before then ends the thread without its script being run.
        while (head.find("\r\n\r\n") == std::string::npos) {
          auto n = ::recv(fd, buffer, sizeof buffer, 0);
          if (n <= 0) return;
          head.append(buffer, static_cast<std::size_t>(n));
        }
        script_(fd, head);
      });
    }
  }

  // Called from the connection threads, possibly from several at once, so whatever a script
  // captures must stand that and must outlive the server.
  Script script_;
  FileDescriptor listener_;
  std::uint16_t port_ = 0;
  // Atomic because the destructor's thread writes it while the acceptor and the scripts read it.
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  // Only the acceptor adds to this while it runs; the destructor touches it after joining that
  // thread.
  std::vector<std::thread> connections_;
};

// Neither streaming head gives a Content-Length, so the body lasts until the server closes the
// connection.
constexpr std::string_view kEventStreamHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";
constexpr std::string_view kNDJSONHead = "HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\nConnection: close\r\n\r\n";

// Other exception types pass through and fail the test by themselves. If nothing is thrown, the
// failure is recorded first and the returned kind is just a filler.
HTTPError::Kind errorKind(const std::function<void()>& run) {
  try {
    run();
  } catch (const HTTPError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "no HTTPError";
  return HTTPError::Kind::transport;
}

// ---- Lines and events as a body arrives in pieces ----

std::vector<std::string> splitAll(const std::vector<std::string_view>& pieces, bool loneCR) {
  StreamedLineSplitter splitter(1 << 10, loneCR);
  std::vector<std::string> lines;
  for (auto piece : pieces) {
    splitter.feed(piece, [&](std::string_view line) {
      lines.emplace_back(line);
      return true;
    });
  }
  // Text that never got its line break is tagged, so a case can tell it from a line that ended
  // properly.
  if (auto last = splitter.finish()) lines.push_back("<unfinished>" + *last);
  return lines;
}

// Feeds the stream in two pieces through one splitter and one parser, so both must carry their
// state over the cut. finish is not called, so an unended last line never reaches the parser.
std::vector<ServerSentEvent> eventsOf(std::string_view stream, std::size_t cut) {
  StreamedLineSplitter splitter(1 << 10, true);
  ServerSentEventParser parser;
  std::vector<ServerSentEvent> events;
  auto onLine = [&](std::string_view line) {
    // The parser gathers fields over several lines and hands back a value only at the line that
    // completes an event.
    if (auto event = parser.line(line)) events.push_back(*event);
    return true;
  };
  splitter.feed(stream.substr(0, cut), onLine);
  splitter.feed(stream.substr(cut), onLine);
  return events;
}

TEST(StreamedLines, LineEndsAcrossPieces) {
  using Lines = std::vector<std::string>;
  // The "b" is held until "c" joins it as "bc". The CR after it is dropped although its LF comes
  // in the next piece, and the bare CR LF after "d" gives an empty line.
  EXPECT_EQ(splitAll({"a\nb", "c\r", "\nd\r\n\r\n", "tail"}, false), (Lines{"a", "bc", "d", "", "<unfinished>tail"}));
  // A lone CR ends a line only in an event stream; its LF may come in the next piece.
  EXPECT_EQ(splitAll({"x\ry\n"}, false), (Lines{"x\ry"}));
  // "x" ends at its CR, so the LF opening the next piece must be swallowed, not taken for a blank
  // line. The final CR ends "z", which leaves nothing unfinished.
  EXPECT_EQ(splitAll({"x\r", "\ny\rz\r"}, true), (Lines{"x", "y", "z"}));
  // The second piece starts with a CR, not the LF of the first, so there are two empty lines: one
  // from the lone CR and one from the CR LF pair.
  EXPECT_EQ(splitAll({"\r", "\r\n"}, true), (Lines{"", ""}));
}

TEST(StreamedLines, StopsAtTheHandlersWordAndAtOverLongLines) {
  StreamedLineSplitter splitter(8, false);
  int seen = 0;
  // The handler answers true for "one" (1 < 2) and false for "two" (2 < 2), so "three" is never
  // handed over even though it is in the same piece.
  auto outcome = splitter.feed("one\ntwo\nthree\n", [&](std::string_view) { return ++seen < 2; });
  EXPECT_EQ(outcome, StreamedLineSplitter::Outcome::stopped);
  EXPECT_EQ(seen, 2);

  StreamedLineSplitter small(8, false);
  auto never = [](std::string_view) { return true; };
  // Eight bytes just fit, as the line break doesn't count. In the next two calls the held "12345"
  // grows to nine bytes with "6789", and the error comes without waiting for a line break.
  EXPECT_EQ(small.feed("12345678\n", never), StreamedLineSplitter::Outcome::more);
  EXPECT_EQ(small.feed("12345", never), StreamedLineSplitter::Outcome::more);
  EXPECT_EQ(small.feed("6789", never), StreamedLineSplitter::Outcome::lineTooLong);
}

TEST(StreamedLines, DroppingLongLinesSkipsEachUpToItsBreakWhereverThePiecesCut) {
  using Lines = std::vector<std::string>;
  struct Case {
    std::vector<std::string> pieces;
    bool loneCR;
    Lines expected;
  };
  // In the second case "1234" and "56789" make nine bytes, over the limit of eight, and "0123"
  // still belongs to that line, so it goes too; "ok" comes only after the break. In the fourth the
  // dropped line ends at a CR, and the LF in the next piece must not add an empty line.
  const Case cases[] = {
      {{"123456789\nok\n"}, false, {"ok"}},
      {{"1234", "56789", "0123", "\nok\n"}, false, {"ok"}},
      {{"short\n123456789", "\r\nafter\n"}, false, {"short", "after"}},
      {{"123456789\r", "\nnext\r"}, true, {"next"}},
      {{"12345678\n", "123456789012\n", "x"}, false, {"12345678", "x"}},
  };
  for (const auto& c : cases) {
    StreamedLineSplitter splitter(8, c.loneCR, true);
    Lines lines;
    for (const auto& piece : c.pieces) {
      // Dropping is not an error here: feed has to report more for each piece, where the default
      // mode would report lineTooLong.
      EXPECT_EQ(splitter.feed(piece, [&](std::string_view line) {
        lines.emplace_back(line);
        return true;
      }), StreamedLineSplitter::Outcome::more);
    }
    if (auto last = splitter.finish()) lines.push_back(*last);
    EXPECT_EQ(lines, c.expected) << c.pieces.front();
  }
}

TEST(StreamedLines, ServerSentEventsAtEveryCut) {
  // Mixes CR LF, LF and lone CR endings behind a byte order mark, so that some cut falls inside
  // the mark, inside a field name and between a CR and its LF.
  const std::string stream =
      "\xEF\xBB\xBF: comment\r\n"
      "data: one\r\n\r\n"
      "event: delta\nid: 7\ndata:two\ndata:  lines\n\n"
      "retry: 100\ndata\n\n"  // a field without a colon has an empty value
      "id\rdata: after id reset\r\r"
      "event: no-data\n\n"  // nothing to hand on
      "data: left unfinished\n";
  // Only one space after the colon is removed, so "data:  lines" keeps the other, and two data
  // fields join with a newline. The id 7 carries over to the third event until the bare "id"
  // clears it. The last data line has no blank line after it, so it gives no event.
  const std::vector<ServerSentEvent> expected{
      {"message", "one", ""}, {"delta", "two\n lines", "7"}, {"message", "", "7"}, {"message", "after id reset", ""}};
  // Both ends are included, so the first or the second piece can be empty.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    ASSERT_EQ(eventsOf(stream, cut), expected) << "cut at " << cut;
  }
}

// ---- Against loopback servers ----

TEST(HTTPClientStreaming, ServerSentEventsCancelledMidBodyCloseTheConnection) {
  // Declared before the server, so it outlives the connection thread that sets it; the server's
  // destructor joins that thread.
  std::promise<bool> disconnected;
  ScriptedServer server([&](int fd, const std::string&) {
    sendAll(fd, kEventStreamHead);
    sendAll(fd, "data: first\n\n");
    sendAll(fd, "event: update\ndata: second\n\n");
    sendAll(fd, "data: third\n\n");
    disconnected.set_value(clientClosed(fd, 20s));
  });
  HTTPRequest request;
  request.url = server.url("/events");
  std::vector<ServerSentEvent> events;
  auto response = runAwaitable(HTTPClient::events(request, [&](const ServerSentEvent& event) {
    events.push_back(event);
    // False at the second event ends the transfer. The third is already on its way by then and
    // must not be delivered.
    return events.size() < 2;
  }));
  EXPECT_EQ(response.statusCode, 200);
  // A handler that stops early is no failure: the call returns normally and marks the body as cut.
  EXPECT_TRUE(response.bodyCut);
  EXPECT_TRUE(response.body.empty());
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], (ServerSentEvent{"update", "second", ""}));
  // Blocks until the script reports, which takes up to 20 s if the client wrongly keeps the
  // connection.
  EXPECT_TRUE(disconnected.get_future().get()) << "the server still sees the connection open";
}

TEST(HTTPClientStreaming, CancellingTheAwaitingCoroutineEndsASilentStream) {
  std::promise<bool> disconnected;
  ScriptedServer server([&](int fd, const std::string&) {
    sendAll(fd, kEventStreamHead);
    sendAll(fd, "data: hello\n\n");
    disconnected.set_value(clientClosed(fd, 20s));  // and says nothing more
  });
  asio::io_context io;
  asio::cancellation_signal cancel;
  std::promise<void> firstEvent;
  HTTPRequest request;
  request.url = server.url("/events");
  // The bound slot is what lets the signal reach the coroutine, and use_future turns its result or
  // exception into something the test thread can wait for. The work is queued before run starts,
  // so run doesn't return at once.
  auto done = asio::co_spawn(io,
                             HTTPClient::events(request,
                                                [&](const ServerSentEvent&) {
                                                  // A promise can be set only once, which holds
                                                  // because the script sends a single event.
                                                  firstEvent.set_value();
                                                  return true;
                                                }),
                             asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
  std::thread runner([&] { io.run(); });
  // Waiting for the first event makes sure the cancellation hits a stream already under way, not a
  // connection still being opened.
  ASSERT_EQ(firstEvent.get_future().wait_for(20s), std::future_status::ready);
  // Posted, not called directly, because a cancellation signal must not be emitted while the
  // coroutine is being run on another thread.
  asio::post(io, [&] { cancel.emit(asio::cancellation_type::terminal); });
  EXPECT_ANY_THROW(done.get());
  runner.join();
  EXPECT_TRUE(disconnected.get_future().get());
}

TEST(HTTPClientStreaming, NDJSONLinesInPieces) {
  ScriptedServer server([](int fd, const std::string&) {
    sendAll(fd, kNDJSONHead);
    // The cuts fall inside the second object and before an unended last line. The CR goes with its
    // LF, the empty and blank lines are not handed on, and {"c":3} is still delivered when the
    // connection closes.
    for (std::string_view piece : {"{\"a\":1}\n{\"b\"", ":2}\r\n\n   \n", "{\"c\":3}"}) {
      sendAll(fd, piece);
      // Gives each piece time to reach the client as a read of its own.
      std::this_thread::sleep_for(20ms);
    }
  });
  HTTPRequest request;
  request.url = server.url("/lines");
  std::vector<std::string> lines;
  auto response = HTTPClient::performLines(request, [&](std::string_view line) {
    lines.emplace_back(line);
    return true;
  });
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_FALSE(response.bodyCut);
  EXPECT_EQ(lines, (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}", "{\"c\":3}"}));
}

TEST(HTTPClientStreaming, FailedAnswersKeepTheirBodyInsteadOfStreaming) {
  ScriptedServer server([](int fd, const std::string&) {
    // The length counts 16 bytes of JSON and three newlines; the newlines show that the body is
    // kept byte for byte.
    sendAll(fd, "HTTP/1.1 429 Too Many Requests\r\nContent-Length: 19\r\nConnection: close\r\n\r\n{\"error\":\"slow\"}\n\n\n");
  });
  HTTPRequest request;
  request.url = server.url();
  int lines = 0;
  auto response = HTTPClient::performLines(request, [&](std::string_view) { return ++lines > 0; });
  EXPECT_EQ(response.statusCode, 429);
  EXPECT_EQ(lines, 0);
  EXPECT_EQ(std::string(response.body.begin(), response.body.end()), "{\"error\":\"slow\"}\n\n\n");
}

TEST(HTTPClientStreaming, LimitsWhileStreaming) {
  // Endless lines of 100 bytes, a byte every few milliseconds, or a 1 KiB line.
  ScriptedServer server([&](int fd, const std::string& head) {
    sendAll(fd, kNDJSONHead);
    if (head.starts_with("GET /long-line")) {
      sendAll(fd, "{\"ok\":true}\n" + std::string(1024, 'x') + "\n");
      clientClosed(fd, 10s);
      return;
    }
    if (head.starts_with("GET /trickle")) {
      // At most 2000 spaces 5 ms apart, at least 10 s in all and well past the one-second total
      // bound. No newline is sent, so no line is ever complete.
      for (int i = 0; i < 2000 && sendAll(fd, " "); ++i) std::this_thread::sleep_for(5ms);
      return;
    }
    if (head.starts_with("GET /stall")) {
      sendAll(fd, "{\"n\":0}\n");
      clientClosed(fd, 20s);
      return;
    }
    const std::string line = std::string(99, 'y') + "\n";
    // Stops when the client hangs up or the server is being destroyed; the count is a last bound.
    for (int i = 0; i < 10'000 && !server.stopping() && sendAll(fd, line); ++i) std::this_thread::sleep_for(1ms);
  });
  // The returned handler refers to the caller's vector, which has to live until the request is
  // done.
  auto collect = [](std::vector<std::string>& into) {
    return [&into](std::string_view line) {
      into.emplace_back(line);
      return true;
    };
  };

  HTTPRequest longLine;
  longLine.url = server.url("/long-line");
  longLine.maxLineBytes = 512;
  std::vector<std::string> lines;
  // The short line in front of the 1024-byte one has already been delivered when the 512-byte
  // limit ends the request.
  EXPECT_EQ(errorKind([&] { HTTPClient::performLines(longLine, collect(lines)); }), HTTPError::Kind::lineTooLong);
  EXPECT_EQ(lines, std::vector<std::string>{"{\"ok\":true}"});

  HTTPRequest capped;
  capped.url = server.url("/endless");
  // Lines are 100 bytes with their newline, so ten fit exactly.
  capped.maxBodyBytes = 1000;
  lines.clear();
  EXPECT_EQ(errorKind([&] { HTTPClient::performLines(capped, collect(lines)); }), HTTPError::Kind::bodyTooLarge);
  // An upper bound only: how many lines were handed over before the error is left open.
  EXPECT_LE(lines.size(), 10u);
  capped.cutAtBodyLimit = true;
  lines.clear();
  auto cut = HTTPClient::performLines(capped, collect(lines));
  EXPECT_TRUE(cut.bodyCut);
  EXPECT_EQ(lines.size(), 10u);  // exactly the lines inside the first 1000 bytes

  // Idle: a silent stretch longer than a second ends the stream.
  HTTPRequest stalled;
  stalled.url = server.url("/stall");
  stalled.idleTimeoutSeconds = 1;
  lines.clear();
  EXPECT_EQ(errorKind([&] { HTTPClient::performLines(stalled, collect(lines)); }), HTTPError::Kind::timedOut);
  EXPECT_EQ(lines, std::vector<std::string>{"{\"n\":0}"});

  // Total: bytes keep coming, so only the bound on the whole exchange ends it.
  HTTPRequest trickle;
  trickle.url = server.url("/trickle");
  // Far above the 5 ms gaps, so a timeout here can't come from the idle bound.
  trickle.idleTimeoutSeconds = 30;
  trickle.totalTimeoutSeconds = 1;
  EXPECT_EQ(errorKind([&] { HTTPClient::performLines(trickle, collect(lines)); }), HTTPError::Kind::timedOut);
}

// libcurl's speed average lags several seconds behind a stall; the idle bound must not.
// The whole-exchange bound is far enough past the idle one that only a lagging check
// reaches it.
TEST(HTTPClientIdle, AStallEndsAtTheIdleBoundWhateverArrivedBefore) {
  struct Case {
    const char* path;
    std::string sent;  // before the stall
  };
  const std::vector<Case> cases = {
      {"/before-head", ""},
      {"/after-head", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n"},
      {"/after-five-bytes", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n12345"},
      {"/after-a-burst", "HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n" + std::string(64 * 1024, 'z')},
  };
  ScriptedServer server([&](int fd, const std::string& head) {
    for (const auto& c : cases) {
      // The space after the path makes the whole target match, not just its start. For the first
      // case the text is empty, so nothing is written.
      if (head.starts_with(std::string("GET ") + c.path + " ")) sendAll(fd, c.sent);
    }
    // Keeps the connection open and silent, so the client has to end the exchange itself.
    clientClosed(fd, 60s);
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    HTTPRequest request;
    request.url = server.url(c.path);
    request.idleTimeoutSeconds = 1;
    request.totalTimeoutSeconds = 8;
    try {
      HTTPClient::perform(request);
      ADD_FAILURE() << "a stalled answer succeeded";
    } catch (const HTTPError& e) {
      EXPECT_EQ(e.kind(), HTTPError::Kind::timedOut);
      // The total bound also ends in timedOut, so the kind alone can't tell the two apart; the
      // message shows that the idle bound fired.
      EXPECT_EQ(std::string(e.what()), "No data received for 1 s");
    }
  }
}

// Starts nginx once for the suite and shares it through static pointers, as the suite hooks are
// static functions.
class HTTPClientNginx : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    // The temporary stream closes at the end of the statement, so the file is complete before
    // nginx starts.
    std::ofstream((*dir_) / "catalogue.json") << R"({"models":["a","b"]})";
    nginx_ = new test::NginxServer(dir_->path(), R"(
      location = /to-ftp { return 302 ftp://127.0.0.1/x; }
      location = /to-file { return 301 file:///etc/passwd; }
      location = /to-catalogue { return 307 /catalogue.json; }
      location = /to-to-ftp { return 302 /to-ftp; }
    )");
  }
  static void TearDownTestSuite() {
    // nginx serves files from the directory, so it goes first.
    delete nginx_;
    delete dir_;
  }
  static std::string url(const std::string& path) { return nginx_->baseURL() + path; }
  static test::TempDir* dir_;
  static test::NginxServer* nginx_;
};
test::TempDir* HTTPClientNginx::dir_ = nullptr;
test::NginxServer* HTTPClientNginx::nginx_ = nullptr;

TEST_F(HTTPClientNginx, RedirectsOnlyToHttpAndHttps) {
  // The last path passes through an allowed HTTP hop before the ftp one, so checking only the
  // first redirect would miss it.
  for (std::string path : {"/to-ftp", "/to-file", "/to-to-ftp"}) {
    HTTPRequest request;
    request.url = url(path);
    EXPECT_EQ(errorKind([&] { runAwaitable(HTTPClient::send(request)); }), HTTPError::Kind::schemeNotAllowed) << path;
    EXPECT_EQ(errorKind([&] { HTTPClient::performLines(request, [](std::string_view) { return true; }); }),
              HTTPError::Kind::schemeNotAllowed)
        << path;
  }
  // The first URL is held to the same rule as a redirect target, and one without a scheme is
  // refused with the same kind.
  for (std::string bad : {"ftp://127.0.0.1/x", "file:///etc/passwd", "gopher://127.0.0.1/", "no scheme"}) {
    HTTPRequest request;
    request.url = bad;
    EXPECT_EQ(errorKind([&] { runAwaitable(HTTPClient::send(request)); }), HTTPError::Kind::schemeNotAllowed) << bad;
  }

  HTTPRequest followed;
  followed.url = url("/to-catalogue");
  auto response = HTTPClient::perform(followed);
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_EQ(response.url, url("/catalogue.json"));
  // Not followed, a redirect is the answer, whatever its target.
  HTTPRequest kept;
  kept.url = url("/to-ftp");
  kept.followRedirects = false;
  response = HTTPClient::perform(kept);
  EXPECT_EQ(response.statusCode, 302);
  EXPECT_EQ(response.header("location"), "ftp://127.0.0.1/x");

  // A caller's own rule sees every redirect before it is followed.
  std::vector<std::string> vetted;
  HTTPTransport transport;
  transport.vetRedirect = [&](const std::string& target) { vetted.push_back(target); };
  // One hop, so one entry, and the rule is given the full URL of the target.
  HTTPClient::perform(followed, transport);
  EXPECT_EQ(vetted, std::vector<std::string>{url("/catalogue.json")});
}

// Rewrites the shared catalogue and leaves it so; a test that expects the first content must not
// rely on running after this one.
TEST_F(HTTPClientNginx, ConditionalRequestsWithETags) {
  HTTPRequest request;
  request.url = url("/catalogue.json");
  auto first = runAwaitable(HTTPClient::send(request));
  ASSERT_EQ(first.statusCode, 200);
  EXPECT_EQ(std::string(first.body.begin(), first.body.end()), R"({"models":["a","b"]})");
  auto etag = first.etag();
  ASSERT_TRUE(etag);

  request.ifNoneMatch = *etag;
  auto again = runAwaitable(HTTPClient::send(request));
  EXPECT_TRUE(again.notModified());
  EXPECT_TRUE(again.body.empty());
  EXPECT_EQ(again.etag(), etag);

  // A changed file answers in full with its new tag.
  std::ofstream((*dir_) / "catalogue.json") << R"({"models":["a","b","c"]})";
  // The request still carries the old tag, which no longer matches.
  auto changed = runAwaitable(HTTPClient::send(request));
  EXPECT_EQ(changed.statusCode, 200);
  // nginx builds the tag from the modification time and the length, so the longer file gets a new
  // one even within the same second.
  EXPECT_NE(changed.etag(), etag);
  EXPECT_EQ(std::string(changed.body.begin(), changed.body.end()), R"({"models":["a","b","c"]})");
}

}  // namespace
}  // namespace zarn
