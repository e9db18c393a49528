#include "ZarnKit/Formatting/ZarnChecksum.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <system_error>

#include "ZarnKit/Foundation/Crypto.h"
#include "ZarnKit/Foundation/Encoding.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

std::string runSha256sum(const fs::path& file) {
  std::string command = "sha256sum '" + file.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {};
  char buffer[65] = {};
  std::size_t n = std::fread(buffer, 1, 64, pipe);
  ::pclose(pipe);
  return std::string(buffer, n);
}

void writeBytes(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

TEST(ZarnChecksum, MatchesSha256sumOnALargeFile) {
  test::TempDir dir;
  auto file = dir / "big.bin";
  {
    std::ofstream out(file, std::ios::binary);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::string block(1 << 16, '\0');
    for (int b = 0; b < 50 * 16; ++b) {  // 50 MiB, not a multiple of nothing in particular
      for (auto& c : block) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        c = static_cast<char>(state >> 56);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    out.write("tail", 4);
  }
  ASSERT_EQ(fs::file_size(file), 50u * 1024 * 1024 + 4);
  EXPECT_EQ(ZarnChecksum::sha256(file, 1 << 20), runSha256sum(file));
}

TEST(ZarnChecksum, HashesSmallAndMissingFiles) {
  test::TempDir dir;
  writeBytes(dir / "empty", "");
  EXPECT_EQ(ZarnChecksum::sha256(dir / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  writeBytes(dir / "abc", "abc");
  EXPECT_EQ(ZarnChecksum::sha256(dir / "abc", 1), runSha256sum(dir / "abc"));
  EXPECT_THROW(ZarnChecksum::sha256(dir / "missing"), std::system_error);
  EXPECT_THROW(ZarnChecksum::partialFingerprint(dir / "missing", 16), std::system_error);
}

// Only regular files are hashed: a FIFO in a file's place is refused at once rather
// than holding the caller until some writer opens it, and so are folders and devices.
TEST(ZarnChecksum, RefusesWhatIsNoRegularFile) {
  test::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "folder");
  for (const fs::path& path : {dir / "fifo", dir / "folder", fs::path("/dev/zero")}) {
    SCOPED_TRACE(path.string());
    EXPECT_THROW(ZarnChecksum::sha256(path), std::system_error);
    EXPECT_THROW(ZarnChecksum::partialFingerprint(path, 16), std::system_error);
  }
}

TEST(ZarnChecksum, FingerprintCoversSizeAndBothEnds) {
  test::TempDir dir;
  writeBytes(dir / "empty", "");
  std::uint8_t zeros[8] = {};
  auto zeroDigest = sha256(ByteView(zeros, 8));
  EXPECT_EQ(ZarnChecksum::partialFingerprint(dir / "empty", 16), hexEncode(ByteView(zeroDigest.data(), 32)));

  // Overlapping samples hash the shared bytes twice.
  writeBytes(dir / "short", "abcdef");
  std::string expected = std::string("\x06\0\0\0\0\0\0\0", 8) + "abcd" + "cdef";
  auto digest = sha256(asBytes(expected));
  EXPECT_EQ(ZarnChecksum::partialFingerprint(dir / "short", 4), hexEncode(ByteView(digest.data(), 32)));

  std::string content(1000, 'a');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  writeBytes(dir / "f", content);
  const auto base = ZarnChecksum::partialFingerprint(dir / "f", 100);
  auto variant = [&](std::string changed) {
    writeBytes(dir / "g", changed);
    return ZarnChecksum::partialFingerprint(dir / "g", 100);
  };
  std::string middle = content;
  middle[500] = 'Z';
  EXPECT_EQ(variant(middle), base);
  std::string first = content;
  first[99] = 'Z';
  EXPECT_NE(variant(first), base);
  std::string last = content;
  last[900] = 'Z';
  EXPECT_NE(variant(last), base);
  EXPECT_NE(variant(content + "x"), base);
}

}  // namespace
}  // namespace zarn
