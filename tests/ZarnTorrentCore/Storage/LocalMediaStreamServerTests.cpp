/*
 * Exercises an HTTP server that streams files over loopback, first through its static parsing
 * functions and then over real sockets. The fixture runs the server on two io_context threads,
 * feeds it from files on disk whose pieces can be held back, and talks to it with curl, a raw
 * socket client, ffprobe, ffmpeg and wrk. The server must be created before a test can build a
 * URL, because the session token comes from it, and started before the port is known. Tests about
 * time-outs inject a clock they move by hand, and let the server reach its wait before moving it,
 * since it runs on other threads.
 */
#include "ZarnTorrentCore/Storage/LocalMediaStreamServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "ZarnKit/Runtime/Asio.h"
#include "tests/ZarnTorrentCore/support/FileStreamDataSource.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using test::FileStreamDataSource;

// Forty lower-case hex digits. Tests below also send it in upper case, which is accepted, and with
// one digit missing, which names nothing.
const std::string kHash = "0123456789abcdef0123456789abcdef01234567";

// ---------------------------------------------------------------- pure parts

TEST(StreamByteRange, AnswersEachRangeOfAThousandByteFile) {
  struct Case {
    const char* value;
    std::optional<StreamByteRange> expected;
  };
  // Both ends are inclusive, so the last byte of 1000 is 999. An end past the file is clamped,
  // while a start at or past the size gives nothing. A suffix counts back from the end: -200
  // starts at 1000 - 200 = 800, and -5000 is held at 0. Of several ranges the first is taken, and
  // an empty element before it is skipped. A number may carry a plus sign but no trailing letters,
  // and one too large for 64 bits rejects the range, whereas 9223372036854775807 still fits and is
  // clamped.
  const Case cases[] = {
      {"bytes=0-", StreamByteRange{0, 999}},
      {"bytes=500-5000", StreamByteRange{500, 999}},
      {"bytes=1000-", std::nullopt},
      {"bytes=2000-3000", std::nullopt},
      {"bytes=100-50", std::nullopt},
      {"bytes=-200", StreamByteRange{800, 999}},
      {"bytes=-5000", StreamByteRange{0, 999}},
      {"bytes=-0", std::nullopt},
      {"bytes=-", std::nullopt},
      {"bytes=0-99,200-299", StreamByteRange{0, 99}},
      {"bytes=,0-1", StreamByteRange{0, 1}},
      {"BYTES=0-1", StreamByteRange{0, 1}},
      {"bytes= 0 - 1", StreamByteRange{0, 1}},
      {" \tbytes=0-1\r\n", StreamByteRange{0, 1}},
      {"BYTES = 0-1", std::nullopt},
      {"items=0-5", std::nullopt},
      {"bytes=", std::nullopt},
      {"bytes=5", std::nullopt},
      {"bytes=+5-+6", StreamByteRange{5, 6}},
      {"bytes=-5-6", std::nullopt},
      {"bytes=5--6", std::nullopt},
      {"bytes=0x1-2", std::nullopt},
      {"bytes=1-2x", std::nullopt},
      {"bytes=0-99999999999999999999", std::nullopt},
      {"bytes=0-9223372036854775807", StreamByteRange{0, 999}},
      {"bytes=-9223372036854775807", StreamByteRange{0, 999}},
      {"bytes=999-999", StreamByteRange{999, 999}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LocalMediaStreamServer::parseByteRange(c.value, 1000), c.expected) << c.value;
  }
  // An empty file has no byte to start from, so neither the open range nor a one-byte suffix has
  // an answer.
  EXPECT_EQ(LocalMediaStreamServer::parseByteRange("bytes=0-", 0), std::nullopt);
  EXPECT_EQ(LocalMediaStreamServer::parseByteRange("bytes=-1", 0), std::nullopt);
}

TEST(StreamMimeTypes, FollowTheLowerCasedExtension) {
  // The twelve known extensions are listed below; a type added to the server's table fails here
  // until this test covers it too.
  EXPECT_EQ(LocalMediaStreamServer::mediaMimeTypes().size(), 12u);
  // What counts is the text after the last dot of the last path component: archive.mkv.part ends
  // in "part", and dir.mp4/file has no extension although its folder has one. An unknown, empty or
  // absent extension falls back to application/octet-stream.
  const std::pair<const char*, const char*> cases[] = {
      {"a.mp4", "video/mp4"},         {"Film.MKV", "video/x-matroska"},
      {"x.m4v", "video/x-m4v"},       {"x.mov", "video/quicktime"},
      {"x.webm", "video/webm"},       {"x.avi", "video/x-msvideo"},
      {"x.ts", "video/mp2t"},         {"x.mp3", "audio/mpeg"},
      {"x.m4a", "audio/mp4"},         {"x.flac", "audio/flac"},
      {"x.ogg", "audio/ogg"},         {"x.Wav", "audio/wav"},
      {"notes.txt", "application/octet-stream"}, {"README", "application/octet-stream"},
      {"archive.mkv.part", "application/octet-stream"}, {"dir.mp4/file", "application/octet-stream"},
      {"season/ep1.mkv", "video/x-matroska"},  {"trailing.", "application/octet-stream"},
  };
  for (auto [name, type] : cases) EXPECT_EQ(LocalMediaStreamServer::mimeType(name), type) << name;
  EXPECT_TRUE(LocalMediaStreamServer::isStreamableMedia("SONG.WAV"));
  EXPECT_FALSE(LocalMediaStreamServer::isStreamableMedia("movie.srt"));
  EXPECT_FALSE(LocalMediaStreamServer::isStreamableMedia("movie"));
}

