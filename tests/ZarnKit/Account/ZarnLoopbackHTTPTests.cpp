/*
 * Exercises the loopback listener that receives a sign-in callback, from its PKCE strings and
 * result page up to the blocking accept loop. LoopbackWait binds a port, runs the loop on a second
 * thread and lets the test thread play the browser through curl or raw sockets. The loop itself
 * answers rejected and ignored requests, while an accepted one comes back with its client socket
 * still open for the caller to answer. A wait ends with a code or an error, which the helper
 * carries across threads in a future that can be read once.
 */
#include "ZarnKit/Account/ZarnLoopbackHTTP.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <future>
#include <regex>

#include "ZarnKit/Account/ZarnCreditsError.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/Async.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;

TEST(PKCE, RandomValuesAndTheRFCVector) {
  std::regex alphabet("^[A-Za-z0-9_-]*$");
  // Unpadded base64url needs the bit count divided by 6, rounded up: 32 bytes are 256 bits, so 43
  // characters; 16 bytes are 128 bits, so 22. Zero bytes must give an empty string, which the
  // pattern's * accepts.
  for (auto [bytes, length] : {std::pair{32u, 43u}, {16u, 22u}, {0u, 0u}}) {
    auto value = ZarnPKCECrypto::randomBase64URL(bytes);
    EXPECT_EQ(value.size(), length);
    EXPECT_TRUE(std::regex_match(value, alphabet)) << value;
  }
  EXPECT_NE(ZarnPKCECrypto::randomBase64URL(32), ZarnPKCECrypto::randomBase64URL(32));
  // RFC 7636, appendix B: the octets, their verifier and its S256 challenge.
  const unsigned char octets[] = {116, 24,  223, 180, 151, 153, 224, 37, 79, 250, 96,  125, 216, 173, 187, 186,
                                  22,  212, 37,  77,  105, 214, 191, 240, 91, 88,  5,   88,  83,  132, 141, 121};
  std::string verifier = ZarnPKCECrypto::base64URL(std::string_view(reinterpret_cast<const char*>(octets), 32));
  EXPECT_EQ(verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(ZarnPKCECrypto::sha256Base64URL(verifier), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(LoopbackResultPage, BytesAndEscaping) {
  auto response = ZarnLoopbackHTTP::resultPageResponse(400, "Bad Request", "A & <b> \"q\" 'x'", "Bağlandı", "#ff647c");
  auto split = response.find("\r\n\r\n");
  ASSERT_NE(split, std::string::npos);
  std::string head = response.substr(0, split);
  // The blank line is four bytes, CR LF twice, so the body starts at split + 4. The length header
  // is then compared with the body's real byte count.
  std::string body = response.substr(split + 4);
  EXPECT_EQ(head,
            "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\nConnection: close");
  EXPECT_EQ(body,
            "<!doctype html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>A &amp; &lt;b&gt; &quot;q&quot; "
            "'x'</title></head>\n<body style=\"font-family:-apple-system,BlinkMacSystemFont,system-ui,sans-serif;"
            "background:#0d0e1a;color:#f8fafc;padding:48px;text-align:center;line-height:1.5\">\n<div style=\"max-width:"
            "460px;margin:0 auto;padding:28px;border-radius:16px;background:rgba(255,255,255,0.06);border:1px solid "
            "rgba(255,255,255,0.14)\">\n<h2 style=\"color:#ff647c;margin:0 0 12px 0\">A &amp; &lt;b&gt; &quot;q&quot; "
            "'x'</h2>\n<p style=\"color:rgba(255,255,255,0.78);margin:0\">Bağlandı</p>\n</div>\n</body>\n</html>");
  EXPECT_GT(body.size(), std::string("Bağlandı").size() - 1);  // UTF-8 bytes, not characters
}

// What the accept thread reports back. A ZarnCreditsError is turned into its kind and English text
// here; an exception of another type stays in the future and is rethrown by outcome().
struct Outcome {
  std::optional<std::string> code;
  std::optional<ZarnCreditsError::Kind> error;
  std::string message;
};

// One wait on a fresh listener, with `client` run against its port meanwhile.
class LoopbackWait {
 public:
  // The listener is bound before the thread starts, so port() is valid at once and a client that
  // connects early waits in the socket's backlog.
  explicit LoopbackWait(double timeout = 30, std::string state = "S1")
      : listener_(ZarnLoopbackHTTP::bindEphemeralLoopback()) {
    result_ = std::async(std::launch::async, [this, timeout, state] {
      Outcome outcome;
      try {
        auto hit = ZarnLoopbackHTTP::blockingAcceptLoop(listener_.socket.get(), state, timeout, signal_);
        outcome.code = hit.code;
        // On success the loop leaves the reply to its caller. A 400 page seen by a test therefore
        // came from the loop, as this helper only ever writes 200.
        ZarnLoopbackHTTP::writeRawResponse(hit.client.get(), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
      } catch (const ZarnCreditsError& e) {
        outcome.error = e.kind();
        outcome.message = e.description(ZarnLanguage::en);
      }
      return outcome;
    });
  }
  [[nodiscard]] std::string url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(listener_.port) + target;
  }
  // curl's status and body for a request.
  [[nodiscard]] std::pair<std::string, std::string> get(const std::string& target) const {
    // -g stops curl from treating brackets in the URL as patterns, and -w appends a newline and
    // the status after the body. Searching from the end keeps newlines inside the page: "ok\n200"
    // splits into status "200" and body "ok".
    auto r = test::runProgram({"curl", "-s", "-g", "--max-time", "20", "-w", "\n%{http_code}", url(target)});
    auto cut = r.output.rfind('\n');
    return {r.output.substr(cut + 1), r.output.substr(0, cut)};
  }
  // Call once, after the request or cancel that should end the wait: get() empties the future. The
  // 60 s check only records a failure; get() still blocks until the thread is done.
  Outcome outcome() {
    EXPECT_EQ(result_.wait_for(60s), std::future_status::ready);
    return result_.get();
  }
  ZarnLoopbackCancelSignal& signal() { return signal_; }
  [[nodiscard]] std::uint16_t port() const { return listener_.port; }
  // Polls without blocking. Valid only before outcome(), which leaves the future without a state
  // to ask.
  [[nodiscard]] bool finished() const { return result_.wait_for(0s) == std::future_status::ready; }

 private:
  ZarnLoopbackListener listener_;
  ZarnLoopbackCancelSignal signal_;
  // Declared last so that it is destroyed first: a future from std::async blocks in its destructor
  // until the thread ends, which keeps the listener and signal alive for as long as the loop uses
  // them.
  std::future<Outcome> result_;
};

TEST(LoopbackAcceptLoop, CallbacksThatEndTheWait) {
  if (!test::haveProgram("curl")) GTEST_SKIP() << "curl missing";
  struct Case {
    const char* target;
    std::optional<std::string> code;
    std::optional<ZarnCreditsError::Kind> error;
    const char* pageStatus;
    const char* pageText;
  };
  using K = ZarnCreditsError::Kind;
  // Code and state are compared after decoding and trimming, so %20abc%20 yields "abc", and of two
  // code parameters the last one counts. A provider's error is quoted on the page only when the
  // state matches, and then HTML-escaped.
  const Case cases[] = {
      {"/?code=abc&state=S1", "abc", std::nullopt, "200", "ok"},
      {"/cb?code=%20abc%20&state=%20S1%20", "abc", std::nullopt, "200", "ok"},
      {"/?state=S1&code=abc&code=second", "second", std::nullopt, "200", "ok"},
      // Without this sign-in's state nothing counts: missing, blank and wrong alike.
      {"/?code=abc", std::nullopt, K::signInFailed, "400", "Connection verification failed"},
      {"/?code=abc&state=%20%20", std::nullopt, K::signInFailed, "400", "Connection verification failed"},
      {"/?code=abc&state=S2", std::nullopt, K::signInFailed, "400", "Security state mismatch"},
      {"/?error=access_denied", std::nullopt, K::signInFailed, "400", "Connection verification failed"},
      {"/?error=access_denied&error_description=User%20said%20%3Cno%3E&state=S1", std::nullopt, K::signInFailed, "400",
       "User said &lt;no&gt;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // Each row ends its wait, so each needs a listener of its own. The request has to come before
    // outcome(), which would otherwise block with nothing to end the loop.
    LoopbackWait wait;
    auto [status, page] = wait.get(c.target);
    auto outcome = wait.outcome();
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(status, c.pageStatus);
    EXPECT_NE(page.find(c.pageText), std::string::npos) << page;
  }
  // The error carries the provider's description as its message, not just on the page.
  LoopbackWait declined;
  (void)declined.get("/?error=access_denied&error_description=User%20said%20no&state=S1");
  EXPECT_EQ(declined.outcome().message, "User said no");
}

TEST(LoopbackAcceptLoop, RequestsThatLetTheWaitGoOn) {
  if (!test::haveProgram("curl")) GTEST_SKIP() << "curl missing";
  // One wait serves all the rows: if a row ended it, the final real callback would no longer be
  // accepted.
  LoopbackWait wait;
  struct Case {
    const char* target;
    const char* status;
    const char* text;
  };
  // Paths such as /favicon.ico are turned away before their query matters, even with a matching
  // state. An empty or absent code does not end the wait, unlike code=abc without a state, which
  // does.
  const Case cases[] = {
      {"/favicon.ico", "204", ""},
      {"/favicon.ico?code=x&state=S1", "204", ""},
      {"/robots.txt", "204", ""},
      {"/?code=&state=S1", "400", "Missing authorization code"},
      {"/", "400", "Missing authorization code"},
      {"/?code=%zz", "400", "Invalid request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto [status, page] = wait.get(c.target);
    EXPECT_EQ(status, c.status);
    // An empty text is found at position 0, so the 204 rows check the status alone.
    EXPECT_NE(page.find(c.text), std::string::npos);
    EXPECT_FALSE(wait.finished());
  }
  // A silent client and one that trickles its line never hold the loop past its budget.
  int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(wait.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  auto trickle = std::async(std::launch::async, [&] {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // 35 characters at half a second each would take about 17.5 s, close to curl's 20 s limit for
    // the real request. The trickled code is "late", so the result also shows which client won.
    std::string line = "GET /?code=late&state=S1 HTTP/1.1\r\n";
    for (char ch : line) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
      // could end the test process.
      if (::send(fd, &ch, 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(500ms);
    }
    ::close(fd);
  });
  auto [status, page] = wait.get("/?code=real&state=S1");
  EXPECT_EQ(status, "200");
  EXPECT_EQ(wait.outcome().code, "real");
  ::close(silent);
  // The thread reads address by reference and must finish before that local goes away.
  trickle.wait();
}

TEST(LoopbackAcceptLoop, DeadlineAndCancel) {
  {
    LoopbackWait wait(0);  // at least a second
    auto outcome = wait.outcome();
    EXPECT_EQ(outcome.error, ZarnCreditsError::Kind::signInTimedOut);
  }
  {
    LoopbackWait wait(60);
    // Gives the thread time to enter its poll, so that cancel() has to wake a wait already under
    // way.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(wait.finished());
    auto cancelledAt = std::chrono::steady_clock::now();
    wait.signal().cancel();
    auto outcome = wait.outcome();
    EXPECT_EQ(outcome.error, ZarnCreditsError::Kind::signInCancelled);
    // Ends long before the minute's poll would; the exact latency is the benchmark's business.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, 30s);
  }
  {
    // A signal tripped before the loop starts still counts: the call throws although no client
    // ever connects.
    ZarnLoopbackCancelSignal signal;
    signal.cancel();
    auto listener = ZarnLoopbackHTTP::bindEphemeralLoopback();
    EXPECT_THROW(ZarnLoopbackHTTP::blockingAcceptLoop(listener.socket.get(), "S", 60, signal), ZarnCreditsError);
  }
}

TEST(LoopbackAcceptLoop, CancellingTheAwaitingTaskWakesTheWait) {
  auto listener = ZarnLoopbackHTTP::bindEphemeralLoopback();
  auto signal = std::make_shared<ZarnLoopbackCancelSignal>();
  asio::io_context context;
  std::promise<std::exception_ptr> ended;
  // The lambda captures nothing and takes its arguments by value, so the coroutine frame holds its
  // own descriptor number and signal pointer. The descriptor still belongs to listener, which
  // outlives the wait.
  auto wait = [](int fd, std::shared_ptr<ZarnLoopbackCancelSignal> s) -> Task<void> {
    co_await ZarnLoopbackHTTP::awaitCallback(fd, "S", 60, s);
  };
  auto handle = spawnTask(context.get_executor(), wait(listener.socket.get(), signal),
                          [&](std::exception_ptr e) { ended.set_value(e); });
  std::thread runner([&] {
    // The guard keeps run_for going while the context has nothing queued, as when the wait is
    // blocking elsewhere; run_for caps it at 60 s.
    auto guard = asio::make_work_guard(context);
    context.run_for(60s);
  });
  std::this_thread::sleep_for(200ms);
  handle.cancel();
  // Allows up to 600 × 50 ms, or 30 s, half of the wait's own timeout, so a task that merely ran
  // out its time would fail here.
  for (int i = 0; i < 600 && !handle.finished(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(handle.finished());
  EXPECT_TRUE(signal->isCancelled());
  // Ends run_for in spite of the guard; otherwise join() would sit out the rest of the minute.
  context.stop();
  runner.join();
}

}  // namespace
}  // namespace zarn
