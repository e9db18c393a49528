#include "ZarnKit/Logging/ZarnAppLogger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "ZarnKit/Foundation/JSON.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

ZarnAppLogger::VersionProvider fixedVersion() {
  return [] { return ZarnAppVersion{"1.0.0", "100"}; };
}

std::vector<std::string> readLines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ZarnAppLoggerMasking, MasksEverySecretShapeAndNothingElse) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"Authorization: Bearer abcdefgh.ij_kl-mn", "Authorization: Bearer [REDACTED]"},
      {"header BEARER   tok12345", "header BEARER   [REDACTED]"},
      {"Bearer short7x", "Bearer short7x"},
      {"key sk-abcdefghij0123 used", "key [REDACTED_KEY] used"},
      {"key AIzaSyA1234567890abcdefXY used", "key [REDACTED_KEY] used"},
      {"password=hunter2, next", "password=[REDACTED], next"},
      {"PassWord = 'x' stays", "PassWord = 'x' stays"},
      {"token : abc;def", "token : [REDACTED];def"},
      {"api_key=K1 api-key:K2 apikey=K3", "api_key=[REDACTED] api-key:[REDACTED] apikey=[REDACTED]"},
      {"client_secret=s3cr3t\"tail", "client_secret=[REDACTED]\"tail"},
      {"accessToken=abc", "accessToken=[REDACTED]"},
      // Tracker URLs.
      {"GET https://t.example/announce.php?passkey=0123abcd&info_hash=%12",
       "GET https://t.example/announce.php?passkey=[REDACTED]&info_hash=%12"},
      {"https://t.example/announce/0123456789abcdef0123456789ABCDEF?x=1",
       "https://t.example/announce/[REDACTED]?x=1"},
      {"https://t.example/0123456789abcdef0123456789abcdef/announce",
       "https://t.example/[REDACTED]/announce"},
      {"proxy http://alice:wonder land@h", "proxy http://alice:wonder land@h"},
      {"proxy socks5://alice:s3cret@127.0.0.1:1080 up", "proxy socks5://alice:[REDACTED]@127.0.0.1:1080 up"},
      {"Proxy-Authorization: Basic YWxpY2U6czNjcmV0", "Proxy-Authorization: Basic [REDACTED]"},
      // Ordinary text.
      {"Announced to udp://tracker.example:6969/announce, 37 peers", nullptr},
      {"info_hash=0123456789abcdef0123456789abcdef01234567", nullptr},
      {"token bucket refilled with 16384 bytes", nullptr},
      {"skipped task-abcdefghijklmnop", nullptr},
      {"mailto:someone@example.org and https://example.org/a@b", nullptr},
      {"Basic mode enabled", nullptr},
      {"Türkçe metin: ğüşiöç", nullptr},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ZarnAppLogger::redactSecrets(c.input), c.expected ? c.expected : c.input) << c.input;
}

class ZarnAppLoggerFiles : public ::testing::Test {
 protected:
  ZarnAppLogger make(std::uint64_t maxBytes = 2'097'152, std::int64_t rotated = 5) {
    return ZarnAppLogger("ZarnTorrent", dir.path() / "logs", maxBytes, rotated, fixedVersion());
  }
  test::TempHome home;
  test::TempDir dir;
};

