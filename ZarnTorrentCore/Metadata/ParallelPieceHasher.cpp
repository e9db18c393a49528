#include "ZarnTorrentCore/Metadata/ParallelPieceHasher.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "ZarnKit/Foundation/Crypto.h"

namespace zarn {

namespace {

constexpr std::size_t kPageSize = 4096;
constexpr std::size_t kHugePageSize = 2 * 1024 * 1024;
// Small enough to stay in a core's cache from the read to the hash.
constexpr std::size_t kSliceSize = 256 * 1024;

constexpr std::size_t roundUp(std::size_t value, std::size_t step) { return (value + step - 1) / step * step; }

// Every thread's buffer in one anonymous mapping, on huge pages where it is
// large enough and filled in by one call: a fault per 4 KiB page costs more than the
// read into it on some virtual machines.
class PieceBuffers {
 public:
  PieceBuffers(std::size_t count, std::size_t length) : stride_(roundUp(std::max<std::size_t>(length, 1), kPageSize)) {
    const std::size_t used = stride_ * count;
    const bool huge = used >= kHugePageSize;
    const std::size_t span = huge ? roundUp(used, kHugePageSize) : used;
    mappedLength_ = span + (huge ? kHugePageSize : 0);  // room to start on a huge page boundary
    void* mapped = ::mmap(nullptr, mappedLength_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    mapped_ = static_cast<std::uint8_t*>(mapped);
    begin_ = mapped_;
    if (huge) {
      auto address = reinterpret_cast<std::uintptr_t>(mapped_);
      begin_ = mapped_ + (roundUp(address, kHugePageSize) - address);
      ::madvise(begin_, span, MADV_HUGEPAGE);
    }
#ifdef MADV_POPULATE_WRITE
    ::madvise(begin_, used, MADV_POPULATE_WRITE);  // best effort: otherwise pages come on first touch
#endif
  }
  ~PieceBuffers() { ::munmap(mapped_, mappedLength_); }
  PieceBuffers(const PieceBuffers&) = delete;
  PieceBuffers& operator=(const PieceBuffers&) = delete;

  std::span<std::uint8_t> buffer(std::size_t index, std::size_t length) const {
    return {begin_ + index * stride_, length};
  }

 private:
  std::size_t stride_;
  std::size_t mappedLength_ = 0;
  std::uint8_t* mapped_ = nullptr;
  std::uint8_t* begin_ = nullptr;
};

}  // namespace

ParallelPieceHasher::ParallelPieceHasher(std::size_t threads, PieceGeometry geometry)
    : geometry_(geometry),
      threads_(std::clamp<std::size_t>(threads, 1,
                                       static_cast<std::size_t>(std::max<std::int64_t>(geometry.pieceCount(), 1)))) {}

std::optional<Bytes> ParallelPieceHasher::run(const SourceReader& read, const PrefixCallback& onPrefix,
                                              std::stop_token stop) {
  const auto count = static_cast<std::size_t>(std::max<std::int64_t>(geometry_.pieceCount(), 0));
  const auto sliceSize = std::min<std::size_t>(kSliceSize, static_cast<std::size_t>(geometry_.pieceLength()));
  PieceBuffers buffers(threads_, sliceSize);
  Bytes digests(count * sizeof(SHA1Digest));
  const auto done = std::make_unique<std::atomic<bool>[]>(count);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> halted{false};
  std::mutex failureMutex;
  std::size_t failedPiece = std::numeric_limits<std::size_t>::max();
  std::exception_ptr failure;

  // Claims the next piece and hashes it; false once there is none left to take.
  auto hashNext = [&](std::size_t worker, SHA1Hasher& hasher) {
    if (halted.load(std::memory_order_relaxed) || stop.stop_requested()) return false;
    const std::size_t index = next.fetch_add(1, std::memory_order_relaxed);
    if (index >= count) return false;
    const PieceIndex piece(static_cast<std::int64_t>(index));
    try {
      const std::int64_t end = geometry_.pieceStart(piece) + geometry_.pieceSize(piece);
      for (std::int64_t offset = geometry_.pieceStart(piece); offset < end;) {
        auto slice = buffers.buffer(worker, std::min<std::size_t>(sliceSize, static_cast<std::size_t>(end - offset)));
        read(worker, offset, slice);
        hasher.update(slice);
        offset += static_cast<std::int64_t>(slice.size());
      }
      const SHA1Digest digest = hasher.finish();
      std::copy(digest.begin(), digest.end(), digests.begin() + static_cast<std::ptrdiff_t>(index * digest.size()));
      done[index].store(true, std::memory_order_release);
      return true;
    } catch (...) {
      // Claims run in order, so every piece before this one is already taken and
      // finishes; the lowest failing piece names the error, whatever the timing.
      std::lock_guard lock(failureMutex);
      if (index < failedPiece) {
        failedPiece = index;
        failure = std::current_exception();
      }
      halted.store(true, std::memory_order_relaxed);
      return false;
    }
  };

  // Made here so a worker allocates nothing: its first allocation would set up a
  // heap arena of its own.
  std::vector<SHA1Hasher> hashers(threads_);
  std::vector<std::thread> workers;
  struct Joiner {
    std::atomic<bool>& halted;
    std::vector<std::thread>& workers;
    ~Joiner() {
      halted.store(true, std::memory_order_relaxed);
      for (auto& worker : workers) worker.join();
    }
  } joiner{halted, workers};
  for (std::size_t worker = 1; worker < threads_; ++worker) {
    try {
      workers.emplace_back([&hashNext, &hasher = hashers[worker], worker] {
        while (hashNext(worker, hasher)) {
        }
      });
    } catch (const std::system_error&) {
      break;  // fewer threads than asked for still finish the work
    }
  }

  std::size_t prefix = 0;
  auto advance = [&] {
    const std::size_t before = prefix;
    while (prefix < count && done[prefix].load(std::memory_order_acquire)) ++prefix;
    if (prefix > before && onPrefix) onPrefix(prefix);
  };
  while (hashNext(0, hashers[0])) advance();

  for (auto& worker : workers) worker.join();
  workers.clear();
  if (failure) std::rethrow_exception(failure);
  advance();
  if (prefix < count) return std::nullopt;  // stopped
  return digests;
}

}  // namespace zarn