TEST(StreamRequestHeader, SortsRequestsByWhatTheyAskFor) {
  // The parser takes the expected token as an argument, so these cases need no running server and
  // can use a fixed token.
  const std::string token(32, 'a');
  using V = StreamRequest::Verdict;
  struct Case {
    std::string header;
    V verdict;
    std::string hash = {};
    std::int64_t index = 0;
    std::optional<std::string> range = std::nullopt;
    bool head = false;
  };
  const std::string path = "/stream/" + token + "/" + kHash;
  // The method is judged before the path, so a POST to an unknown path is methodNotAllowed and not
  // forbidden. The token must match exactly, case included, while the hash is lower-cased.
  // Repeated slashes count as one and the index may carry a plus sign, so "//+2//x/y" asks for
  // file 2. Nothing is percent-decoded before the index is read, so "0%31" is not a number. Of two
  // Range headers the first counts, and a space before the colon makes it a different header.
  const Case cases[] = {
      {"GET " + path + "/0/a.mp4 HTTP/1.1\r\nHost: x\r\n\r\n", V::serve, kHash, 0},
      {"head " + path + "/3 HTTP/1.0\r\n\r\n", V::serve, kHash, 3, std::nullopt, true},
      {"gEt  " + path + "//+2//x/y  \r\n\r\n", V::serve, kHash, 2},
      {"GET /stream/" + token + "/ABCDEF0123456789ABCDEF0123456789ABCDEF01/1 X\r\n\r\n", V::serve,
       "abcdef0123456789abcdef0123456789abcdef01", 1},
      {"GET " + path + "/0\r\nrAnGe:\t bytes=1-2 \t\r\n\r\n", V::serve, kHash, 0, "bytes=1-2"},
      {"GET " + path + "/0\r\nRange: bytes=1-2\r\nRange: bytes=3-4\r\n\r\n", V::serve, kHash, 0, "bytes=1-2"},
      {"GET " + path + "/0\r\nRange : bytes=1-2\r\n\r\n", V::serve, kHash, 0},
      {"GET " + path + "/0\r\nX-Range: bytes=1-2\r\n\r\n", V::serve, kHash, 0},
      // Only the request line is needed; the header may have been cut short.
      {"GET " + path + "/0", V::serve, kHash, 0},
      {"POST /nowhere HTTP/1.1\r\n\r\n", V::methodNotAllowed},
      {"OPTIONS * HTTP/1.1\r\n\r\n", V::methodNotAllowed},
      {"GET " + path + " HTTP/1.1\r\n\r\n", V::forbidden},
      {"GET /stream/" + std::string(32, 'b') + "/" + kHash + "/0 HTTP/1.1\r\n\r\n", V::forbidden},
      {"GET /stream/" + std::string(32, 'A') + "/" + kHash + "/0 HTTP/1.1\r\n\r\n", V::forbidden},
      {"GET /stream/" + token + "x/" + kHash + "/0 HTTP/1.1\r\n\r\n", V::forbidden},
      {"GET /Stream/" + token + "/" + kHash + "/0 HTTP/1.1\r\n\r\n", V::forbidden},
      {"GET http://127.0.0.1:80" + path + "/0/a.mp4 HTTP/1.1\r\n\r\n", V::forbidden},
      {"GET " + path + "/one/a.mp4 HTTP/1.1\r\n\r\n", V::forbidden},
      {"GET " + path + "/0%31/a.mp4 HTTP/1.1\r\n\r\n", V::forbidden},
      {"GET " + path + "/99999999999999999999/a.mp4 HTTP/1.1\r\n\r\n", V::forbidden},
      // Names of nothing that can exist never reach the data source.
      {"GET " + path + "/-1/a.mp4 HTTP/1.1\r\n\r\n", V::notFound, kHash, -1},
      {"GET /stream/" + token + "/..%2f..%2fetc/0 HTTP/1.1\r\n\r\n", V::notFound, "..%2f..%2fetc", 0},
      {"GET /stream/" + token + "/" + kHash.substr(1) + "/0 HTTP/1.1\r\n\r\n", V::notFound, kHash.substr(1), 0},
      {"GET\r\n\r\n", V::drop},
      {"", V::drop},
      {"\r\n\r\n", V::drop},
      {"GET " + path + "/0 \xff\xfe\r\n\r\n", V::drop},
      {"GET " + path + "/0 \xc0\xaf\r\n\r\n", V::drop},  // overlong "/"
      {"GET " + path + "/0 \xed\xa0\x80\r\n\r\n", V::drop},  // surrogate
  };
  for (const auto& c : cases) {
    auto request = LocalMediaStreamServer::parseRequestHeader(asBytes(c.header), token);
    EXPECT_EQ(request.verdict, c.verdict) << c.header;
    // The other verdicts carry no file, so their hash, index and range are left unchecked.
    if (c.verdict != V::serve && c.verdict != V::notFound) continue;
    EXPECT_EQ(request.infoHashHex, c.hash) << c.header;
    EXPECT_EQ(request.fileIndex, c.index) << c.header;
    EXPECT_EQ(request.range, c.range) << c.header;
    EXPECT_EQ(request.isHead, c.head) << c.header;
  }
}

// ---------------------------------------------------------------- served over loopback

Bytes patternBytes(std::size_t n, unsigned seed = 0) {
  Bytes out(n);
  // Without i / 251 the pattern would repeat every 256 bytes and could hide data sent from the
  // wrong offset. With seed 0, byte 0 is 0, but byte 256 is (1792 + 0 + 1) % 256 = 1. Different
  // seeds give the files of one test different contents.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((i * 7 + seed + i / 251) % 256);
  return out;
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
  // Opening truncates, so empty bytes leave an empty file. The stream is closed on return, which
  // makes the file complete before a test serves it.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as empty instead of failing, so a response for which curl
  // left no body file compares as an empty body.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string readText(const std::filesystem::path& path) {
  auto bytes = readFile(path);
  return std::string(asChars(bytes));
}

std::size_t openDescriptors() {
  // The listing itself holds a descriptor open and counts it. That adds the same amount to each
  // call, so two results can be compared with each other but are not exact totals.
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{}));
}

// A raw client for what curl will not send: writes `request`, optionally ends its
// side, and returns everything the server sent before it closed.
struct RawClient {
  // A small `receiveBuffer` makes a client that stops reading stall the server's writes
  // soon, without megabytes queued in the kernel.
  explicit RawClient(std::uint16_t port, int receiveBuffer = 0) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before connecting, because TCP settles its window scaling during the handshake and a
    // later change would not bound the window as reliably.
    if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    // A refused connection leaves `connected` false and the object usable, which one test relies
    // on to show that a port is closed. Success only means that the kernel completed the
    // handshake; the server may not have accepted the connection yet.
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  // The client owns its descriptor, and a copy would close it a second time, so lists of clients
  // hold them by unique_ptr.
  ~RawClient() {
    if (fd >= 0) ::close(fd);
  }
  void send(std::string_view data) const {
    while (!data.empty()) {
      // A call may take only part of the data, hence the loop. MSG_NOSIGNAL turns writing to a
      // connection the server has closed into an error; otherwise SIGPIPE would end the test
      // process. The error is dropped, since tests judge by what they read back.
      auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Closes one direction only: the server sees the end of the request, and its answer can still be
  // read.
  void endWriting() const { ::shutdown(fd, SHUT_WR); }
  // Bytes the server sent that the client has not read.
  [[nodiscard]] int unread() const {
    // Asking for the count consumes nothing, so a stalled client stays stalled. If the call fails,
    // the result stays 0.
    int n = 0;
    ::ioctl(fd, FIONREAD, &n);
    return n;
  }
  // True when the server closed (or sent something) within `wait`.
  [[nodiscard]] bool readable(std::chrono::milliseconds wait) const {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
  }
  // Everything until the server closes; nullopt if it did not close in time.
  [[nodiscard]] std::optional<std::string> readToEnd(std::chrono::milliseconds wait = 10s) const {
    std::string out;
    // One deadline spans all the reads, so a server that keeps sending a few bytes at a time
    // cannot stretch the wait.
    auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !readable(left)) return std::nullopt;
      char buffer[65536];
      auto n = ::recv(fd, buffer, sizeof buffer, 0);
      // Zero is an orderly close and a negative value an error such as a reset, which can happen
      // when a server closes with request bytes still unread. Both end the answer, and what came
      // before is kept.
      if (n <= 0) return out;
      out.append(buffer, static_cast<std::size_t>(n));
    }
  }
  int fd = -1;
  bool connected = false;
};

