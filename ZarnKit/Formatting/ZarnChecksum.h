#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace zarn {

// File digests as 64 lower-case hexadecimal digits; failures throw std::system_error.
namespace ZarnChecksum {
// SHA-256 of the whole file, read `chunkSize` bytes at a time (callers pass 1 MiB).
std::string sha256(const std::filesystem::path& file, std::int64_t chunkSize = 1 << 20);
// The same for an open file, read from its start with positioned reads (the
// descriptor's offset is left as it was), so what was hashed is what it holds.
std::string sha256(int fd, std::int64_t chunkSize = 1 << 20);
// A cheap fingerprint: SHA-256 over the size (8 bytes, little-endian) and the first
// and last `sampleBytes` bytes.
std::string partialFingerprint(const std::filesystem::path& file, std::int64_t sampleBytes);
}  // namespace ZarnChecksum

}  // namespace zarn
