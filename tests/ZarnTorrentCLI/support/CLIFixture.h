#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Foundation/Crypto.h"
#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Paths.h"
#include "ZarnTorrentCore/Storage/TorrentPersistenceStore.h"
#include "tests/support/SessionBus.h"
#include "tests/support/TestSupport.h"

namespace zarn::test {

// Runs the real `zarntorrent` in a temporary home, with no session bus unless a
// test brings its own.
class CLIFixture : public ::testing::Test {
 protected:
  CLIFixture() { std::filesystem::create_directories(workDir()); }

  static std::string program() { return ZARN_CLI_PROGRAM; }

  // The program with `args`, run in `cwd` (the work folder by default).
  ProgramResult run(const std::vector<std::string>& args, const std::filesystem::path& cwd = {},
                    std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
    std::vector<std::string> argv{"env", "-C", (cwd.empty() ? workDir() : cwd).string(), program()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, limit);
  }
  Json runJSON(const std::vector<std::string>& args, int expectedCode = 0) const {
    auto r = run(args);
    EXPECT_EQ(r.exitCode, expectedCode) << r.output << r.errors;
    EXPECT_EQ(r.errors, "");
    return parseJSON(r.output);
  }

  // A failing call, as text (on standard error) and again with "--json" (on standard
  // output): the exit code, and a message that begins with `message`.
  void expectFailure(const std::vector<std::string>& args, int code, const std::string& message) const {
    auto text = run(args);
    EXPECT_EQ(text.exitCode, code) << testing::PrintToString(args);
    EXPECT_EQ(text.output, "");
    EXPECT_TRUE(text.errors.starts_with("Error: " + message)) << text.errors;
    auto withJSON = args;
    withJSON.insert(withJSON.begin() + 1, "--json");
    auto json = runJSON(withJSON, code);
    EXPECT_TRUE(json["error"].get<std::string>().starts_with(message)) << json.dump();
    EXPECT_EQ(json["summary"], json["error"]);
  }

  [[nodiscard]] std::filesystem::path workDir() const { return home_.path() / "work"; }
  [[nodiscard]] static std::filesystem::path stateDir() { return paths::engineStateDirectory(); }
  [[nodiscard]] static std::filesystem::path queueFile() { return stateDir() / "queue.json"; }
  static std::string queueBytes() { return readFileIfExists(queueFile(), std::size_t{64} << 20).value_or("<missing>"); }

  static std::vector<PersistedTorrentRecord> queue() { return TorrentPersistenceStore().loadRecords(); }
  static void writeQueue(const std::vector<PersistedTorrentRecord>& records) {
    ASSERT_NE(TorrentPersistenceStore().saveRecords(records), SaveOutcome::failed);
  }

  // A queued record whose hash is the SHA-1 of `seed`.
  static PersistedTorrentRecord record(const std::string& seed, const std::string& name,
                                       TorrentStatus status = TorrentStatus::queued) {
    PersistedTorrentRecord r;
    r.id = makeUUID();
    r.infoHashHex = hexHash(seed);
    r.displayName = name;
    r.magnetURI = "magnet:?xt=urn:btih:" + r.infoHashHex;
    r.saveDirectoryPath = "/downloads";
    r.status = status;
    r.addedAt = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    return r;
  }
  static std::string hexHash(const std::string& seed) { return hexEncode(sha1(asBytes(seed))); }

 private:
  TempHome home_;
  NoSessionBus noBus_;
};

}  // namespace zarn::test