// The exit code and the HTTP status are separate results. Without its fail option curl exits with
// 0 for a 403 or a 416 too, and reports an error when the transfer itself breaks.
struct CurlResponse {
  int exitCode = -1;
  std::string head;  // status line and headers as received
  Bytes body;
  // A head without a line end comes back whole, so an empty head gives an empty status line.
  [[nodiscard]] std::string statusLine() const { return head.substr(0, head.find("\r\n")); }
};

// Each test starts with three files under one hash: 0 is an mp4 of 1000 bytes, 1 is empty and 2 is
// a flac of 300 bytes. The first file a test adds is therefore number 3. The server is left to the
// test, which chooses its clock and limits.
class StreamServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two threads let server work run in parallel with other server work as well as with the test.
    // The work guard exists before they start, so run() does not return for lack of work.
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    source_ = std::make_shared<FileStreamDataSource>(kPieceLength);
    movie_ = patternBytes(1000);
    writeFile(dir_ / "movie.mp4", movie_);
    writeFile(dir_ / "empty.mkv", {});
    writeFile(dir_ / "song.flac", patternBytes(300, 5));
    source_->addFile(kHash, dir_ / "movie.mp4", "movie.mp4");
    source_->addFile(kHash, dir_ / "empty.mkv", "empty.mkv");
    source_->addFile(kHash, dir_ / "song.flac", "song.flac");
  }

  void TearDown() override {
    if (server_) {
      // stop() is itself a coroutine on the io_context, so it has to finish while the threads
      // still run. The wait afterwards is bounded at 300 * 10 ms = 3 s, so a stuck connection
      // delays the teardown without hanging it.
      sync(server_->stop());
      // Connections still reading may be holding work from the blocking pool.
      for (int i = 0; i < 300 && server_->activeConnections() > 0; ++i) std::this_thread::sleep_for(10ms);
    }
    server_.reset();
    work_.reset();
    // The context is stopped before the joins so that both run() calls return. The joins cannot be
    // skipped, as destroying a joinable std::thread terminates the process.
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  template <typename T>
  T sync(Task<T> task) {
    // Blocks the calling thread until the coroutine ends, and rethrows what it threw. Call it from
    // the test thread only: on an io thread it would hold up one of the two threads the task may
    // need.
    return asio::co_spawn(io_, std::move(task), asio::use_future).get();
  }

  void startServer(std::shared_ptr<Clock> clock = systemClock(), StreamServerLimits limits = {}) {
    server_ = std::make_unique<LocalMediaStreamServer>(io_.get_executor(), std::move(clock), limits);
    port_ = sync(server_->start(source_));
    // Port 0 means the server is not listening. The assertion returns from this helper and not
    // from the test, which goes on with the failure recorded.
    ASSERT_NE(port_, 0);
  }

  // File 3: 64 MiB that no client in these tests reads to the end (sparse on disk).
  void addLongFile() {
    writeFile(dir_ / "long.mkv", {});
    // 64 << 20 is 67108864 bytes, far more than the socket buffers take in, so the server's write
    // has to stall when the client stops reading.
    std::filesystem::resize_file(dir_ / "long.mkv", 64 << 20);
    source_->addFile(kHash, dir_ / "long.mkv", "long.mkv");
  }

  // Everything after the token is passed on as given, which lets tests ask for malformed hashes
  // and indices.
  [[nodiscard]] std::string url(std::string_view rest) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/stream/" + server_->sessionToken() + "/" + std::string(rest);
  }
  [[nodiscard]] std::string url(std::int64_t index = 0, const std::string& hash = kHash) const {
    // The name "file" has no extension, yet responses carry types such as video/mp4: the type
    // follows the name registered with the data source, not the one in the URL.
    return url(hash + "/" + std::to_string(index) + "/file");
  }
  [[nodiscard]] std::string requestLine(std::string_view method, std::int64_t index = 0) const {
    // Ends with a single line break, so callers add their headers and the blank line. Leaving the
    // blank line out makes a header that is still unfinished.
    return std::string(method) + " /stream/" + server_->sessionToken() + "/" + kHash + "/" + std::to_string(index) +
           "/file HTTP/1.1\r\n";
  }

  CurlResponse curl(const std::string& target, std::vector<std::string> extra = {}) {
    // A new number for each call keeps the output of one run from being read as that of another.
    // The counter has no lock, so calls must not overlap; the test that runs curl in the
    // background makes no other call until it has ended.
    static int counter = 0;
    auto headPath = dir_ / ("head" + std::to_string(counter));
    auto bodyPath = dir_ / ("body" + std::to_string(counter++));
    // curl's own limit of 60 s lies below the 90 s given to the process, so a hanging transfer
    // ends with a curl error code first. Extra arguments come later and win, as when a test passes
    // a shorter --max-time.
    std::vector<std::string> argv = {"curl", "-sS", "--max-time", "60", "-D", headPath, "-o", bodyPath};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(target);
    auto run = test::runProgram(argv, 90s);
    return CurlResponse{run.exitCode, readText(headPath), readFile(bodyPath)};
  }

  static constexpr std::int64_t kPieceLength = 256 * 1024;
  asio::io_context io_;
  // Wrapped in an optional so that TearDown can release the guard before the fixture is destroyed.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io_.get_executor()};
  std::vector<std::thread> threads_;
  test::TempDir dir_;
  std::shared_ptr<FileStreamDataSource> source_;
  std::unique_ptr<LocalMediaStreamServer> server_;
  std::uint16_t port_ = 0;
  Bytes movie_;
};

std::string okHead(const std::string& status, const std::string& type, std::int64_t length,
                   const std::optional<std::string>& contentRange = std::nullopt) {
  // Tests compare the head byte for byte, so the order of the fields is part of what is checked.
  // Content-Range sits between the length and Connection, and is left out of a whole-file answer.
  std::string head = "HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nAccept-Ranges: bytes\r\nContent-Length: " +
                     std::to_string(length) + "\r\n";
  if (contentRange) head += "Content-Range: bytes " + *contentRange + "\r\n";
  return head + "Connection: close\r\n\r\n";
}

