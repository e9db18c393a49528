#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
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

  // Runs each of `commands` (the program's arguments; a first word "sh" runs the rest as a
  // shell line instead) in turn with the state folder on a full disk: a tmpfs of a mount
  // namespace of the test's own, filled up but for `spareKiB`. The output holds each
  // command's output and "exit=N". Nothing where no mount namespace can be made.
  std::optional<ProgramResult> runOnFullStateDisk(const std::vector<std::vector<std::string>>& commands,
                                                  int spareKiB = 0) const {
    if (runProgram({"unshare", "-m", "true"}).exitCode != 0) return std::nullopt;
    auto quoted = [](const std::string& word) {
      std::string out = "'";
      for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
      return out + "'";
    };
    const auto state = quoted(stateDir().string());
    std::string script = "set -e; cp -a " + state + " " + quoted(stateDir().string() + ".orig") +
                         "; mount -t tmpfs -o size=512k tmpfs " + state + "; cp -a " +
                         quoted(stateDir().string() + ".orig/.") + " " + state + "/; dd if=/dev/zero of=" + state +
                         "/.spare bs=1k count=" + std::to_string(spareKiB) + " 2>/dev/null; dd if=/dev/zero of=" +
                         state + "/.filler bs=4k 2>/dev/null || true; rm " + state + "/.spare; set +e; cd " +
                         quoted(workDir().string());
    for (const auto& command : commands) {
      std::string line;
      if (!command.empty() && command.front() == "sh") {
        for (std::size_t i = 1; i < command.size(); ++i) line += command[i] + " ";
      } else {
        line = quoted(program());
        for (const auto& word : command) line += " " + quoted(word);
      }
      script += "; " + line + "; echo exit=$?";
    }
    return runProgram({"unshare", "-m", "sh", "-c", script});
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
