/*
 * Starts real server programs on free loopback ports for network tests. A constructor picks a
 * port, writes what configuration the program needs into a scratch folder, launches it through
 * startAndWait and throws if the port does not open. An open port is not proof enough for two of
 * them: NginxServer checks by plainGet that the answer comes from its own process, and
 * OpenTrackerServer polls until its whitelist is in force. accessLogThroughMarker works on the log
 * of a running nginx, using a request of its own to know when earlier entries are written.
 */
#include "tests/support/NetworkServers.h"

#include "ZarnKit/Net/HTTPClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace zarn::test {

namespace {

void writeText(const std::filesystem::path& path, const std::string& text) {
  // Truncating matters for NginxServer, which rewrites the same file on each attempt.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::unique_ptr<ServerProcess> startAndWait(std::vector<std::string> argv, std::uint16_t port,
                                            std::optional<std::filesystem::path> log = std::nullopt) {
  auto process = std::make_unique<ServerProcess>(std::move(argv), std::map<std::string, std::string>{}, log);
  if (!waitForPort(port)) throw std::runtime_error("server did not start on port " + std::to_string(port));
  return process;
}

// One blocking HTTP/1.0 GET on 127.0.0.1; the whole reply, or empty on failure.
std::string plainGet(std::uint16_t port, const std::string& target) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return {};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    // With HTTP/1.0 and no keep-alive the server closes the connection after its reply, and that
    // close is what ends the recv loop.
    std::string request = "GET " + target + " HTTP/1.0\r\n\r\n";
    if (::send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      ssize_t n;
      while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return reply;
}

}  // namespace

// Both directive strings go into the configuration unchanged, so they must be complete nginx
// directives with their semicolons or braces; a syntax error keeps nginx from starting.
NginxServer::NginxServer(std::filesystem::path root, const std::string& serverDirectives,
                         const std::string& httpDirectives)
    : port_(0) {
  auto d = dir_.path();
  std::filesystem::create_directories(d / "tmp");
  // Started as root without this line, nginx would hand its workers to an unprivileged account,
  // which may have no access to the scratch folder or `root`.
  std::string user = ::geteuid() == 0 ? "user root;\n" : "";
  // A test running alongside may pick the same free port before either server binds it;
  // both would then talk to one server. Each server answers its own folder's name at a
  // path of its own (never logged), and another port is tried until the answer is ours.
  const std::string identity = "/.test-server-identity";
  for (int attempt = 1;; ++attempt) {
    port_ = freeLoopbackPort();
    // "daemon off" keeps nginx in the foreground, so process_ stays the handle of the running
    // server. The log, pid and temporary paths all point into the scratch folder, so servers
    // running side by side do not share them.
    writeText(d / "nginx.conf", user +
                                    "worker_processes 1;\n"
                                    "daemon off;\n"
                                    "error_log " + (d / "error.log").string() + " warn;\n"
                                    "pid " + (d / "nginx.pid").string() + ";\n"
                                    "events { worker_connections 64; }\n"
                                    "http {\n"
                                    "  access_log off;\n"
                                    "  client_body_temp_path " + (d / "tmp").string() + ";\n"
                                    "  proxy_temp_path " + (d / "tmp").string() + ";\n"
                                    "  fastcgi_temp_path " + (d / "tmp").string() + ";\n"
                                    "  uwsgi_temp_path " + (d / "tmp").string() + ";\n"
                                    "  scgi_temp_path " + (d / "tmp").string() + ";\n" + httpDirectives +
                                    "\n  server {\n"
                                    "    listen 127.0.0.1:" + std::to_string(port_) + ";\n"
                                    "    root " + root.string() + ";\n"
                                    "    location = " + identity + " { access_log off; default_type text/plain; return 200 \"" +
                                    d.string() + "\"; }\n" + serverDirectives + "\n"
                                    "  }\n"
                                    "}\n");
    // A port that never opens throws straight out of the loop; only an answer from a different
    // server leads to another attempt.
    process_ = startAndWait({"nginx", "-p", d.string(), "-c", (d / "nginx.conf").string()}, port_);
    // The scratch folder's path serves as the identity, since another server would answer with its
    // own folder or an error page.
    if (plainGet(port_, identity).find(d.string()) != std::string::npos) return;
    process_.reset();
    // Checked after the fifth mismatch, so at most five ports are tried.
    if (attempt == 5) throw std::runtime_error("nginx found another server on each port it was given");
  }
}

PlainHTTPServer::PlainHTTPServer(std::filesystem::path root) : port_(freeLoopbackPort()) {
  process_ = startAndWait({"/usr/bin/python3", "-m", "http.server", std::to_string(port_), "--bind", "127.0.0.1",
                           "--directory", root.string()},
                          port_);
}