TEST_F(StreamServerTest, CurlSeesEachRangeRowOfAThousandByteFile) {
  startServer();
  struct Row {
    std::optional<std::string> range;
    std::string status;
    std::optional<std::string> contentRange;
    // The expected length is last - first + 1, so 450 to 549 makes 100 bytes. Rows with status 416
    // keep the defaults, because the loop moves on before using them.
    std::int64_t first = 0, last = -1;  // body bytes, inclusive
  };
  const std::string unsatisfiable = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */1000\r\nConnection: close\r\n\r\n";
  // A Range header that cannot be read, such as "items=0-5", gets a 416 like one that lies outside
  // the file; it is not ignored in favour of the whole file.
  const Row rows[] = {
      {std::nullopt, "200 OK", std::nullopt, 0, 999},
      {"bytes=0-", "206 Partial Content", "0-999/1000", 0, 999},
      {"bytes=500-5000", "206 Partial Content", "500-999/1000", 500, 999},
      {"bytes=450-549", "206 Partial Content", "450-549/1000", 450, 549},
      {"bytes=1000-", "416", {}},
      {"bytes=2000-3000", "416", {}},
      {"bytes=100-50", "416", {}},
      {"bytes=-200", "206 Partial Content", "800-999/1000", 800, 999},
      {"bytes=-5000", "206 Partial Content", "0-999/1000", 0, 999},
      {"bytes=-0", "416", {}},
      {"bytes=-", "416", {}},
      {"bytes=0-99,200-299", "206 Partial Content", "0-99/1000", 0, 99},
      {"BYTES=0-1", "206 Partial Content", "0-1/1000", 0, 1},
      {"bytes= 0 - 1", "206 Partial Content", "0-1/1000", 0, 1},
      {"BYTES = 0-1", "416", {}},
      {"items=0-5", "416", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.range.value_or("(no Range)"));
    std::vector<std::string> extra;
    // Passed as a raw header so that unusual spellings reach the server unchanged.
    if (row.range) extra = {"-H", "Range: " + *row.range};
    auto response = curl(url(0), extra);
    EXPECT_EQ(response.exitCode, 0);
    // "416" is a marker and not a full status line: such rows share one head, which carries the
    // file's size but no type or length.
    if (row.status == "416") {
      EXPECT_EQ(response.head, unsatisfiable);
      EXPECT_TRUE(response.body.empty());
      continue;
    }
    EXPECT_EQ(response.head, okHead(row.status, "video/mp4", row.last - row.first + 1, row.contentRange));
    EXPECT_EQ(response.body, Bytes(movie_.begin() + row.first, movie_.begin() + row.last + 1));
  }
}

TEST_F(StreamServerTest, HeadAnswersLikeGetWithoutABody) {
  startServer();
  auto whole = curl(url(0), {"-I"});
  EXPECT_EQ(whole.exitCode, 0);
  EXPECT_EQ(whole.head, okHead("200 OK", "video/mp4", 1000));
  auto part = curl(url(0), {"-I", "-H", "Range: bytes=-200"});
  EXPECT_EQ(part.head, okHead("206 Partial Content", "video/mp4", 200, "800-999/1000"));
  // Nothing follows the header on the wire.
  RawClient client(port_);
  // curl expects no body after HEAD, so the raw client is what shows every byte up to the close.
  client.send(requestLine("HEAD") + "Range: bytes=-200\r\n\r\n");
  EXPECT_EQ(client.readToEnd(), okHead("206 Partial Content", "video/mp4", 200, "800-999/1000"));
  // HEAD must not read the file at all.
  EXPECT_TRUE(source_->reads().empty());
}

TEST_F(StreamServerTest, RefusesWhatItCannotServe) {
  startServer();
  const std::string forbidden = "HTTP/1.1 403 Forbidden\r\nConnection: close\r\n\r\n";
  const std::string notFound = "HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n";
  const std::string notAllowed = "HTTP/1.1 405 Method Not Allowed\r\nConnection: close\r\n\r\n";
  const auto base = "http://127.0.0.1:" + std::to_string(port_);
  std::string upperToken = server_->sessionToken();
  for (auto& c : upperToken) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string target;
    std::vector<std::string> extra;
    std::string head;
  };
  // Without the right token, or with an index that is absent or not a number, the answer is 403. A
  // 404 needs a well-formed request with the right token that names no file: index 3 is one past
  // the last of the three, and -1 parses as a number but matches none. A wrong method gives 405
  // even when the token is wrong as well.
  const Case cases[] = {
      {base + "/stream/" + std::string(32, '0') + "/" + kHash + "/0/movie.mp4", {}, forbidden},
      {base + "/stream/" + upperToken + "/" + kHash + "/0/movie.mp4", {}, forbidden},
      {base + "/stream/" + server_->sessionToken() + "/" + kHash, {}, forbidden},
      {base + "/" + kHash + "/0/movie.mp4", {}, forbidden},
      {url(kHash + "/zero/movie.mp4"), {}, forbidden},
      {url(3), {}, notFound},
      {url(-1), {}, notFound},
      {url(0, std::string(40, 'f')), {}, notFound},
      {url("not-a-hash/0/movie.mp4"), {}, notFound},
      {url(0), {"-X", "POST"}, notAllowed},
      {base + "/stream/wrong/" + kHash + "/0/x", {"-X", "POST"}, notAllowed},
      {url(0), {"-X", "DELETE"}, notAllowed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto response = curl(c.target, c.extra);
    EXPECT_EQ(response.exitCode, 0);
    EXPECT_EQ(response.head, c.head);
    EXPECT_TRUE(response.body.empty());
  }
}

