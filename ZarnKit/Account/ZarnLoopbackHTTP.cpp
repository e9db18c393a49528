/*
 * Runs the local end of a browser sign-in: it listens on a loopback port, waits for the browser to
 * come back with a code, and checks that the reply belongs to this sign-in. bindEphemeralLoopback
 * comes first, since its port is needed for the callback address; awaitCallback then runs
 * blockingAcceptLoop on a blocking thread. The loop polls the listener and the cancel pipe
 * together, reads one request line per connection and answers with a small page. On success the
 * connection is handed back still open, for the caller to answer. Other outcomes are thrown as
 * ZarnCreditsError.
 */
#include "ZarnKit/Account/ZarnLoopbackHTTP.h"

#include <arpa/inet.h>
#include "ZarnKit/Foundation/CurlLibrary.h"
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <system_error>
#include <vector>

#include "ZarnKit/Account/ZarnCreditsError.h"
#include "ZarnKit/Foundation/Crypto.h"
#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Localization/ZarnText.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/BlockingPool.h"

namespace zarn {
namespace {

using LoopClock = std::chrono::steady_clock;

[[noreturn]] void failSignIn(std::string_view en, std::string_view tr) {
  throw ZarnCreditsError::signInFailed(zarnText(en, tr, ZarnLanguage::current()));
}

// Rounds down and stays within 0 to 60000, which suits poll's int argument. A longer wait is
// therefore cut into slices of a minute, and the accept loop simply polls again.
int millisecondsUntil(LoopClock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - LoopClock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

struct Query {
  std::string path;
  std::map<std::string, std::string> items;  // items that carry a value; the later one wins
};

// Splits a request target into its decoded path and query items. The target must start with a
// slash, so that once joined to the fixed prefix it cannot extend the host or port. Bad
// percent-encoding anywhere makes the whole target invalid.
std::optional<Query> parseTarget(const std::string& target) {
  CurlURL url;
  if (target.empty() || target.front() != '/' || !url.set(CURLUPART_URL, "http://127.0.0.1" + target))
    return std::nullopt;
  Query query;
  if (auto path = url.get(CURLUPART_PATH)) {
    auto decoded = percentDecode(*path);
    if (!decoded) return std::nullopt;
    query.path = *decoded;
  }
  if (auto part = url.get(CURLUPART_QUERY)) {
    std::string raw = std::move(*part);
    std::size_t start = 0;
    // The last piece sets start to one past the size, which ends the loop; "code=a%20b&state=x"
    // gives code "a b" and state "x".
    while (start <= raw.size()) {
      auto end = raw.find('&', start);
      if (end == std::string::npos) end = raw.size();
      std::string_view piece(raw.data() + start, end - start);
      // Split at the first equals sign only, so a value such as "ab==" stays whole. A piece
      // without one is checked for valid encoding and then dropped.
      auto eq = piece.find('=');
      if (eq != std::string_view::npos) {
        auto name = percentDecode(piece.substr(0, eq));
        auto value = percentDecode(piece.substr(eq + 1));
        if (!name || !value) return std::nullopt;
        query.items[*name] = *value;
      } else if (!percentDecode(piece)) {
        return std::nullopt;
      }
      start = end + 1;
    }
  }
  return query;
}

// Takes the accent before the title, while resultPageResponse takes it last. All of them are
// string views, so a mix-up would still compile.
void answerPage(int fd, int status, std::string_view reason, std::string_view accent, std::string_view title,
                std::string_view message) {
  ZarnLoopbackHTTP::writeRawResponse(fd, ZarnLoopbackHTTP::resultPageResponse(status, reason, title, message, accent));
}

}  // namespace

// Base64 in the URL alphabet without padding: the bytes FB FF encode as "+/8=" and come out as
// "-_8".
std::string ZarnPKCECrypto::base64URL(std::string_view bytes) {
  std::string text = base64Encode(asBytes(bytes));
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '+') out += '-';
    else if (c == '/') out += '_';
    else if (c != '=') out += c;
  }
  return out;
}

// Returns about four characters for every three bytes: 32 bytes give 43. A failing random source
// ends the sign-in with an error, so weaker values are never used.
std::string ZarnPKCECrypto::randomBase64URL(std::size_t byteCount) {
  std::string bytes(byteCount, '\0');
  try {
    fillSecureRandom(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size());
  } catch (const std::system_error&) {
    failSignIn("Could not create secure random values for sign-in.",
               "Oturum açma için güvenli rastgele değerler üretilemedi.");
  }
  return base64URL(bytes);
}

