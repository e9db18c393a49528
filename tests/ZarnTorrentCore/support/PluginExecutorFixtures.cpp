#include "tests/ZarnTorrentCore/support/PluginExecutorFixtures.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "ZarnKit/Logging/ZarnAppLogger.h"

namespace zarn::test {

void writeFile(const std::filesystem::path& path, const std::string& text, mode_t mode) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

LogCapture::LogCapture()
    : logger_(std::make_shared<ZarnAppLogger>("ExecutorTest", dir_.path(), 1 << 20, 1, nullptr)) {}

std::vector<std::string> LogCapture::lines() const {
  std::vector<std::string> out;
  auto entries = logger_->recentEntries(10000, ZarnLogLevel::debug);
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    out.push_back(label(it->level) + " " + it->category + " " + it->message);
  }
  return out;
}

const std::filesystem::path& SuiteNginx::root() {
  if (!root_) root_ = std::make_unique<TempDir>();
  return root_->path();
}

void SuiteNginx::start(const std::string& serverDirectives) { server_ = std::make_unique<NginxServer>(root(), serverDirectives); }

void SuiteNginx::stop() {
  server_.reset();
  root_.reset();
}

}  // namespace zarn::test
