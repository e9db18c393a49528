/*
 * Asks the kernel to make a buffer's whole pages writable ahead of use, ignoring failure.
 */
#include "ZarnKit/Foundation/MemoryPages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace zarn {

void mapPagesForWriting(void* data, std::size_t size) {
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  // Rounds inward: with 4096-byte pages, bytes 100 to 9000 give 4096 to 8192.
  const auto first = (start + page - 1) & ~(page - 1);
  const auto last = (start + size) & ~(page - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
}

}  // namespace zarn
