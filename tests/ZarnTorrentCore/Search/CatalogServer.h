#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/ZarnTorrentCore/Search/SearchAnswerServer.h"
#include "tests/support/NetworkServers.h"
#include "tests/support/TestSupport.h"

namespace zarn::test {

// nginx on loopback serving catalogue documents and provider answers with its own
// ETags and 304s. The access log holds each request's target, its If-None-Match and
// the status nginx answered.
class CatalogServer {
 public:
  struct LoggedRequest {
    std::string target;
    std::string ifNoneMatch;  // empty when the request had none
    int status = 0;
  };

  CatalogServer() {
    std::filesystem::create_directories(root());
    std::filesystem::create_directories(root() / "noetag");
    server_ = std::make_unique<NginxServer>(
        root(),
        "access_log " + (dir_.path() / "access.log").string() + " zarncatalog;\n"
        "default_type application/json;\n"
        "location /noetag/ { etag off; }\n"
        "location /fail500 { return 500; }\n",
        "log_format zarncatalog escape=none '$request_uri\\t$http_if_none_match\\t$status';\n");
  }

  [[nodiscard]] std::string url(const std::string& target) const { return server_->baseURL() + target; }
  [[nodiscard]] std::filesystem::path root() const { return dir_.path() / "root"; }

  void write(const std::string& name, const std::string& bytes) const {
    auto path = root() / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }

  // Every request served so far, in order.
  [[nodiscard]] std::vector<LoggedRequest> requests() const {
    std::vector<LoggedRequest> out;
    for (const auto& line : accessLogThroughMarker(dir_.path() / "access.log", server_->baseURL(), ++markers_)) {
      auto tab1 = line.find('\t');
      auto tab2 = line.find('\t', tab1 + 1);
      if (tab1 == std::string::npos || tab2 == std::string::npos) continue;
      out.push_back({line.substr(0, tab1), line.substr(tab1 + 1, tab2 - tab1 - 1), std::atoi(line.c_str() + tab2 + 1)});
    }
    return out;
  }

 private:
  TempDir dir_;
  std::unique_ptr<NginxServer> server_;
  mutable int markers_ = 0;
};

}  // namespace zarn::test
