#pragma once

#include <systemd/sd-bus.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/SessionBus.h"
#include "tests/support/TestSupport.h"

namespace zarn::test {

// A file manager on a bus that records what it is asked to show ("ShowItems <uri>").
class FakeFileManager {
 public:
  explicit FakeFileManager(const std::string& address);
  ~FakeFileManager();
  FakeFileManager(const FakeFileManager&) = delete;
  FakeFileManager& operator=(const FakeFileManager&) = delete;

  std::vector<std::string> calls();

 private:
  static int handle(sd_bus_message* m, void* self, sd_bus_error*);

  sd_bus* bus_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace zarn::test
