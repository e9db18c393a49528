/*
 * Gives plugin executor tests their surroundings: files with chosen modes, a time bound on calls
 * that may hang, a webhook receiver, a log to read back and an nginx shared by a suite. The
 * receiver runs as a separate process and passes its requests back through a file of JSON lines,
 * which is parsed afresh on each query.
 */
#include "tests/ZarnTorrentCore/support/PluginExecutorFixtures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Logging/ZarnAppLogger.h"

namespace zarn::test {

void writeFile(const std::filesystem::path& path, const std::string& text, mode_t mode) {
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream is closed at the end of this statement, so the content is written before
  // the mode changes, and a mode without write permission works too.
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}

// A file that cannot be opened reads as an empty string, which is why the receiver's list is
// simply empty before its first request.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool finishesWithin(const std::function<void()>& action, std::chrono::seconds bound,
                    const std::vector<std::filesystem::path>& fifos) {
  auto done = std::async(std::launch::async, action);
  // get() rethrows what the action threw, so a failure inside it reaches the caller.
  if (done.wait_for(bound) == std::future_status::ready) {
    done.get();
    return true;
  }
  // Returning at the bound would not help, as the future of std::async waits for its thread when
  // destroyed. The loop therefore runs until the action has ended.
  while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    for (const auto& fifo : fifos) {
      // Without a reader this non-blocking open fails at once. With one it succeeds and releases a
      // blocked open, and the close then gives the reader end of file.
      int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
    }
  }
  done.get();
  return false;
}

WebhookReceiver::WebhookReceiver()
    : port_(freeLoopbackPort()),
      process_({"/usr/bin/python3", ::zarn::test::sourcePath("/tests/support/peers/webhook_receiver.py"), std::to_string(port_),
                (dir_ / "requests.jsonl").string()}) {
  if (!waitForPort(port_)) throw std::runtime_error("the webhook receiver did not start");
}

std::vector<Json> WebhookReceiver::requests() const {
  std::vector<Json> out;
  std::istringstream lines(readFile(dir_ / "requests.jsonl"));
  for (std::string line; std::getline(lines, line);) out.push_back(parseJSON(line));
  return out;
}

std::optional<std::string> headerOf(const Json& request, const std::string& name) {
  for (const auto& [key, value] : request["headers"].items()) {
    if (asciiLowercased(key) == asciiLowercased(name)) return value.get<std::string>();
  }
  return std::nullopt;
}

LogCapture::LogCapture()
    : logger_(std::make_shared<ZarnAppLogger>("ExecutorTest", dir_.path(), 1 << 20, 1, nullptr)) {}

std::vector<std::string> LogCapture::lines() const {
  std::vector<std::string> out;
  auto entries = logger_->recentEntries(10000, ZarnLogLevel::debug);
  // Walked backwards to turn the logger's entries into oldest-first order.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    out.push_back(label(it->level) + " " + it->category + " " + it->message);
  }
  return out;
}

// The folder is made on first use, and start() comes through here too, so a suite that puts no
// files in it still gets one.
const std::filesystem::path& SuiteNginx::root() {
  if (!root_) root_ = std::make_unique<TempDir>();
  return root_->path();
}

void SuiteNginx::start(const std::string& serverDirectives) { server_ = std::make_unique<NginxServer>(root(), serverDirectives); }

// The server goes before the folder it was started on. A later root() makes a new folder.
void SuiteNginx::stop() {
  server_.reset();
  root_.reset();
}

}  // namespace zarn::test
