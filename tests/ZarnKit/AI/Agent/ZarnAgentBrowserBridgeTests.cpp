/*
 * Tests the client that talks to a companion browser over loopback HTTP: reading the token, plain
 * calls, the health probe, web lookups, opening links and the check of who owns the listening
 * port. Most tests point a bridge at a FakeCreditsGateway and a temporary token folder, run its
 * coroutines on a background loop and then inspect the recorded requests. RawRecorder stands in
 * where the exact bytes of a request matter. The ownership rules are checked first on written
 * kernel tables, then against a real listener of another user.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <future>
#include <thread>

#include "ZarnKit/AI/Agent/ZarnAgentBrowserBridge.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Net/HTTPClient.h"
#include "ZarnKit/Runtime/Asio.h"
#include "tests/ZarnKit/AI/AITestSupport.h"
#include "tests/ZarnKit/Account/FakeCreditsGateway.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using test::FakeCreditsGateway;
using Answer = FakeCreditsGateway::Answer;

const std::string kCompanionToken = "0123456789abcdef";  // 16 characters

// One request read raw off a loopback socket, for methods the fake server will not route.
class RawRecorder {
 public:
  // The port is left at zero in the cleared address, so the system picks a free one, and
  // getsockname reads back which it was.
  RawRecorder() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 1);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, when the socket is listening and all members exist. Later code relies on the
    // thread ending after at most one connection.
    thread_ = std::thread([this] {
      int client = ::accept(fd_, nullptr, nullptr);
      // Accept fails when the destructor shuts the socket down, which lets a recorder that nobody
      // contacted end.
      if (client < 0) return;
      std::string data;
      char buffer[4096];
      // Headers, then the body its Content-Length names (none without one).
      for (;;) {
        auto end = data.find("\r\n\r\n");
        if (end != std::string::npos) {
          std::size_t length = 0;
          auto at = data.find("Content-Length: ");
          // The number starts 16 characters on, after the header's name, colon and space.
          // Comparing with end ignores the same words inside a body. With the blank line at 60 and
          // a length of 9, reading goes on until 60 + 4 + 9 = 73 bytes have arrived.
          if (at != std::string::npos && at < end) length = std::stoul(data.substr(at + 16));
          if (data.size() >= end + 4 + length) break;
        }
        auto n = ::read(client, buffer, sizeof buffer);
        // A closed connection or a read error ends the loop, and whatever has arrived by then is
        // kept as the request.
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
      }
      request_ = data;
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
      (void)::write(client, reply.data(), reply.size());
      ::close(client);
    });
  }
  ~RawRecorder() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    // The join comes after the shutdown, since a thread still waiting in accept would otherwise
    // never finish.
    thread_.join();
  }
  [[nodiscard]] int port() const { return port_; }
  // Waits until the exchange is over, so the text can be read without a lock; without a connection
  // it would wait forever. The empty thread put in place afterwards gives the destructor, or a
  // second call, something to join, as joining a finished std::thread object again throws.
  [[nodiscard]] const std::string& request() {
    thread_.join();
    thread_ = std::thread([] {});
    return request_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string request_;
};

// Bridge calls run on a loop of their own that keeps running, so the release a lookup
// leaves behind goes out while the test waits for it.
class BrowserBridgeTest : public ::testing::Test {
 protected:
  // The work guard keeps run() from returning while no call is pending. Without it the loop could
  // end before the first bridge call is posted.
  BrowserBridgeTest() : guard_(asio::make_work_guard(context_)), runner_([this] { context_.run(); }) {
    writeToken(kCompanionToken + "\n");
  }
  ~BrowserBridgeTest() override {
    // Dropping the guard lets run() return once the remaining work is done. The join must come
    // second, or it would wait for a loop that never ends.
    guard_.reset();
    runner_.join();
  }
  void writeToken(const std::string& text) { test::writeWholeFile(folder_ / "token", text); }
  // Builds a new bridge on each call, by default for the fake companion's port. Tests pass another
  // port to reach a raw recorder, a closed port or another user's listener.
  ZarnAgentBrowserBridge bridge(std::optional<int> port = std::nullopt) {
    return ZarnAgentBrowserBridge(port.value_or(companion_.port()), folder_.path());
  }
  template <typename T>
  T run(Task<T> task) {
    // The coroutine runs on the runner thread while the test thread waits. An exception thrown
    // inside it comes out of get(), and the limit of 60 seconds turns a hang into a failure.
    auto future = asio::co_spawn(context_, std::move(task), asio::use_future);
    if (future.wait_for(60s) != std::future_status::ready) throw std::runtime_error("bridge call did not end");
    return future.get();
  }
  // The failure of `task`, or none.
  template <typename T>
  std::optional<std::pair<int, std::string>> failureOf(Task<T> task) {
    // Only the bridge's own error type is turned into a value. Others, such as HTTPError, pass
    // through, so an empty result means that the call succeeded.
    try {
      run(std::move(task));
    } catch (const ZarnAgentBrowserError& error) {
      return std::make_pair(error.code(), std::string(error.what()));
    }
    return std::nullopt;
  }
  // Counts the release requests that have arrived so far. A release can come after its lookup has
  // returned, so a count taken at once may be too low.
  std::size_t releases(const std::string& agentId) {
    std::size_t n = 0;
    for (const auto& r : companion_.requests()) {
      if (r.path == "/api/agent/release" && parseJSON(r.body)["agentId"] == agentId) ++n;
    }
    return n;
  }

  test::TempDir folder_;
  FakeCreditsGateway companion_;
  // The order of these members matters: the guard and the runner both use the context in their
  // initialisers, so it has to be declared before them.
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread runner_;
};

TEST_F(BrowserBridgeTest, TheTokenIsReadAfreshAndMustHaveSixteenCharacters) {
  struct Case {
    const char* what;
    std::optional<std::string> file;
    std::optional<std::string> token;
  };
  // Blanks around the token are trimmed before the count. The two-byte letters make 30 bytes and
  // are still refused, so characters are counted. A line break inside is refused too: the token
  // goes into a request header, where the rest would become a header line of its own.
  const Case cases[] = {
      {"16 characters and a line feed", "  " + kCompanionToken + "\n", kCompanionToken},
      {"15 characters", kCompanionToken.substr(1) + "\n", std::nullopt},
      {"15 characters of two bytes each", "ééééééééééééééé", std::nullopt},
      {"no file", std::nullopt, std::nullopt},
      {"not UTF-8", std::string("\xff\xfe") + kCompanionToken, std::nullopt},
      {"a line break inside", kCompanionToken + "\r\nX-Other: 1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the previous row's token, so the row without a file really has none.
    std::filesystem::remove(folder_ / "token");
    if (c.file) writeToken(*c.file);
    EXPECT_EQ(bridge().readToken(), c.token);
  }
  EXPECT_EQ(bridge().tokenFileURL(), folder_ / "token");
  EXPECT_EQ(ZarnAgentBrowserBridge::shared()->port(), 47891);
  // For the shared bridge only the last path parts are compared, so the result does not depend on
  // where the home folder is.
  EXPECT_EQ(ZarnAgentBrowserBridge::shared()->tokenFileURL().filename(), "token");
  EXPECT_EQ(ZarnAgentBrowserBridge::shared()->baseDirectoryURL().filename(), ".zarnagentbrowser");
}

TEST_F(BrowserBridgeTest, AShortTokenFailsBeforeAnyConnection) {
  // One character short. The caller sees the same 401 as for a missing token, and the message
  // names the usual path rather than this test's folder.
  writeToken(kCompanionToken.substr(1));
  auto failure = failureOf(bridge().call("/api/agent/snapshot", "POST", Json{{"agentId", "a"}}, 5));
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure,
            std::make_pair(401, std::string("ZarnAgentBrowser API token not found (~/.zarnagentbrowser/token).")));
  EXPECT_TRUE(companion_.requests().empty());
}

TEST_F(BrowserBridgeTest, CallRules) {
  // The routes cover the kinds of reply a call has to sort out: an object, an empty body, an array
  // with status 201, an error with text, an error page that is not JSON, and an error field that
  // is not text.
  companion_.on("POST /api/agent/snapshot", [](const auto&) { return Answer{200, R"({"compactText":"page"})", {}}; });
  companion_.on("GET /api/agent/tabs", [](const auto&) { return Answer{200, "", {}}; });
  companion_.on("POST /api/agent/list", [](const auto&) { return Answer{201, "[1,2]", {}}; });
  companion_.on("POST /api/agent/missing", [](const auto&) { return Answer{404, R"({"error":"No such agent"})", {}}; });
  companion_.on("POST /api/agent/broken", [](const auto&) { return Answer{500, "<html>oops</html>", {}}; });
  companion_.on("POST /api/agent/other", [](const auto&) { return Answer{409, R"({"error":5})", {}}; });

  // A path without its leading "/" reaches the same place, with both headers.
  auto reply = run(bridge().call("api/agent/snapshot", "POST", Json{{"agentId", "a1"}}, 5));
  EXPECT_EQ(reply, (Json{{"compactText", "page"}}));
  auto recorded = companion_.requests().back();
  EXPECT_EQ(recorded.path, "/api/agent/snapshot");
  EXPECT_EQ(recorded.headers.at("authorization"), "Bearer " + kCompanionToken);
  EXPECT_EQ(recorded.headers.at("content-type"), "application/json");
  EXPECT_EQ(parseJSON(recorded.body), (Json{{"agentId", "a1"}}));

  // GET drops a body; empty and array bodies read as an empty object.
  EXPECT_EQ(run(bridge().call("/api/agent/tabs", "GET", Json{{"x", 1}}, 5)), Json::object());
  EXPECT_EQ(companion_.requests().back().body, "");
  EXPECT_EQ(companion_.requests().back().headers.at("authorization"), "Bearer " + kCompanionToken);
  // Status 201 counts as success as well, and a call without a body is allowed with POST.
  EXPECT_EQ(run(bridge().call("/api/agent/list", "POST", std::nullopt, 5)), Json::object());

  struct Failure {
    const char* path;
    int code;
    std::string message;
  };
  // The message is the reply's error field if that is text, otherwise "HTTP " and the status, so
  // {"error":5} gives "HTTP 409". The path with a space fails with the bridge's own 400 message.
  const Failure failures[] = {{"/api/agent/missing", 404, "No such agent"},
                              {"/api/agent/broken", 500, "HTTP 500"},
                              {"/api/agent/other", 409, "HTTP 409"},
                              {"/api/agent/bad path", 400, "Invalid ZarnAgentBrowser endpoint path."}};
  for (const auto& f : failures) {
    SCOPED_TRACE(f.path);
    EXPECT_EQ(failureOf(bridge().call(f.path, "POST", Json::object(), 5)), std::make_pair(f.code, f.message));
  }

  // The method goes as given: "get" is not "GET", so its body is sent.
  RawRecorder raw;
  EXPECT_EQ(run(bridge(raw.port()).call("/api/x", "get", Json{{"k", "v"}}, 5)), Json::object());
  // request() waits for the recorder's thread, so it may only be called once the bridge call has
  // been made.
  const auto& request = raw.request();
  EXPECT_TRUE(request.starts_with("get /api/x HTTP/1.1\r\n")) << request;
  EXPECT_TRUE(request.ends_with(R"({"k":"v"})")) << request;

  // Nobody listening: the transport's own error.
  const int closedPort = [] {
    RawRecorder probe;
    return probe.port();
  }();
  EXPECT_THROW(run(bridge(closedPort).call("/api/x", "POST", std::nullopt, 5)), HTTPError);
}

TEST_F(BrowserBridgeTest, HealthProbe) {
  struct Case {
    const char* what;
    int status;
    std::string body;
    ZarnAgentBrowserBridge::Health health;
  };
  // The companion counts as running only if the reply is JSON whose ok is the boolean true; the
  // text "true" is not enough. A version that is not text is dropped without changing that
  // verdict.
  const Case cases[] = {
      {"204", 204, "", {}},
      {"ok as text", 200, R"({"ok":"true"})", {}},
      {"ok false", 200, R"({"ok":false,"version":"1"})", {}},
      {"not JSON", 200, "fine", {}},
      {"ok without version", 200, R"({"ok":true})", {true, std::nullopt}},
      {"ok with version", 200, R"({"ok":true,"version":"2.1"})", {true, "2.1"}},
      {"a version that is no text", 200, R"({"ok":true,"version":2})", {true, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round sets the route anew. The last handler stays in place after the loop and answers
    // the probe without a token; it refers to an element of cases, which is still alive then.
    companion_.on("GET /api/health", [&](const auto&) { return Answer{c.status, c.body, {}}; });
    EXPECT_EQ(run(bridge().checkHealth()), c.health);
  }
  // No token needed, none sent.
  std::filesystem::remove(folder_ / "token");
  EXPECT_TRUE(run(bridge().checkHealth()).running);
  EXPECT_EQ(companion_.requests().back().headers.count("authorization"), 0u);
}

TEST_F(BrowserBridgeTest, LookupsReleaseExactlyOnceAfterASuccessfulOpen) {
  // The agent id picks the reply. "inline" gets its text with the open, "fail-open" gets an error,
  // and the others get an empty text, which makes the lookup ask for a snapshot.
  companion_.on("POST /api/agent/open", [](const FakeCreditsGateway::Recorded& r) {
    auto body = parseJSON(r.body);
    const std::string agent = body["agentId"];
    if (agent == "inline") return Answer{200, R"({"snapshot":{"compactText":"inline text"}})", {}};
    if (agent == "fail-open") return Answer{500, R"({"error":"cannot open"})", {}};
    return Answer{200, R"({"snapshot":{"compactText":""}})", {}};
  });
  companion_.on("POST /api/agent/snapshot", [](const FakeCreditsGateway::Recorded& r) {
    const std::string agent = parseJSON(r.body)["agentId"];
    if (agent == "fail-snapshot") return Answer{502, "", {}};
    if (agent == "text") return Answer{200, R"({"compactText":"","text":"plain text"})", {}};
    return Answer{200, R"({"compactText":"","text":""})", {}};
  });
  // The release fails in every case, so the results below also show that a failed release does not
  // change what a lookup returns.
  companion_.on("POST /api/agent/release", [](const auto&) { return Answer{500, "", {}}; });

  struct Case {
    const char* agent;
    std::optional<std::string> text;
    std::optional<std::pair<int, std::string>> failure;
    std::size_t snapshots;
    std::size_t releases;
  };
  // The text is taken from the open's snapshot, then from the separate snapshot's compactText,
  // then from its text, and at last from a sentence naming the address. A failed snapshot is still
  // followed by a release, because the open had succeeded; a failed open is not.
  const Case cases[] = {
      {"inline", "inline text", std::nullopt, 0, 1},
      {"text", "plain text", std::nullopt, 1, 1},
      {"empty", "Loaded https://example.invalid/a via ZarnAgentBrowser.", std::nullopt, 1, 1},
      {"fail-snapshot", std::nullopt, std::make_pair(502, std::string("HTTP 502")), 1, 1},
      {"fail-open", std::nullopt, std::make_pair(500, std::string("cannot open")), 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent);
    std::optional<std::string> text;
    std::optional<std::pair<int, std::string>> failure;
    try {
      text = run(bridge().ephemeralWebLookup("https://example.invalid/a", c.agent));
    } catch (const ZarnAgentBrowserError& error) {
      failure = std::make_pair(error.code(), std::string(error.what()));
    }
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(failure, c.failure);
    // The release goes out after the lookup has returned, so its arrival is polled for. A row that
    // expects none cannot be polled and is checked after the loop.
    if (c.releases) {
      EXPECT_TRUE(test::pollUntil([&] { return releases(c.agent) == c.releases; }));
    }
    std::size_t snapshots = 0;
    for (const auto& r : companion_.requests()) {
      if (r.path == "/api/agent/snapshot" && parseJSON(r.body)["agentId"] == c.agent) ++snapshots;
    }
    EXPECT_EQ(snapshots, c.snapshots);
  }
  // Every release asked for the profile to go; the failed open's lookup sent none.
  std::this_thread::sleep_for(200ms);
  // Polling stops as soon as the count fits and cannot notice a second release. The pause before
  // this line gives a late or repeated one time to arrive.
  EXPECT_EQ(releases("fail-open"), 0u);
  EXPECT_EQ(releases("inline"), 1u);
  for (const auto& r : companion_.requests()) {
    auto body = parseJSON(r.body);
    if (r.path == "/api/agent/release") {
      EXPECT_EQ(body["deleteProfile"], true);
    }
    if (r.path == "/api/agent/open") {
      // The agent id differs from row to row and is taken from the body itself. The comparison
      // fixes the remaining fields and also fails on any extra one.
      EXPECT_EQ(body, (Json{{"agentId", body["agentId"]},
                            {"url", "https://example.invalid/a"},
                            {"ephemeral", true},
                            {"snapshot", true},
                            {"tokenMode", "max"},
                            {"focus", false},
                            {"aiClient", "zarnomni"}}));
    }
  }
}

TEST_F(BrowserBridgeTest, OpeningALinkForTheUser) {
  // No health route: the companion counts as not running and nothing else is asked.
  EXPECT_FALSE(run(bridge().openExternalLink("https://example.invalid", "link", true)));
  ASSERT_EQ(companion_.requests().size(), 1u);
  EXPECT_EQ(companion_.requests()[0].path, "/api/health");

  companion_.on("GET /api/health", [](const auto&) { return Answer{200, R"({"ok":true})", {}}; });
  companion_.on("POST /api/agent/open", [](const auto&) { return Answer{200, "{}", {}}; });
  // The failing release must not turn a link that was opened into a failure, so the call below
  // still returns true.
  companion_.on("POST /api/agent/release", [](const auto&) { return Answer{500, "", {}}; });
  EXPECT_TRUE(run(bridge().openExternalLink("https://example.invalid", "link", true)));
  auto requests = companion_.requests();
  // One health probe from the first call, then health, open and release from the second. That
  // makes index 2 the open and index 3 the release.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(parseJSON(requests[2].body),
            (Json{{"agentId", "link"}, {"url", "https://example.invalid"}, {"focus", true}, {"aiClient", "zarnomni"}}));
  EXPECT_EQ(requests[3].path, "/api/agent/release");
  // Only the agent id is sent here, without the deleteProfile flag that lookups add to their
  // release.
  EXPECT_EQ(parseJSON(requests[3].body), (Json{{"agentId", "link"}}));

  // A refused open gives false instead of an exception, even though the health probe before it
  // succeeded.
  companion_.on("POST /api/agent/open", [](const auto&) { return Answer{403, "{}", {}}; });
  EXPECT_FALSE(run(bridge().openExternalLink("https://example.invalid", "link", false)));
}

TEST(BrowserBridgeListeners, OnlyListenersOfOurUserCount) {
  // Tables as the kernel writes them: 127.0.0.1 in host order, ports in hex.
  const std::string header =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
  // Builds one table row from the three columns that vary here: local address, socket state and
  // user id. The other columns are filler in the kernel's layout.
  auto line = [](const std::string& local, const std::string& state, unsigned uid) {
    return "   0: " + local + " 00000000:0000 " + state + " 00000000:00000000 00:00000000 00000000 " +
           std::to_string(uid) + "        0 12345 1 0000000000000000 100 0 0 10 0\n";
  };
  const std::string header6 =
      "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
      "tm->when retrnsmt   uid  timeout inode\n";
  struct Case {
    const char* what;
    std::string tcp;
    std::string tcp6;
    std::optional<bool> ours;
  };
  const Case cases[] = {
      {"nobody listens", "", "", std::nullopt},
      {"ours on loopback", line("0100007F:B8AB", "0A", 1000), "", true},
      {"another user's on loopback", line("0100007F:B8AB", "0A", 1001), "", false},
      {"another user's on any address", line("00000000:B8AB", "0A", 1001), "", false},
      {"another port", line("0100007F:B8AC", "0A", 1001), "", std::nullopt},
      {"a connection, not a listener", line("0100007F:B8AB", "01", 1001), "", std::nullopt},
      {"ours and another's dual-stack listener", line("0100007F:B8AB", "0A", 1000),
       line("00000000000000000000000000000000:B8AB", "0A", 1001), false},
      {"ours mapped in IPv6", "", line("0000000000000000FFFF00000100007F:B8AB", "0A", 1000), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row gets its own folder with both tables, so no listener is carried over from the row
    // before.
    test::TempDir net;
    test::writeWholeFile(net / "tcp", header + c.tcp);
    test::writeWholeFile(net / "tcp6", header6 + c.tcp6);
    EXPECT_EQ(ZarnAgentBrowserBridge::listenerBelongsTo(47275, 1000, net.path()), c.ours);
  }
}

TEST_F(BrowserBridgeTest, AListenerOfAnotherUserNeverSeesTheToken) {
  // Changing to another user id needs root, so the test is skipped for ordinary users.
  if (::getuid() != 0) GTEST_SKIP() << "needs to start a listener as another user";
  // The other user's listener notes each connection in a folder it may write.
  test::TempDir shared;
  // The listener runs under an unprivileged id and must be able to write its files into a folder
  // that root created.
  std::filesystem::permissions(shared.path(), std::filesystem::perms::all);
  // The port is written to a temporary name and then renamed, so the waiting test never reads half
  // a number. Each connection's data is saved and the connection closed without an answer.
  const auto script = R"(
import json, os, socket, sys
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(4)
folder = sys.argv[1]
with open(os.path.join(folder, "port.tmp"), "w") as f:
    f.write(str(s.getsockname()[1]))
os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
while True:
    c, _ = s.accept()
    open(os.path.join(folder, "connected"), "w").write(c.recv(65536).decode("latin-1"))
    c.close()
)";
  test::writeWholeFile(shared / "listener.py", script);
  std::filesystem::permissions(shared / "listener.py", std::filesystem::perms::all);
  pid_t child = ::fork();
  // If exec fails, _exit ends the child at once. A normal exit path would run cleanup that belongs
  // to the parent, such as removing its temporary folders.
  if (child == 0) {
    ::execl("/usr/bin/setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3",
            (shared / "listener.py").c_str(), shared.path().c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Stops the listener and collects its exit status on every way out, a failed assertion included.
  // It is declared after the shared folder and so destroyed before it, which means the listener is
  // gone when the folder is deleted.
  struct Reap {
    pid_t pid;
    ~Reap() {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{child};
  // The file appears only when the socket is bound and listening, so the port read from it is
  // ready for connections.
  ASSERT_TRUE(test::pollUntil([&] { return std::filesystem::exists(shared / "port"); }));
  const int port = std::stoi(test::readWholeFile(shared / "port"));

  // Without a folder argument the system's own tables are read, so this checks the rule against a
  // real listener.
  EXPECT_EQ(ZarnAgentBrowserBridge::listenerBelongsTo(port, ::getuid()), false);
  // The fixture's token is long enough here, so the call fails because of the listener's owner and
  // not because of the token.
  auto failure = failureOf(bridge(port).call("/api/agent/snapshot", "POST", Json{{"agentId", "a"}}, 5));
  EXPECT_EQ(failure, std::make_pair(403, std::string("ZarnAgentBrowser port is held by another user.")));
  // The health probe carries no token and may still ask.
  EXPECT_FALSE(run(bridge(port).checkHealth()).running);
  // The listener hangs up without replying, so the probe above reports that nothing is running.
  // What the probe sent has still been saved, and the last check searches it for the token.
  ASSERT_TRUE(test::pollUntil([&] { return std::filesystem::exists(shared / "connected"); }));
  EXPECT_EQ(test::readWholeFile(shared / "connected").find(kCompanionToken), std::string::npos);
}

}  // namespace
}  // namespace zarn