// Encodes the 32 raw digest bytes, not their hexadecimal form, so the result is 43 characters
// long. This is the form PKCE calls S256.
std::string ZarnPKCECrypto::sha256Base64URL(std::string_view text) {
  auto digest = sha256(asBytes(text));
  return base64URL(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

ZarnLoopbackCancelSignal::ZarnLoopbackCancelSignal() {
  int fds[2];
  // Non-blocking, so cancel() cannot stall on a full pipe while it holds the mutex. Close-on-exec
  // keeps both ends out of child processes.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    readFD_ = fds[0];
    writeFD_ = fds[1];
  }
}

ZarnLoopbackCancelSignal::~ZarnLoopbackCancelSignal() { close(); }

// Sets the flag before writing the byte, so a thread woken by the pipe finds isCancelled() true.
// The loops here leave the byte unread, which keeps the pipe readable and wakes later polls at
// once.
void ZarnLoopbackCancelSignal::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  if (writeFD_ >= 0) {
    char one = 1;
    // The result can be ignored: if the pipe is full, its read end is already readable.
    [[maybe_unused]] auto n = ::write(writeFD_, &one, 1);
  }
}

// May be called more than once, as the ends are set to -1. The mutex keeps cancel() from writing
// to a number that was just closed and reused. It must not run while a loop still polls the read
// end, because that loop holds only the plain number.
void ZarnLoopbackCancelSignal::close() {
  std::lock_guard lock(mutex_);
  if (readFD_ >= 0) ::close(readFD_);
  if (writeFD_ >= 0) ::close(writeFD_);
  readFD_ = writeFD_ = -1;
}

bool ZarnLoopbackCancelSignal::isCancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

int ZarnLoopbackCancelSignal::readFD() const {
  std::lock_guard lock(mutex_);
  return readFD_;
}

namespace ZarnLoopbackHTTP {

ZarnLoopbackListener bindEphemeralLoopback() {
  FileDescriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) failSignIn("Could not open local loopback socket.", "Yerel bağlantı soketi açılamadı.");
  int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free one, and getsockname below reads back which. The loopback
  // address keeps the port out of reach of other machines.
  address.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    failSignIn("Could not bind loopback callback port.", "Yerel geri çağrı portu bağlanamadı.");
  if (::listen(fd.get(), 8) != 0)
    failSignIn("Could not listen on loopback callback port.", "Yerel geri çağrı portu dinlenemedi.");
  socklen_t length = sizeof address;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0 || ntohs(address.sin_port) == 0)
    failSignIn("Could not determine assigned loopback port.", "Atanan yerel port okunamadı.");
  return {std::move(fd), ntohs(address.sin_port)};
}

