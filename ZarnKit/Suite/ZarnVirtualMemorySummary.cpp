/*
 * Derives the totals, percentages and short texts of a memory snapshot from its raw figures. The
 * totals build on one another: the extensions' capacity feeds the allocated total, which together
 * with the used total feeds the percentage, the effective sums and the usage texts. Results are
 * computed anew from `memory` on each call and nothing is cached, so a changed figure shows at
 * once.
 */
#include "ZarnKit/Suite/ZarnVirtualMemorySummary.h"

#include <algorithm>
#include <charconv>

#include "ZarnKit/Formatting/ZarnByteFormatter.h"
#include "ZarnKit/Suite/ZarnSuiteRecordCoding.h"

namespace zarn {
namespace {

using suiterecord::saturatingSum;

// A whole of 0 or less gives 0, which avoids the division. The clamp covers figures that disagree:
// 5 of 4 gives 100, and -1 of 4 gives 0.
double percent(std::int64_t part, std::int64_t whole) {
  if (whole <= 0) return 0;
  return std::clamp(static_cast<double>(part) / static_cast<double>(whole) * 100, 0.0, 100.0);
}

// printf's "%.<decimals>f" followed by the unit letter, without the locale.
std::string token(double value, int decimals, char unit) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return std::string(buffer, result.ptr) + unit;
}

}  // namespace

double ZarnVirtualMemorySummary::physicalUsedPercent() const {
  return percent(memory.physicalUsedBytes, memory.physicalTotalBytes);
}

double ZarnVirtualMemorySummary::swapUsedPercent() const {
  return percent(memory.swapUsedBytes, memory.swapTotalBytes);
}

std::int64_t ZarnVirtualMemorySummary::totalZarnRAMVirtualCapacityBytes() const {
  return saturatingSum({memory.diskPoolVirtualBytes, memory.sparseDiskVirtualBytes, memory.ramDiskTotalBytes});
}

std::int64_t ZarnVirtualMemorySummary::totalVirtualAllocatedBytes() const {
  // Taking the larger figure keeps swap's share of the used total from exceeding its share here: a
  // total of 0 with 2 GB used counts as 2 GB.
  return saturatingSum({std::max(memory.swapTotalBytes, memory.swapUsedBytes), totalZarnRAMVirtualCapacityBytes()});
}

std::int64_t ZarnVirtualMemorySummary::totalVirtualUsedBytes() const {
  return saturatingSum(
      {memory.swapUsedBytes, memory.diskPoolActualDiskBytes, memory.sparseDiskActualBytes, memory.ramDiskTotalBytes});
}

double ZarnVirtualMemorySummary::virtualUsedPercent() const {
  // With 2 GB used of 8 GB swap and a 2 GB RAM disk, used is 4 GB and allocated 10 GB, which gives
  // 40.
  return percent(totalVirtualUsedBytes(), totalVirtualAllocatedBytes());
}

std::int64_t ZarnVirtualMemorySummary::totalEffectiveMemoryCapacityBytes() const {
  return saturatingSum({memory.physicalTotalBytes, totalVirtualAllocatedBytes()});
}

std::int64_t ZarnVirtualMemorySummary::totalEffectiveUsedBytes() const {
  return saturatingSum({memory.physicalUsedBytes, totalVirtualUsedBytes()});
}

std::string ZarnVirtualMemorySummary::virtualSpaceUsageText() const {
  auto allocated = totalVirtualAllocatedBytes();
  if (allocated < 1) return "0 B";
  return ZarnByteFormatter::format(totalVirtualUsedBytes()) + " / " + ZarnByteFormatter::format(allocated);
}

std::string ZarnVirtualMemorySummary::compactVirtualUsedToken() const {
  auto used = totalVirtualUsedBytes();
  if (used > 0) {
    double gigabytes = static_cast<double>(used) / 1e9;
    // Rounding comes after the choice of format: 99.96 GB is below 100 and prints as "100.0G",
    // while 400,000 bytes print as "0M".
    if (gigabytes >= 100) return token(gigabytes, 0, 'G');
    if (gigabytes >= 1) return token(gigabytes, 1, 'G');
    return token(static_cast<double>(used) / 1e6, 0, 'M');
  }
  // With nothing used the token shows what is allocated instead: 8 GB gives "8.0G", 16 GB gives
  // "16G".
  auto allocated = totalVirtualAllocatedBytes();
  if (allocated < 1) return "0G";
  double gigabytes = static_cast<double>(allocated) / 1e9;
  return token(gigabytes, gigabytes >= 10 ? 0 : 1, 'G');
}

std::string ZarnVirtualMemorySummary::compactBadgeText() const {
  std::vector<std::string> parts;
  if (memory.activeDiskPoolCount >= 1)
    parts.push_back("Pool " + ZarnByteFormatter::format(memory.diskPoolVirtualBytes));
  if (memory.mountedSparseDiskCount >= 1)
    parts.push_back("vDisk " + ZarnByteFormatter::format(memory.sparseDiskVirtualBytes));
  if (memory.mountedRAMDiskCount >= 1)
    parts.push_back("RAMDisk " + ZarnByteFormatter::format(memory.ramDiskTotalBytes));
  // Idle swap is shown only when no other part was added, so a pool beside unused swap gives the
  // pool alone.
  if (memory.swapUsedBytes >= 1)
    parts.push_back("Swap " + ZarnByteFormatter::format(memory.swapUsedBytes));
  else if (memory.swapTotalBytes >= 1 && parts.empty())
    parts.push_back("Swap 0 B / " + ZarnByteFormatter::format(memory.swapTotalBytes));
  std::string text;
  for (const auto& part : parts) text += (text.empty() ? "" : " + ") + part;
  return text;
}

}  // namespace zarn