TEST_F(StreamServerTest, ServesEmptyFilesAndOtherIndices) {
  startServer();
  auto empty = curl(url(1));
  EXPECT_EQ(empty.head, okHead("200 OK", "video/x-matroska", 0));
  EXPECT_TRUE(empty.body.empty());
  // The same file that is a 200 of length 0 without a range is a 416 with one, because "bytes=0-"
  // needs at least one byte to exist.
  auto emptyRange = curl(url(1), {"-H", "Range: bytes=0-"});
  EXPECT_EQ(emptyRange.head,
            "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */0\r\nConnection: close\r\n\r\n");

  auto upperHash = kHash;
  for (auto& c : upperHash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The upper-case hash and the plus sign must find the same file through the real lookup, not
  // just pass the parser.
  auto song = curl(url(upperHash + "/+2/song.flac"));
  EXPECT_EQ(song.head, okHead("200 OK", "audio/flac", 300));
  EXPECT_EQ(song.body, patternBytes(300, 5));
}

TEST_F(StreamServerTest, ReadsRequestsTheWayTheyArrive) {
  startServer();
  const std::string whole = okHead("200 OK", "video/mp4", 1000) + std::string(asChars(movie_));
  const std::string firstTwo = okHead("206 Partial Content", "video/mp4", 2, "0-1/1000") + std::string(asChars(movie_).substr(0, 2));
  // The 17000 letters alone exceed 16 * 1024 = 16384 bytes, so a header placed after this one lies
  // beyond what the server looks at, and one placed before it is still seen.
  const std::string pad = "X-Pad: " + std::string(17000, 'a') + "\r\n";
  struct Case {
    const char* what;
    std::string request;
    bool endWriting;
    std::string expected;
  };
  // An empty expected answer means that the server closes without sending a byte, not even an
  // error status.
  const Case cases[] = {
      {"lower-case method", requestLine("get") + "\r\n", false, whole},
      {"range beyond the 16 KiB cut is not seen", requestLine("GET") + pad + "Range: bytes=0-1\r\n\r\n", false, whole},
      {"range before the cut counts", requestLine("GET") + "Range: bytes=0-1\r\n" + pad + "\r\n", false, firstTwo},
      {"header without its blank line, client done sending", requestLine("GET") + "Range: bytes=0-1", true, firstTwo},
      {"name with a space before the colon", requestLine("GET") + "Range : bytes=0-1\r\n\r\n", false, whole},
      {"one word", "GET\r\n\r\n", false, ""},
      {"not UTF-8", requestLine("GET") + "X: \xff\r\n\r\n", false, ""},
      {"nothing at all", "", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient client(port_);
    ASSERT_TRUE(client.connected);
    client.send(c.request);
    // Without this the server would go on waiting for the blank line and would answer only at its
    // header time-out.
    if (c.endWriting) client.endWriting();
    auto got = client.readToEnd();
    // Separates a server that did not close in time, which gives nullopt, from one that closed
    // without answering, which gives an empty string and is right for some rows.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.expected);
  }
}

// A hand-driven clock that also counts the sleeps begun on it: a server that has
// taken a chunk of a request in starts a new sleep for the rest of its time, which
// is how a test knows the chunk was read before it moves time on.
class CountingClock final : public Clock {
 public:
  [[nodiscard]] MonoTime now() const override { return inner_.now(); }
  [[nodiscard]] WallTime wallNow() const override { return inner_.wallNow(); }
  Task<void> sleepUntil(MonoTime deadline) override {
    // Counted before the inner clock registers the sleeper, so the count can rise a moment early.
    // Server threads write it while the test reads it, hence the atomic.
    ++started_;
    co_await inner_.sleepUntil(deadline);
  }
  void advance(Duration d) { inner_.advance(d); }
  [[nodiscard]] std::size_t sleeperCount() const { return inner_.sleeperCount(); }
  [[nodiscard]] std::size_t sleepsStarted() const { return started_.load(); }
  // Polls (up to 10 s) until `started` sleeps have begun and one sleeper waits.
  bool waitForSleep(std::size_t started) const {
    for (int i = 0; i < 1000; ++i) {
      // Both conditions are needed: the count shows that a new sleep began, and the sleeper shows
      // that it is registered, so moving the clock will reach it. Exactly one sleeper is expected,
      // so this suits tests with a single waiting client.
      if (sleepsStarted() >= started && sleeperCount() == 1) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

 private:
  ManualClock inner_;
  std::atomic<std::size_t> started_{0};
};

TEST_F(StreamServerTest, ClosesAnIdleClientAfterTenSeconds) {
  auto clock = std::make_shared<CountingClock>();
  startServer(clock);
  RawClient idle(port_);
  ASSERT_TRUE(idle.connected);
  // If the clock moved before the server began its sleep, the deadline would be worked out from
  // the later time, and ten seconds in total would not reach it.
  for (int i = 0; i < 500 && clock->sleeperCount() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(clock->sleeperCount(), 1u);
  // Nine seconds and then one more bracket the limit: the client must still be connected at 9 s
  // and closed, without an answer, at 10 s.
  clock->advance(9s);
  EXPECT_FALSE(idle.readable(200ms));
  clock->advance(1s);
  EXPECT_EQ(idle.readToEnd(5s), std::optional<std::string>(""));

  // The ten seconds cover the whole header: what came in time is served.
  const auto before = clock->sleepsStarted();
  RawClient slow(port_);
  ASSERT_TRUE(clock->waitForSleep(before + 1)) << "the server waits for the header";
  slow.send(requestLine("GET") + "Range: bytes=0-1\r\n");
  // The first read ends with these bytes; the wait for the rest is the next sleep.
  ASSERT_TRUE(clock->waitForSleep(before + 2)) << "the server took the bytes in";
  // The blank line never comes. At the time-out the server takes the header as it stands, and the
  // Range line in it still applies.
  clock->advance(10s);
  auto got = slow.readToEnd(5s);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->substr(0, got->find("\r\n")), "HTTP/1.1 206 Partial Content");
}

TEST_F(StreamServerTest, AtTheCapTheOldestClientStillWaitingForItsHeaderMakesRoom) {
  auto clock = std::make_shared<ManualClock>();
  startServer(clock, StreamServerLimits{.headerTimeout = 10s, .maxConnections = 2});
  RawClient first(port_);
  RawClient second(port_);
  // Both clients must be inside the server before the third connects, or there would be a free
  // place and nobody would have to leave.
  for (int i = 0; i < 500 && server_->activeConnections() < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(server_->activeConnections(), 2u);

  RawClient third(port_);
  third.send(requestLine("GET") + "Range: bytes=0-1\r\n\r\n");
  auto got = third.readToEnd(5s);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->substr(0, got->find("\r\n")), "HTTP/1.1 206 Partial Content");
  EXPECT_EQ(first.readToEnd(5s), std::optional<std::string>("")) << "the oldest idle client makes room";
  // One newcomer costs one connection, so the younger idle client stays.
  EXPECT_FALSE(second.readable(100ms));

  // Clients being served, here waiting for a missing piece, are never displaced.
  source_->holdBack(kHash, 0, {0});
  // `second` is still connected without a header, so it is the one to make room if a place is
  // needed. After that both places belong to clients being served.
  RawClient waitingA(port_);
  waitingA.send(requestLine("GET") + "\r\n");
  RawClient waitingB(port_);
  waitingB.send(requestLine("GET") + "\r\n");
  // A reader waiting in the data source proves that its request header was read. Without this
  // check one of the two could still be idle and be displaced by the next client.
  for (int i = 0; i < 500 && source_->waitingReaders() < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(source_->waitingReaders(), 2u);
  RawClient refused(port_);
  refused.send(requestLine("GET") + "\r\n");
  // With nobody left to displace, it is the newcomer that is closed, without a status line.
  EXPECT_EQ(refused.readToEnd(5s), std::optional<std::string>(""));
  source_->releaseAll(kHash, 0);
  for (auto* client : {&waitingA, &waitingB}) {
    auto body = client->readToEnd(10s);
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(body->substr(0, body->find("\r\n")), "HTTP/1.1 200 OK");
  }
}

// Clients that ask for a large file and never read hold their connections in a
// write. At the cap the oldest stalled one gives way, so a player is always served.
TEST_F(StreamServerTest, ClientsThatNeverReadGiveWayToAPlayer) {
  addLongFile();
  auto clock = std::make_shared<ManualClock>();
  // The server's own defaults, so the loops and checks below follow them if they change.
  const StreamServerLimits limits;
  startServer(clock, limits);
  std::vector<std::unique_ptr<RawClient>> stalled;
  for (std::size_t i = 0; i < limits.maxConnections; ++i) {
    stalled.push_back(std::make_unique<RawClient>(port_, 4096));
    stalled.back()->send(requestLine("GET", 3) + "\r\n");
  }
  for (auto& client : stalled) {
    // A single unread byte shows that this connection is past waiting for its header, so it can no
    // longer be displaced as an idle one.
    for (int i = 0; i < 1000 && client->unread() == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GT(client->unread(), 0) << "the response began";
  }
  ASSERT_EQ(server_->activeConnections(), limits.maxConnections);

  // Only the injected clock decides when a write counts as stalled; each round moves
  // it on, well short of the write time-out that would close them all anyway. A write
  // still taking bytes when the clock moves counts from then, so each round first gives
  // the writes longer to fill the clients' buffers.
  std::optional<std::string> played;
  int rounds = 0;
  auto settle = 50ms;
  while (!played && rounds < 8) {
    ++rounds;
    std::this_thread::sleep_for(settle);
    // The pauses are 50, 100, 200 ms and so on, at most 50 * 255 = 12750 ms over eight rounds. A
    // loaded machine thus gets more time without slowing the usual run.
    settle *= 2;
    clock->advance(limits.stalledWriteAfter);
    RawClient player(port_);
    player.send(requestLine("GET") + "Range: bytes=10-19\r\n\r\n");
    auto got = player.readToEnd(10s);
    // An empty answer means that the player was refused because no write counted as stalled yet,
    // so another round is tried.
    if (got && !got->empty()) played = got;
  }
  // Guards the premise of the test: had the clock passed the write time-out in total, the stalled
  // clients would have been closed for that reason and the player served without displacing one.
  ASSERT_LT(rounds * limits.stalledWriteAfter, limits.writeTimeout);
  ASSERT_TRUE(played.has_value()) << "the player was refused in every round";
  EXPECT_EQ(played->substr(0, played->find("\r\n")), "HTTP/1.1 206 Partial Content");
  // Bytes 10 to 19 inclusive are ten bytes, so the last ten of the answer are the whole body.
  EXPECT_EQ(played->substr(played->size() - 10), std::string(asChars(movie_).substr(10, 10)));
  // A client that gave way is counted until its cancelled write has wound down.
  for (int i = 0; i < 1000 && server_->activeConnections() > limits.maxConnections; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_LE(server_->activeConnections(), limits.maxConnections);
}

// A paused player stops reading; its write ends at the time-out instead of holding
// the connection for good.
TEST_F(StreamServerTest, AWriteTheClientTakesNothingOfEndsAtTheTimeOut) {
  addLongFile();
  auto clock = std::make_shared<ManualClock>();
  const StreamServerLimits limits;
  startServer(clock, limits);
  RawClient paused(port_, 4096);
  paused.send(requestLine("GET", 3) + "\r\n");
  for (int i = 0; i < 1000 && paused.unread() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GT(paused.unread(), 0);
  // A write still moving when the clock jumps starts a fresh time-out, hence the rounds.
  for (int i = 0; i < 10 && server_->activeConnections() > 0; ++i) {
    // Real time lets the write fill the buffers and come to rest before the clock jumps by a full
    // time-out.
    std::this_thread::sleep_for(100ms);
    clock->advance(limits.writeTimeout);
    for (int j = 0; j < 100 && server_->activeConnections() > 0; ++j) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(server_->activeConnections(), 0u);
  auto got = paused.readToEnd(20s);
  ASSERT_TRUE(got.has_value()) << "closed after what was sent";
  // The client drains what was already queued and then sees the close. Fewer bytes than the file
  // holds shows that the body was cut off, not completed.
  EXPECT_LT(got->size(), std::size_t{64 << 20});
}

// Slowloris: hundreds of connections trickling a header that never ends. Each newcomer
// displaces the oldest of them, and real requests, whose header comes at once, are served.
// The attack's rounds and the requests take turns: a newcomer is displaced once 64 more
// arrive before its header is read, so a round of reconnects landing while a request
// waits would make the outcome a matter of scheduling on a loaded machine.
TEST_F(StreamServerTest, TricklingHeadersDoNotStarveRealRequests) {
  startServer();
  std::atomic<bool> attacking{true};
  std::atomic<int> trickling{0};
  std::atomic<std::size_t> sent{0};  // rounds of the attack
  // The attacker holds this for a whole round and the test for a whole request. Both release it
  // before they sleep or wait for the other, otherwise the other side could not take its turn.
  std::mutex turn;
  std::thread attacker([&] {
    std::vector<std::unique_ptr<RawClient>> clients;
    const std::string line = requestLine("GET");
    while (attacking) {
      {
        std::lock_guard attackTurn(turn);
        while (clients.size() < 200) clients.push_back(std::make_unique<RawClient>(port_));
        for (auto& client : clients) {
          char probe;
          // Closed by the server: come back on a new connection, as the attack does.
          const auto n = ::recv(client->fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
          if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) client = std::make_unique<RawClient>(port_);
          // Each round sends the next character of the request line and starts again after the
          // last. The line has one line break at its end, so the blank line that would finish a
          // header is not formed.
          client->send(std::string_view(line).substr(sent % line.size(), 1));
        }
        trickling = static_cast<int>(clients.size());
        ++sent;
      }
      std::this_thread::sleep_for(250ms);
    }
  });
  for (int i = 0; i < 6000 && trickling < 200; ++i) std::this_thread::sleep_for(10ms);
  if (trickling < 200) {
    // The thread has to be ended first, because FAIL returns from the test and destroying a
    // joinable thread terminates the process.
    attacking = false;
    attacker.join();
    FAIL() << "the attack never got going";
  }

  // Requests as a player sends them, and a few from curl.
  constexpr int kRequests = 47;
  const Bytes expected(movie_.begin(), movie_.begin() + 100);
  int served = 0;
  for (int i = 0; i < kRequests; ++i) {
    // Every few requests the attack first reconnects what was closed and trickles on.
    if (i % 5 == 0) {
      // Waits outside the lock, as the attacker needs the lock to finish the round being waited
      // for. With 47 requests this happens ten times, at 0, 5 and so on up to 45.
      const auto round = sent.load();
      for (int wait = 0; wait < 3000 && sent == round; ++wait) std::this_thread::sleep_for(10ms);
    }
    std::lock_guard requestTurn(turn);
    // Five of the 47 requests go through curl, at 0, 10, 20, 30 and 40, and the other 42 through
    // the raw client.
    if (i % 10 == 0) {
      auto response = curl(url(0), {"--max-time", "20", "-H", "Range: bytes=0-99"});
      served += response.statusLine() == "HTTP/1.1 206 Partial Content" && response.body == expected;
      continue;
    }
    RawClient player(port_);
    player.send(requestLine("GET") + "Range: bytes=0-99\r\n\r\n");
    auto got = player.readToEnd(20s);
    served += got && got->starts_with("HTTP/1.1 206 Partial Content") && got->ends_with(asChars(expected));
  }
  attacking = false;
  attacker.join();
  EXPECT_EQ(trickling.load(), 200);
  EXPECT_EQ(served, kRequests);
}

TEST_F(StreamServerTest, DropsClientsOnceTheDataSourceIsGone) {
  startServer();
  // The fixture held the owning pointer and the server does not keep the source alive, so a
  // request that would otherwise be served is closed without an answer.
  source_.reset();
  RawClient client(port_);
  client.send(requestLine("GET") + "\r\n");
  EXPECT_EQ(client.readToEnd(5s), std::optional<std::string>(""));
}

TEST_F(StreamServerTest, BuildsURLsOnlyWhileListening) {
  server_ = std::make_unique<LocalMediaStreamServer>(io_.get_executor());
  const auto token = server_->sessionToken();
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The token belongs to the server object, so a URL made for one server does not open another.
  EXPECT_NE(token, LocalMediaStreamServer(io_.get_executor()).sessionToken());
  EXPECT_EQ(sync(server_->streamURL(kHash, 0, "a.mp4")), std::nullopt);

  port_ = sync(server_->start(source_));
  // Starting again while listening returns the same port instead of moving to a new one, so URLs
  // already handed out stay valid.
  EXPECT_EQ(sync(server_->start(source_)), port_);
  const auto prefix = "http://127.0.0.1:" + std::to_string(port_) + "/stream/" + token + "/" + kHash;
  // The name is percent-encoded byte by byte from its UTF-8 form: a space becomes %20, Ş is the
  // two bytes C5 9E and ı the two bytes C4 B1, while parentheses stay as they are. A name that is
  // not UTF-8 is replaced by media.mp4, which does no harm because the index selects the file. A
  // hash with a space in it gives no URL at all.
  EXPECT_EQ(sync(server_->streamURL(kHash, 0, "My Movie (2024).mp4")), prefix + "/0/My%20Movie%20(2024).mp4");
  EXPECT_EQ(sync(server_->streamURL(kHash, 2, "Şarkı.flac")), prefix + "/2/%C5%9Eark%C4%B1.flac");
  EXPECT_EQ(sync(server_->streamURL(kHash, 1, "bad\xff.mkv")), prefix + "/1/media.mp4");
  EXPECT_EQ(sync(server_->streamURL("has space", 1, "a.mkv")), std::nullopt);

  // A URL handed out works as it stands.
  auto served = curl(*sync(server_->streamURL(kHash, 2, "song.flac")));
  EXPECT_EQ(served.body, patternBytes(300, 5));

  const auto oldPort = port_;
  sync(server_->stop());
  EXPECT_EQ(sync(server_->streamURL(kHash, 0, "a.mp4")), std::nullopt);
  EXPECT_FALSE(RawClient(oldPort).connected);

  port_ = sync(server_->start(source_));
  EXPECT_NE(port_, 0);
  // The token survives stop() and start(), while the port is assigned anew and has to be asked for
  // again.
  EXPECT_EQ(server_->sessionToken(), token);
  EXPECT_EQ(curl(url(2)).body, patternBytes(300, 5));
}

TEST_F(StreamServerTest, WaitsForMissingPiecesAndSendsHalfMegabyteChunks) {
  const auto big = patternBytes(3 * 1024 * 1024 + 12345, 9);
  writeFile(dir_ / "big.mkv", big);
  source_->addFile(kHash, dir_ / "big.mkv", "big.mkv");
  // With pieces of 256 KiB, each 512 KiB chunk spans two. Piece 5 lies in bytes 1048576 to
  // 1572863, piece 6 in the chunk after that and piece 9 in the next one, so the body meets a gap
  // in three different chunks.
  source_->holdBack(kHash, 3, {5, 6, 9});
  startServer();

  auto pending = std::async(std::launch::async, [&] { return curl(url(3)); });
  for (int i = 0; i < 1000 && source_->waitingReaders() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(source_->waitingReaders(), 1u);
  EXPECT_EQ(pending.wait_for(100ms), std::future_status::timeout);
  // Released in file order, because the server reads one chunk at a time and does not get to piece
  // 6 before piece 5 has arrived.
  for (std::int64_t piece : {5, 6, 9}) {
    for (int i = 0; i < 1000 && source_->waitingReaders() == 0; ++i) std::this_thread::sleep_for(10ms);
    source_->release(kHash, 3, piece);
  }
  auto response = pending.get();
  EXPECT_EQ(response.exitCode, 0);
  EXPECT_EQ(response.head, okHead("200 OK", "video/x-matroska", static_cast<std::int64_t>(big.size())));
  EXPECT_EQ(response.body, big);

  // One chunk at a time, never more than 512 KiB, each asking from where the last ended.
  auto reads = source_->reads();
  ASSERT_FALSE(reads.empty());
  EXPECT_EQ(reads.front().offset, 0);
  EXPECT_EQ(reads.front().length, 512 * 1024);
  for (const auto& r : reads) EXPECT_LE(r.length, 512 * 1024);
  // The file has 3158073 bytes. If each chunk is full, that is six reads of 524288 bytes and a
  // last one of 12345, which must stop exactly at the end.
  EXPECT_EQ(reads.back().offset + reads.back().length, static_cast<std::int64_t>(big.size()));
}

TEST_F(StreamServerTest, EndsTheBodyEarlyWhenAReadFails) {
  const auto big = patternBytes(1024 * 1024, 3);
  writeFile(dir_ / "big.mp4", big);
  source_->addFile(kHash, dir_ / "big.mp4", "big.mp4");
  // Failure begins exactly where the first chunk ends, so that chunk arrives whole and the second
  // read is the one that fails.
  source_->failReadsFrom(512 * 1024);
  startServer();
  // The header has promised 1048576 bytes by the time the read fails, and the status can no longer
  // change. Closing the connection early is how the client learns of it.
  auto response = curl(url(3));
  EXPECT_EQ(response.exitCode, 18);  // curl: transfer closed with data outstanding
  EXPECT_EQ(response.head, okHead("200 OK", "video/mp4", 1024 * 1024));
  EXPECT_EQ(response.body, Bytes(big.begin(), big.begin() + 512 * 1024));
}

// Real players: ffprobe finds the index at the end of an mp4 and ffmpeg seeks into
// it, while pieces are still missing and arrive later.
TEST_F(StreamServerTest, FfmpegProbesAndSeeksWhilePiecesArrive) {
  const auto media = dir_ / "clip.mp4";
  // Made without the faststart flag, so ffmpeg writes the mp4 index after the media data, and a
  // player has to jump to the end before it can decode anything.
  auto made = test::runProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                "testsrc=duration=8:size=640x480:rate=25", "-f", "lavfi", "-i",
                                "sine=frequency=440:duration=8", "-c:v", "mpeg4", "-q:v", "3", "-c:a", "aac",
                                "-shortest", media.string()});
  ASSERT_EQ(made.exitCode, 0) << made.errors;
  const auto size = static_cast<std::int64_t>(file_size(media));
  constexpr std::int64_t kPiece = 64 * 1024;
  // Rounds up, so a partly filled last piece counts: 65537 bytes make (65537 + 65535) / 65536 = 2
  // pieces.
  const std::int64_t pieces = (size + kPiece - 1) / kPiece;
  // Keeps the held pieces apart and the middle set filled. With 7 pieces the probe holds back 3, 5
  // and 6, and the seek 4 and 5.
  ASSERT_GT(pieces, 6);

  // Replaces the source from SetUp before the server is given one, so the clip is file 0 here and
  // its pieces are smaller than in the other tests.
  source_ = std::make_shared<FileStreamDataSource>(kPiece);
  source_->addFile(kHash, media, "clip.mp4");
  startServer();

  auto runWhileHeldBack = [&](std::set<std::int64_t> held, std::vector<std::string> argv) {
    source_->holdBack(kHash, 0, held);
    auto pending = std::async(std::launch::async, [argv] { return test::runProgram(argv, 120s); });
    for (int i = 0; i < 2000 && source_->waitingReaders() == 0; ++i) std::this_thread::sleep_for(10ms);
    // A reader must be waiting before the release, or the program could have finished without
    // meeting a missing piece and the test would prove nothing.
    EXPECT_GE(source_->waitingReaders(), 1u);
    source_->releaseAll(kHash, 0);
    return pending.get();
  };

  // The index sits in the last pieces; the middle is missing too.
  auto probe = runWhileHeldBack({pieces / 2, pieces - 2, pieces - 1},
                                {"ffprobe", "-v", "error", "-show_entries", "format=duration:stream=codec_name",
                                 "-of", "default=noprint_wrappers=1", url(0)});
  ASSERT_EQ(probe.exitCode, 0) << probe.errors;
  EXPECT_NE(probe.output.find("codec_name=mpeg4"), std::string::npos) << probe.output;
  EXPECT_NE(probe.output.find("codec_name=aac"), std::string::npos) << probe.output;
  auto at = probe.output.find("duration=");
  ASSERT_NE(at, std::string::npos);
  // "duration=" has nine characters, so the number starts at at + 9. The tolerance allows for the
  // audio and video tracks not ending at exactly eight seconds.
  EXPECT_NEAR(std::stod(probe.output.substr(at + 9)), 8.0, 0.2);

  const auto readsBefore = source_->reads().size();
  std::set<std::int64_t> middle;
  // Six of eight seconds is three quarters of the clip, and the held pieces, from five to seven
  // eighths, lie around that point.
  for (auto p = pieces * 5 / 8; p < pieces * 7 / 8; ++p) middle.insert(p);
  auto frame = dir_ / "frame.png";
  auto seek = runWhileHeldBack(middle, {"ffmpeg", "-v", "error", "-ss", "6", "-i", url(0), "-frames:v", "1",
                                        frame.string()});
  ASSERT_EQ(seek.exitCode, 0) << seek.errors;
  EXPECT_GT(file_size(frame), 0u);
  // It jumped there with a range request instead of reading through the file.
  auto reads = source_->reads();
  bool jumped = false;
  for (auto i = readsBefore; i < reads.size(); ++i) {
    // Reads by the earlier probe are skipped through readsBefore. Offsets in the last two pieces
    // do not count either, since fetching the index goes there without any seek.
    jumped |= reads[i].offset >= size / 2 && reads[i].offset < size - 2 * kPiece;
  }
  EXPECT_TRUE(jumped);
}

TEST_F(StreamServerTest, LeaksNoDescriptorsUnderLoad) {
  writeFile(dir_ / "load.mp4", patternBytes(64 * 1024, 1));
  source_->addFile(kHash, dir_ / "load.mp4", "load.mp4");
  startServer();
  // Settle the first connection's lazily opened resources before counting.
  EXPECT_EQ(curl(url(3)).exitCode, 0);
  const auto before = openDescriptors();

  // The server closes each connection after its answer, so wrk has to connect anew for each
  // request, and a descriptor lost per request would soon show.
  auto whole = test::runProgram({"wrk", "-t", "2", "-c", "16", "-d", "10s", url(3)}, 60s);
  ASSERT_EQ(whole.exitCode, 0) << whole.errors;
  EXPECT_NE(whole.output.find("requests in"), std::string::npos) << whole.output;
  // wrk prints this line only when some answers had an error status.
  EXPECT_EQ(whole.output.find("Non-2xx"), std::string::npos) << whole.output;

  for (int i = 0; i < 500 && server_->activeConnections() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server_->activeConnections(), 0u);
  std::size_t after = 0;
  // The last descriptors may be closed shortly after the count of connections reaches zero, so the
  // check is repeated for up to 5 s.
  for (int i = 0; i < 500; ++i) {
    after = openDescriptors();
    if (after <= before) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_LE(after, before);
}

}  // namespace
}  // namespace zarn