// Reads until the first line is complete and returns its second word: "GET /callback?code=a
// HTTP/1.1" gives "/callback?code=a". The method and version are not checked. The budget covers
// the whole read, so a client sending one byte at a time cannot stretch it.
std::optional<std::string> readRequestTarget(int fd, Duration budget, const ZarnLoopbackCancelSignal* cancel) {
  constexpr std::size_t kLimit = 8192;
  auto deadline = LoopClock::now() + std::chrono::duration_cast<LoopClock::duration>(budget);
  std::string buffer;
  for (;;) {
    // Also keeps the size passed to recv above zero; a zero-length read would look like a closed
    // connection.
    if (buffer.size() >= kLimit) break;
    // A character split between two reads is invalid until its remaining bytes arrive, so reading
    // goes on instead of failing here.
    if (isValidUTF8(buffer) && buffer.find("\r\n") != std::string::npos) break;
    int wait = millisecondsUntil(deadline);
    if (wait <= 0) break;
    // poll skips a negative descriptor, so no signal simply means one thing less to wait for.
    pollfd fds[2] = {{fd, POLLIN, 0}, {cancel ? cancel->readFD() : -1, POLLIN, 0}};
    int ready = ::poll(fds, 2, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    // Stops on a cancel without reporting it; the accept loop checks the signal itself after this
    // returns.
    if (fds[1].revents != 0) break;
    char chunk[kLimit];
    // The accepted socket is a blocking one, and readiness can prove false, so this read must not
    // wait.
    ssize_t n = ::recv(fd, chunk, kLimit - buffer.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  if (!isValidUTF8(buffer)) return std::nullopt;
  // Only a whole request line counts: a client that trickles or stops halfway sent none.
  auto end = buffer.find("\r\n");
  if (end == std::string::npos) return std::nullopt;
  std::string_view line = std::string_view(buffer).substr(0, end);
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start < line.size()) {
    auto end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    if (end > start) pieces.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  if (pieces.size() < 2) return std::nullopt;
  return std::string(pieces[1]);
}

// Sends everything, continuing after partial writes. A failure or a send timeout ends it quietly,
// since the page is only a courtesy to the browser.
void writeRawResponse(int fd, std::string_view text) {
  std::size_t written = 0;
  while (written < text.size()) {
    // MSG_NOSIGNAL turns a closed browser connection into an error return; otherwise SIGPIPE would
    // end the program by default.
    ssize_t n = ::send(fd, text.data() + written, text.size() - written, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

// Works in one pass, so the ampersands it adds are not escaped again: "a<b&c" gives
// "a&lt;b&amp;c".
std::string escapeHTML(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Title and message are escaped, because the message can come from the callback's own query. The
// reason and accent go in unchanged, so pass only fixed text for them.
std::string resultPageResponse(int statusCode, std::string_view reason, std::string_view title,
                               std::string_view message, std::string_view accentColor) {
  std::string t = escapeHTML(title);
  std::string body =
      "<!doctype html>\n"
      "<html lang=\"en\">\n"
      "<head><meta charset=\"utf-8\"><title>" + t + "</title></head>\n"
      "<body style=\"font-family:-apple-system,BlinkMacSystemFont,system-ui,sans-serif;background:#0d0e1a;"
      "color:#f8fafc;padding:48px;text-align:center;line-height:1.5\">\n"
      "<div style=\"max-width:460px;margin:0 auto;padding:28px;border-radius:16px;"
      "background:rgba(255,255,255,0.06);border:1px solid rgba(255,255,255,0.14)\">\n"
      "<h2 style=\"color:" + std::string(accentColor) + ";margin:0 0 12px 0\">" + t + "</h2>\n"
      "<p style=\"color:rgba(255,255,255,0.78);margin:0\">" + escapeHTML(message) + "</p>\n"
      "</div>\n"
      "</body>\n"
      "</html>";
  // The length counts bytes, not characters, as HTTP requires; Turkish letters such as "ş" take
  // two.
  return "HTTP/1.1 " + std::to_string(statusCode) + " " + std::string(reason) +
         "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// Serves connections one at a time until one settles the sign-in, the deadline passes or a cancel
// arrives. Timeouts below one second are raised to one. The listener is left non-blocking and open
// on return.
ZarnLoopbackCallbackHit blockingAcceptLoop(int listenFD, const std::string& expectedState, double timeoutSeconds,
                                           ZarnLoopbackCancelSignal& cancelSignal) {
  double seconds = std::max(timeoutSeconds, 1.0);
  auto deadline = LoopClock::now() + std::chrono::duration_cast<LoopClock::duration>(std::chrono::duration<double>(seconds));
  const ZarnLanguage language = ZarnLanguage::current();
  auto text = [&](std::string_view en, std::string_view tr) { return zarnText(en, tr, language); };
  if (cancelSignal.isCancelled()) throw ZarnCreditsError::signInCancelled();
  // Accepting must never block past the deadline or a cancel.
  int flags = ::fcntl(listenFD, F_GETFL);
  if (flags >= 0 && !(flags & O_NONBLOCK)) ::fcntl(listenFD, F_SETFL, flags | O_NONBLOCK);

  for (;;) {
    if (LoopClock::now() >= deadline) throw ZarnCreditsError::signInTimedOut();
    int pipeFD = cancelSignal.readFD();
    pollfd fds[2] = {{listenFD, POLLIN, 0}, {pipeFD, POLLIN, 0}};
    // With less than a millisecond left the helper gives 0, which would make poll return at once
    // and the loop spin; 1 lets it sleep.
    int wait = std::max(1, millisecondsUntil(deadline));
    int ready = ::poll(fds, pipeFD >= 0 ? 2 : 1, wait);
    if (ready < 0) {
      if (errno != EINTR)
        throw ZarnCreditsError::signInFailed("Loopback poll error (" + std::to_string(errno) + ").");
    } else {
      // Tested before the listener, so a cancel wins over a callback that arrives in the same
      // moment.
      if (cancelSignal.isCancelled() || (pipeFD >= 0 && fds[1].revents != 0)) throw ZarnCreditsError::signInCancelled();
      if (ready > 0 && (fds[0].revents & POLLIN)) {
        FileDescriptor client(::accept4(listenFD, nullptr, nullptr, SOCK_CLOEXEC));
        if (!client) {
          int error = errno;
          // The client may have gone between poll and accept; such errors lead back to waiting.
          if (error != EINTR && error != EAGAIN && error != EWOULDBLOCK && error != ECONNABORTED)
            throw ZarnCreditsError::signInFailed("Loopback accept error (" + std::to_string(error) + ").");
        } else {
          // Connections are served in turn, so a client that does not read its answer must not
          // hold up the loop: each send gives up after five seconds.
          timeval five{5, 0};
          ::setsockopt(client.get(), SOL_SOCKET, SO_SNDTIMEO, &five, sizeof five);
          // A connection that stays silent, as browsers sometimes open ahead of need, uses up at
          // most this share of the remaining time.
          auto budget = std::min<Duration>(connectionBudget, std::chrono::duration_cast<Duration>(deadline - LoopClock::now()));
          auto target = readRequestTarget(client.get(), budget, &cancelSignal);
          if (cancelSignal.isCancelled()) throw ZarnCreditsError::signInCancelled();
          if (target) {
            auto query = parseTarget(*target);
            if (!query) {
              answerPage(client.get(), 400, "Bad Request", "#ff647c", text("Invalid request", "Geçersiz istek"),
                         text("You can close this tab and try again.", "Bu sekmeyi kapatıp yeniden deneyebilirsiniz."));
            } else if (query->path == "/favicon.ico" || query->path == "/robots.txt") {
              // Browsers ask for such files by themselves, so they get an empty answer and the
              // wait goes on.
              writeRawResponse(client.get(), "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
            } else {
              auto item = [&](const char* name) -> std::optional<std::string> {
                auto it = query->items.find(name);
                if (it == query->items.end()) return std::nullopt;
                return it->second;
              };
              std::string state = trimWhitespaceAndNewlines(item("state").value_or(""));
              // An empty expected state matches nothing, so a caller that forgets to set one
              // cannot have a callback accepted.
              bool stateMatches = !expectedState.empty() && state == expectedState;
              std::string code = trimWhitespaceAndNewlines(item("code").value_or(""));
              std::string declined = item("error").value_or("");
              // Neither a code nor an error: a stray visit, answered without ending the sign-in.
              // The path is not compared with anything, so a callback is recognised by its query
              // alone.
              if (code.empty() && declined.empty()) {
                answerPage(client.get(), 400, "Bad Request", "#ffb84d",
                           text("Missing authorization code", "Yetkilendirme kodu eksik"),
                           text("You can close this tab and try connecting again.",
                                "Bu sekmeyi kapatıp yeniden bağlanmayı deneyebilirsiniz."));
              } else if (!stateMatches) {
                // A callback that cannot show this sign-in's state (missing or empty too)
                // may come from any page: it ends the sign-in, its code and error unused.
                answerPage(client.get(), 400, "Bad Request", "#ff647c",
                           text("Connection verification failed", "Bağlantı doğrulanamadı"),
                           text("Security state mismatch. Please close this tab and try again.",
                                "Güvenlik durumu uyuşmadı. Bu sekmeyi kapatıp yeniden deneyebilirsiniz."));
                throw ZarnCreditsError::signInFailed(
                    text("OAuth state mismatch during loopback sign-in.", "Geri çağrı güvenlik doğrulaması başarısız oldu."));
              } else if (!declined.empty()) {
                // Reached only with a matching state. An error wins even when a code came along
                // with it.
                std::string message = item("error_description").value_or(declined);
                answerPage(client.get(), 400, "Bad Request", "#ff647c",
                           text("Connection declined", "Bağlantı reddedildi"), message);
                throw ZarnCreditsError::signInFailed(message);
              } else {
                // The connection goes out unanswered, so the browser's page can wait until the
                // caller knows how the sign-in ended.
                return {std::move(code), std::move(client)};
              }
            }
          }
        }
      }
    }
    // Catches a cancel that came while a connection was being served or when a signal interrupted
    // poll.
    if (cancelSignal.isCancelled()) throw ZarnCreditsError::signInCancelled();
  }
}

Task<ZarnLoopbackCallbackHit> awaitCallback(int listenFD, std::string expectedState, double timeoutSeconds,
                                            std::shared_ptr<ZarnLoopbackCancelSignal> cancelSignal) {
  auto state = co_await asio::this_coro::cancellation_state;
  // A handler set below hears only later cancels, so one that has already happened is passed on
  // here.
  if (state.cancelled() != asio::cancellation_type::none) cancelSignal->cancel();
  auto slot = state.slot();
  if (slot.is_connected()) slot.assign([cancelSignal](asio::cancellation_type) { cancelSignal->cancel(); });
  // Takes the handler out of the slot on every way out, exceptions included, so a later cancel
  // cannot reach a finished wait.
  struct SlotRelease {
    asio::cancellation_slot slot;
    ~SlotRelease() {
      if (slot.is_connected()) slot.clear();
    }
  } release{slot};
  // Named, not a temporary of the co_await: g++ 12 destroys those twice.
  auto work = [listenFD, expectedState = std::move(expectedState), timeoutSeconds, cancelSignal] {
    // The work holds its own share of the signal, so the pipe stays open while the loop polls it.
    // The listener is only a number here: the caller must keep it open until this task ends.
    return blockingAcceptLoop(listenFD, expectedState, timeoutSeconds, *cancelSignal);
  };
  co_return co_await runBlocking(std::move(work));
}

}  // namespace ZarnLoopbackHTTP
}  // namespace zarn
