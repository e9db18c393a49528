#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/NetnsSupport.h"

namespace zarn::test {

// A scripted UPnP Internet Gateway Device on 10.77.0.1 inside a VethGateway's
// namespace: answers SSDP searches on 239.255.255.250:1900 and serves its
// description and SOAP control on port 5000.
class FakeUPnPGateway {
 public:
  struct Script {
    std::string location = "http://10.77.0.1:5000/rootDesc.xml";
    std::string description = defaultDescription();
    int addPortMappingStatus = 200;
    std::string externalIPElement = "  203.0.113.5  ";
  };
  struct Request {
    std::string method;
    std::string path;
    std::string soapAction;
    std::string body;
  };

  FakeUPnPGateway(NetnsThread& ns, Script script);
  ~FakeUPnPGateway();

  [[nodiscard]] std::vector<Request> requests();
  [[nodiscard]] int searches() const { return searches_.load(); }

  // WANIPConnection:1 at /ctl/IP1 listed before WANIPConnection:2 at /ctl/IP2.
  static std::string defaultDescription();

 private:
  void serve();
  void answerSearch();
  void answerHTTP(int client);
  std::string soapReply(const Request& request, int& status);

  Script script_;
  int ssdp_ = -1;
  int http_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> searches_{0};
  std::mutex mutex_;
  std::vector<Request> requests_;
  std::string mappedClient_;
  std::string mappedPort_;
  std::thread thread_;
};

}  // namespace zarn::test
