/*
 * Runs a small HTTP server on a loopback port so that tests can script replies and later inspect
 * what was sent. A request is recorded first, then answered by the script stored under its method
 * and path, or with a 404 when there is none. Requests are handled off the test's thread while the
 * test changes scripts and reads records, so one mutex guards both collections.
 */
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zarn::test {

// The credits gateway and the account portal, played in process on 127.0.0.1: every
// path answers from a script the test sets, and every request is recorded.
class FakeCreditsGateway {
 public:
  struct Recorded {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
  };
  struct Answer {
    int status = 200;
    std::string body;
    std::map<std::string, std::string> headers;
  };
  using Script = std::function<Answer(const Recorded&)>;

  FakeCreditsGateway() {
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
      // The target as sent (still percent-encoded, with its query).
      Recorded recorded{request.method, request.target, {}, request.body};
      // Scripts are looked up without the query, so "GET /v1/me" also answers "/v1/me?x=1".
      // Without a '?' find gives npos and substr keeps the whole target.
      std::string route = request.target.substr(0, request.target.find('?'));
      for (const auto& [name, value] : request.headers) {
        std::string lower = name;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        recorded.headers[lower] = value;
      }
      // Copied under the lock and run after its release, so a script may itself call on() or
      // requests() without locking the mutex twice.
      Script script;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(recorded);
        auto it = scripts_.find(request.method + " " + route);
        if (it != scripts_.end()) script = it->second;
      }
      Answer answer = script ? script(recorded) : Answer{404, "no script", {}};
      response.status = answer.status;
      for (const auto& [name, value] : answer.headers) response.set_header(name, value);
      response.set_content(answer.body, "application/json");
    };
    for (auto* method : {"GET", "POST", "PUT", "DELETE"}) {
      std::string m = method;
      if (m == "GET") server_.Get(".*", handler);
      if (m == "POST") server_.Post(".*", handler);
      if (m == "PUT") server_.Put(".*", handler);
      if (m == "DELETE") server_.Delete(".*", handler);
    }
    // Binding before the thread starts means the port is known to baseURL() at once; the loop
    // below then waits up to about ten seconds for the server to run.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 10'000 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop() makes the listening call return so that join() can finish; destroying a thread that is
  // still joinable would end the program.
  ~FakeCreditsGateway() {
    server_.stop();
    thread_.join();
  }

  [[nodiscard]] std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  [[nodiscard]] int port() const { return port_; }

  void on(const std::string& methodAndPath, Script script) {
    std::lock_guard lock(mutex_);
    scripts_[methodAndPath] = std::move(script);
  }
  void answer(const std::string& methodAndPath, int status, std::string body) {
    on(methodAndPath, [status, body](const Recorded&) { return Answer{status, body, {}}; });
  }
  [[nodiscard]] std::vector<Recorded> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Compares the recorded target with its query, unlike the script lookup: "/v1/me?x=1" does not
  // count as "/v1/me".
  [[nodiscard]] std::size_t count(const std::string& method, const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& r : requests_)
      if (r.method == method && r.path == path) ++n;
    return n;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, Script> scripts_;
  std::vector<Recorded> requests_;
};

}  // namespace zarn::test
