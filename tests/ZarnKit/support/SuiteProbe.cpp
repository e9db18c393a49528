// A second process for the suite tests: posts notices, publishes and reads live
// tiles, probes processes and stands in for a running suite app.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "ZarnKit/Platform/ApplicationBusName.h"
#include "ZarnKit/Suite/ZarnSuiteCLIBridge.h"
#include "ZarnKit/Suite/ZarnSuiteCommandBus.h"
#include "ZarnKit/Suite/ZarnSuiteTelemetryBus.h"

using namespace zarn;

namespace {

// Returns 2, so a caller can tell a bad command line from the 1 that `alive` and `serve-app`
// return for a negative result. The text goes to stderr and leaves stdout to the results.
int usage() {
  std::cerr << "usage: zarn-suite-probe post-data-changed APP COUNT | alive PID | publish-tile FOLDER PRIORITY [stay]"
               " | read-tiles FOLDER MAX_AGE | serve-app BUS_NAME RECORD_FILE | publish-ram FOLDER [stay]"
               " | vm-summary FOLDER MOUNT_ROOT | listen APP FOLDER RECORD_FILE\n";
  return 2;
}

// Sleeps in a loop because one sleep ends after an hour. Control never comes back, so what `main`
// has built by then stays in scope until the process is killed.
[[noreturn]] void sleepForever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

int main(int argc, char** argv) {
  // Guarantees that argv[1] and argv[2] exist; the branches below check the exact count before
  // they read further arguments.
  if (argc < 3) return usage();
  std::string command = argv[1];
  if (command == "post-data-changed" && argc == 4) {
    auto app = ZarnSuiteApp::fromRawValue(argv[2]);
    if (!app) return usage();
    // `atoi` turns text that is not a number into 0, so such a COUNT posts nothing and still exits
    // with 0.
    for (int i = 0, n = std::atoi(argv[3]); i < n; ++i) ZarnSuiteCLIBridge::postDataChanged(*app);
    return 0;
  }
  if (command == "alive" && argc == 3) {
    // The answer is given twice, as a word on stdout and as the exit code, so a caller can use
    // either.
    bool alive = ZarnSuiteTelemetryBus::isPIDAlive(std::atoi(argv[2]));
    std::cout << (alive ? "alive" : "dead") << std::endl;
    return alive ? 0 : 1;
  }
  if (command == "publish-tile" && argc >= 4) {
    ZarnSuiteTelemetryBus bus{std::filesystem::path(argv[2])};
    // The tile carries this process's own PID as its sender, so that sender is alive only while
    // the probe runs. A test picks `stay` for a live sender and leaves it out for one that has
    // exited.
    ZarnLiveActivityTile tile(ZarnSuiteApp::zarnTorrent, std::chrono::system_clock::now(), ::getpid(), "Downloading",
                              "İndiriliyor", "2 active", std::nullopt, 0.5, std::nullopt,
                              ZarnLiveActivityTile::Tone::active, std::atoll(argv[3]));
    bus.publishLiveTile(tile, true);
    // `std::endl` flushes, which matters before `stay`: text left in the buffer of a pipe would
    // not reach the parent while the probe sleeps.
    std::cout << "published" << std::endl;
    if (argc == 5 && std::string(argv[4]) == "stay") sleepForever();
    return 0;
  }
  if (command == "read-tiles" && argc == 4) {
    ZarnSuiteTelemetryBus bus{std::filesystem::path(argv[2])};
    // MAX_AGE may have a fraction; `atof` reads text that is not a number as 0.
    for (auto& tile : bus.readLiveTiles(std::chrono::system_clock::now(), std::atof(argv[3])))
      std::cout << tile.id() << " " << tile.senderPID << std::endl;
    return 0;
  }
  if (command == "serve-app" && argc == 4) {
    std::string record = argv[3];
    auto name = ApplicationBusName::claim(
        argv[2],
        [record] {
          // The stream is a temporary: it appends the line and closes the file at the end of the
          // statement, so a test can read the record while the probe is still running.
          std::ofstream(record, std::ios::app) << "activate\n";
        },
        [](std::function<void()> work) { work(); });
    if (!name) {
      std::cerr << "cannot claim " << argv[2] << std::endl;
      return 1;
    }
    std::cout << "serving" << std::endl;
    sleepForever();
  }
  if (command == "publish-ram" && argc >= 3) {
    ZarnSuiteTelemetryBus bus{std::filesystem::path(argv[2])};
    // Fixed figures for the reader to compare with. The 2'500'000'000 bytes do not fit a signed
    // 32-bit integer, so a narrowed field would show.
    ZarnRAMLiveStatus status{.timestamp = std::chrono::system_clock::now(),
                             .senderPID = ::getpid(),
                             .memory = {.physicalTotalBytes = 1,
                                        .pressureLevel = "normal",
                                        .activeDiskPoolCount = 1,
                                        .diskPoolVirtualBytes = 2'500'000'000,
                                        .diskPoolNames = {"Pool A"}}};
    bus.publishRAMStatus(status, true);
    std::cout << "published" << std::endl;
    if (argc == 4 && std::string(argv[3]) == "stay") sleepForever();
    return 0;
  }
  if (command == "vm-summary" && argc == 4) {
    ZarnSuiteTelemetryBus bus{std::filesystem::path(argv[2]), {.memory = {}, .mountRoot = std::filesystem::path(argv[3])}};
    auto summary = bus.readVirtualMemorySummary(std::chrono::system_clock::now());
    // One line: the count, the virtual bytes, the actual bytes, then the names, each after a
    // space. A name that contains spaces looks like several.
    std::cout << summary.memory.mountedSparseDiskCount << " " << summary.memory.sparseDiskVirtualBytes << " "
              << summary.memory.sparseDiskActualBytes;
    for (auto& name : summary.memory.sparseDiskNames) std::cout << " " << name;
    std::cout << std::endl;
    return 0;
  }
  if (command == "listen" && argc == 5) {
    // A sibling app: owns its bus name and writes each command it gets.
    auto app = ZarnSuiteApp::fromRawValue(argv[2]);
    if (!app) return usage();
    std::string record = argv[4];
    // Runs the work at once on the calling thread, so the callbacks need no event loop while the
    // main thread sleeps.
    Dispatcher inline_ = [](std::function<void()> work) { work(); };
    auto name = ApplicationBusName::claim(
        app->bundleIdentifier(), [record] { std::ofstream(record, std::ios::app) << "activate\n"; }, inline_);
    ZarnSuiteCommandBus bus{std::filesystem::path(argv[3])};
    bus.startListening(
        *app,
        [record](ZarnSuiteCommandEnvelope envelope) {
          // A command without a payload is written with "-", which keeps three fields on each such
          // line.
          std::ofstream(record, std::ios::app) << "command " << envelope.kind.rawValue() << " "
                                               << envelope.payload.value_or("-") << "\n";
        },
        inline_);
    // Written after the claim and `startListening` have returned, so a test that finds the pid
    // line knows that both calls are over.
    std::ofstream(record, std::ios::app) << "pid " << ::getpid() << "\n";
    std::cout << "listening" << std::endl;
    sleepForever();
  }
  // Reached by an unknown command and by a known one with the wrong number of arguments.
  return usage();
}