TEST_F(ZarnAppLoggerFiles, WritesOneSortedCompactLinePerCall) {
  auto logger = make();
  logger.info("token=abc fetched https://x.example/a", "password=visible");
  auto lines = readLines(logger.currentLogFileURL());
  ASSERT_EQ(lines.size(), 1u);
  std::regex shape(
      R"re(\{"build":"100","category":"password=visible","id":"[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}","level":"info","message":"token=\[REDACTED\] fetched https:\\/\\/x.example\\/a","timestamp":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z","version":"1.0.0"\})re");
  EXPECT_TRUE(std::regex_match(lines[0], shape)) << lines[0];

  struct stat st {};
  ASSERT_EQ(::stat(logger.logDirectoryURL().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(logger.currentLogFileURL().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ZarnAppLoggerFiles, ConfigurationIsClampedAndNamed) {
  ZarnAppLogger small("My App", std::nullopt, 100, 0, fixedVersion());
  EXPECT_EQ(small.maxFileBytes(), 4096u);
  EXPECT_EQ(small.maxRotatedFiles(), 1);
  EXPECT_EQ(small.currentLogFileURL(), home.path() / ".local/share/Halvorn/My App/logs/my-app.log");
  EXPECT_FALSE(fs::exists(small.logDirectoryURL()));  // nothing is made before the first line

  auto a = ZarnAppLogger::shared("ZarnTorrentSharedTest");
  auto b = ZarnAppLogger::shared("ZarnTorrentSharedTest", fixedVersion());
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->maxFileBytes(), 2'097'152u);
  EXPECT_EQ(a->maxRotatedFiles(), 5);
}

TEST_F(ZarnAppLoggerFiles, RotatesKeepingTheNewestFiles) {
  auto logger = make(4096, 5);
  const std::string filler(300, 'x');
  int rotations = 0;
  for (int i = 0; rotations < 7; ++i) {
    bool full = fs::exists(logger.currentLogFileURL()) && fs::file_size(logger.currentLogFileURL()) >= 4096;
    if (full) ++rotations;
    logger.info("line " + std::to_string(i) + " " + filler, "test");
    if (full) {
      // The rotation happened before this line was written: it opens a fresh file.
      ASSERT_EQ(readLines(logger.currentLogFileURL()).size(), 1u);
    }
  }
  for (int n = 1; n <= 5; ++n) EXPECT_TRUE(fs::exists(dir / ("logs/zarntorrent.log." + std::to_string(n))));
  EXPECT_FALSE(fs::exists(dir / "logs/zarntorrent.log.6"));
  // After seven rotations the first file's lines are gone.
  for (int n = 1; n <= 5; ++n)
    for (const auto& line : readLines(dir / ("logs/zarntorrent.log." + std::to_string(n))))
      EXPECT_EQ(line.find("\"line 0 "), std::string::npos);

  logger.clear();
  EXPECT_TRUE(fs::is_empty(logger.logDirectoryURL()));
}

TEST_F(ZarnAppLoggerFiles, ReadsBackNewestFirstFromTheCurrentFileOnly) {
  auto logger = make();
  fs::create_directories(logger.logDirectoryURL());
  std::ofstream(dir / "logs/zarntorrent.log.1")
      << R"({"build":"1","category":"old","id":"X","level":"error","message":"rotated","timestamp":"t","version":"1"})"
      << "\n";
  logger.info("first", "queue");
  logger.warn("second", "queue");
  {
    std::ofstream out(logger.currentLogFileURL(), std::ios::app);
    out << R"({"build":"1","category":"c","id":"Y","level":"error","timestamp":"t","version":"1"})" << "\n";
    out << "not json at all\n\n";
  }
  logger.debug("third", "network");
  logger.error("fourth", "security");

  auto warnings = logger.recentEntries(120, ZarnLogLevel::warn);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].message, "fourth");
  EXPECT_EQ(warnings[1].message, "second");
  auto all = logger.recentEntries(3, ZarnLogLevel::debug);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2].message, "second");

  auto text = logger.exportPlainText(2, ZarnLogLevel::debug);
  std::regex shape(
      R"(\[[^\]]+\] \[DEBUG\] \[v1\.0\.0#100\] \[network\] third\n\[[^\]]+\] \[ERROR\] \[v1\.0\.0#100\] \[security\] fourth)");
  EXPECT_TRUE(std::regex_match(text, shape)) << text;

  logger.clear();
  EXPECT_TRUE(logger.recentEntries(10, ZarnLogLevel::debug).empty());
  EXPECT_EQ(logger.exportPlainText(10, ZarnLogLevel::debug), "");
}

TEST_F(ZarnAppLoggerFiles, WriteFailureGoesToStandardErrorAndLaterCallsRecover) {
  std::ofstream(dir / "blocked") << "a file where the folder should be";
  ZarnAppLogger logger("Blocked", dir / "blocked" / "logs", 4096, 5, fixedVersion());
  testing::internal::CaptureStderr();
  logger.info("lost", "test");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[ZarnAppLogger:Blocked] write failed: "), std::string::npos) << err;

  fs::remove(dir / "blocked");
  logger.info("kept", "test");
  auto entries = logger.recentEntries(10, ZarnLogLevel::debug);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message, "kept");
}

TEST_F(ZarnAppLoggerFiles, ConcurrentWritersLoseNoLineAcrossRotation) {
  auto logger = make();
  constexpr int kThreads = 8;
  constexpr int kLines = 10'000;
  auto message = [](int t, int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "t%d-%05d", t, i);
    return std::string(buf);
  };
  // The lines overflow six files, so rotation runs (and drops the oldest file) while they are written.
  ZarnLogEntry sample{"E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "2026-03-01T09:15:02.481Z", ZarnLogLevel::info,
                      "swarm", message(0, 0), "1.0.0", "100"};
  const std::size_t lineBytes = writeJSON(sample.toJSON(), false).size() + 1;
  ASSERT_GT(lineBytes * kThreads * kLines, 6 * 2'097'152u);

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) logger.info(message(t, i), "swarm");
    });
  for (auto& th : threads) th.join();

  EXPECT_FALSE(fs::exists(dir / "logs/zarntorrent.log.6"));
  std::vector<fs::path> files;
  for (int n = 5; n >= 1; --n) files.push_back(dir / ("logs/zarntorrent.log." + std::to_string(n)));
  files.push_back(logger.currentLogFileURL());
  std::vector<std::optional<int>> last(kThreads);
  for (const auto& file : files) {
    ASSERT_TRUE(fs::exists(file)) << file;
    for (const auto& line : readLines(file)) {
      auto entry = ZarnLogEntry::fromJSON(parseJSON(line));
      ASSERT_TRUE(entry) << line;
      int t = entry->message[1] - '0';
      int i = std::stoi(entry->message.substr(3));
      ASSERT_EQ(entry->message, message(t, i));
      // Oldest file first, each writer's lines follow on without a gap: only whole
      // files at the old end are ever dropped.
      if (last[t]) {
        ASSERT_EQ(i, *last[t] + 1) << line;
      }
      last[t] = i;
    }
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(last[t], kLines - 1) << "writer " << t;
}

}  // namespace
}  // namespace zarn