SocksServer::SocksServer(std::optional<std::string> username, std::optional<std::string> password)
    : port_(freeLoopbackPort()) {
  std::vector<std::string> argv{"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port_)};
  // The two options are added independently, but microsocks accepts a user name and password only
  // together, so callers should give both or neither.
  if (username) argv.insert(argv.end(), {"-u", *username});
  if (password) argv.insert(argv.end(), {"-P", *password});
  process_ = startAndWait(std::move(argv), port_);
}

TinyproxyServer::TinyproxyServer(std::optional<std::string> username, std::optional<std::string> password)
    : port_(freeLoopbackPort()) {
  std::string conf = "Port " + std::to_string(port_) +
                     "\n"
                     "Listen 127.0.0.1\n"
                     "Timeout 30\n"
                     "MaxClients 20\n"
                     "LogLevel Critical\n"
                     "Allow 127.0.0.1\n";
  if (::geteuid() == 0) conf += "User root\nGroup root\n";
  // Needs both values: with only one of them the proxy runs without authentication.
  if (username && password) conf += "BasicAuth " + *username + " " + *password + "\n";
  writeText(dir_.path() / "tinyproxy.conf", conf);
  // -d keeps tinyproxy in the foreground, so process_ refers to the server itself.
  process_ = startAndWait({"tinyproxy", "-d", "-c", (dir_.path() / "tinyproxy.conf").string()}, port_);
}

OpenTrackerServer::OpenTrackerServer(const std::vector<std::string>& whitelistedInfoHashHex)
    : port_(freeLoopbackPort()) {
  std::string list;
  for (const auto& hex : whitelistedInfoHashHex) list += hex + "\n";
  writeText(dir_.path() / "wl.txt", list);
  // It reads the list after dropping to "nobody" inside its chroot folder.
  namespace fs = std::filesystem;
  // The folder becomes 0755 and the list below 0644: "nobody" can enter the one and read the
  // other, while writing stays with the owner.
  fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(dir_.path() / "wl.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                              fs::perms::others_read);
  // Given twice below, as -p for TCP and -P for UDP, which is why both announce URLs can use
  // port_.
  auto p = std::to_string(port_);
  // Debian's build serves whitelisted hashes only; the list path is inside the chroot folder.
  std::vector<std::string> argv{"opentracker", "-i", "127.0.0.1", "-p", p, "-P", p, "-d", dir_.path().string()};
  if (::geteuid() == 0) argv.insert(argv.end(), {"-u", "nobody"});
  argv.insert(argv.end(), {"-w", "/wl.txt"});
  process_ = startAndWait(std::move(argv), port_);
  // The port opens before the list is read: wait until a listed hash is served (a
  // "stopped" probe would not do, it is answered without looking at the list).
  if (whitelistedInfoHashHex.empty()) return;
  std::string hash;
  // Turns the hex digits into percent-encoded bytes: "0aff" becomes "%0a%ff", and 40 digits become
  // the 20 raw bytes an announce carries. The bound `i + 1` leaves out an unpaired last digit.
  for (std::size_t i = 0; i + 1 < whitelistedInfoHashHex[0].size(); i += 2) hash += "%" + whitelistedInfoHashHex[0].substr(i, 2);
  // A real announce, with a peer_id of the required 20 characters. left=0 presents the probe as a
  // seeder on port 1, so the first listed hash may already show that peer when a test begins.
  auto probe = "/announce?info_hash=" + hash + "&peer_id=-ZT0000-readinessprb&port=1&compact=1&left=0&numwant=0";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Repeats only while the tracker answers with its refusal; after ten seconds the constructor
  // returns without an error.
  while (plainGet(port_, probe).find("not authorized") != std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// `markerNumber` must be new for each call on the same log: a reused number would match the old
// marker line at once, before the latest requests are logged.
std::vector<std::string> accessLogThroughMarker(const std::filesystem::path& log, const std::string& baseURL,
                                                int markerNumber) {
  const std::string marker = "/log-marker-" + std::to_string(markerNumber);
  HTTPRequest request;
  request.url = baseURL + marker;
  request.idleTimeoutSeconds = 10;
  // The outcome of the request does not matter, as nginx logs it even when the path does not
  // exist.
  try {
    HTTPClient::perform(request);
  } catch (const HTTPError&) {
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    // Each round reads the log again from its start into a new vector, so no line is collected
    // twice.
    std::ifstream in(log);
    std::vector<std::string> lines;
    bool marked = false;
    std::string line;
    while (std::getline(in, line)) {
      // The space or tab after the number keeps marker 1 from matching "/log-marker-12". The log
      // format must therefore put one of them right after the request path.
      if (line.find(marker + " ") != std::string::npos || line.find(marker + "\t") != std::string::npos) marked = true;
      // Leaves out markers of earlier calls as well as this one.
      if (line.find("/log-marker-") == std::string::npos) lines.push_back(std::move(line));
    }
    // After 20 seconds without the marker, the lines read so far are returned instead of an error.
    if (marked || std::chrono::steady_clock::now() > deadline) return lines;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace zarn::test
