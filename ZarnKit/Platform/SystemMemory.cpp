/*
 * Gathers memory, swap and pressure figures from the text files under a proc and a sys root chosen
 * by the caller, and volume sizes from statvfs. The counters start from one parse of meminfo into
 * a map, then helpers that each open their own files add compressed memory, swap encryption and
 * the pressure level. Input that is missing or malformed is skipped rather than reported, leaving
 * a fallback or the field's initial value.
 */
#include "ZarnKit/Platform/SystemMemory.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include "ZarnKit/Foundation/DecimalParsing.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

// Copies to the end of the stream instead of asking for a size first, since procfs files report a
// size of 0. An empty file gives an empty string; nullopt means it could not be opened.
std::optional<std::string> readText(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Stops at the int64 maximum both when the multiplication overflows 64 bits and when the product
// fits only unsigned.
std::int64_t saturatedProduct(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product) || product > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
    return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(product);
}

// "MemTotal:  16314808 kB" → bytes, by name.
std::map<std::string, std::int64_t> readMeminfo(const fs::path& file) {
  std::map<std::string, std::int64_t> values;
  auto text = readText(file);
  if (!text) return values;
  std::istringstream lines(*text);
  std::string name, unit;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string number;
    // Must be emptied for every line: on a line without a unit the read below leaves the string
    // untouched, and a "kB" from the line before would multiply a plain count by 1024.
    unit.clear();
    if (!(fields >> name >> number) || name.empty() || name.back() != ':') continue;
    fields >> unit;
    auto value = parseDecimalInteger<std::uint64_t>(number);
    if (!value) continue;
    name.pop_back();
    // 16314808 with "kB" is stored as 16,706,363,392 bytes; without a unit the number is kept as
    // it is.
    values[name] = saturatedProduct(*value, unit == "kB" ? 1024 : 1);
  }
  return values;
}

// Memory the zram devices use for their compressed pages (mm_stat's third field).
std::int64_t zramMemoryUsed(const fs::path& sysRoot) {
  std::int64_t total = 0;
  std::error_code ec;
  for (fs::directory_iterator it(sysRoot / "block", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind("zram", 0) != 0) continue;
    auto text = readText(it->path() / "mm_stat");
    if (!text) continue;
    std::istringstream fields(*text);
    std::string original, compressed, used;
    if (!(fields >> original >> compressed >> used)) continue;
    // The room left is compared before adding, because a signed sum past the maximum would be
    // undefined.
    if (auto value = parseDecimalInteger<std::int64_t>(used); value && *value > 0)
      total = *value > std::numeric_limits<std::int64_t>::max() - total ? std::numeric_limits<std::int64_t>::max()
                                                                         : total + *value;
  }
  return total;
}

// A swap device is encrypted when it resolves to a device-mapper node whose
// mapping is dm-crypt's (its uuid begins "CRYPT-"). Swap files never are.
bool isCryptMapping(const fs::path& device, const fs::path& sysRoot) {
  std::error_code ec;
  // Follows symbolic links, so a /dev/mapper name becomes its node, such as dm-0, which is the
  // name sysfs files the uuid under.
  auto resolved = fs::canonical(device, ec);
  if (ec) return false;
  auto node = resolved.filename().string();
  if (node.rfind("dm-", 0) != 0) return false;
  auto uuid = readText(sysRoot / "block" / node / "dm" / "uuid");
  return uuid && uuid->rfind("CRYPT-", 0) == 0;
}

// One entry that is not an encrypted partition settles the answer as false. With no entries, or no
// list to read, the result is true.
bool allSwapEncrypted(const fs::path& procRoot, const fs::path& sysRoot) {
  auto text = readText(procRoot / "swaps");
  if (!text) return true;
  std::istringstream lines(*text);
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string device, type;
    if (!(fields >> device >> type)) continue;
    // /proc/swaps escapes spaces in names as \040.
    // (Rebuilt rather than replaced in place: g++ 12 at -O3 takes the shrinking
    // replace for an overlapping copy.)
    for (std::size_t at; (at = device.find("\\040")) != std::string::npos;) {
      // Drops the four escape characters and puts in one space: "a\040b" has its match at 1 and
      // becomes "a b".
      device = device.substr(0, at) + ' ' + device.substr(at + 4);
    }
    if (type != "partition" || !isCryptMapping(device, sysRoot)) return false;
  }
  return true;
}

// "some avg10=1.23 avg60=… total=…" / "full avg10=…"
std::string pressureLevel(const fs::path& procRoot) {
  auto text = readText(procRoot / "pressure" / "memory");
  if (!text) return "normal";
  double some = 0, full = 0;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string kind, average;
    if (!(fields >> kind >> average) || average.rfind("avg10=", 0) != 0) continue;
    double value = 0;
    auto digits = std::string_view(average).substr(6);
    if (std::from_chars(digits.data(), digits.data() + digits.size(), value).ec != std::errc()) continue;
    (kind == "full" ? full : some) = value;
  }
  // The stricter figure is tested first: some=12.5 with full=3 gives "warning", while full=10
  // gives "critical" whatever some is.
  if (full >= 10) return "critical";
  if (some >= 10) return "warning";
  return "normal";
}

}  // namespace

SystemMemoryCounters readSystemMemoryCounters(const SystemMemorySources& sources) {
  SystemMemoryCounters counters;
  auto meminfo = readMeminfo(sources.procRoot / "meminfo");
  if (auto total = meminfo.find("MemTotal"); total != meminfo.end()) {
    counters.physicalTotal = total->second;
  } else {
    // sysconf returns -1 on failure, which would turn into a huge unsigned factor, so both values
    // are checked before multiplying.
    long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) counters.physicalTotal = saturatedProduct(pages, pageSize);
  }
  // Needs physicalTotal from the step above. The clamp keeps the result between 0 and the total
  // even if more is reported available than exists.
  if (auto available = meminfo.find("MemAvailable"); available != meminfo.end())
    counters.physicalUsed = std::clamp<std::int64_t>(counters.physicalTotal - available->second, 0,
                                                     counters.physicalTotal);
  counters.compressed = zramMemoryUsed(sources.sysRoot);
  auto swapTotal = meminfo.find("SwapTotal");
  auto swapFree = meminfo.find("SwapFree");
  if (swapTotal != meminfo.end() && swapFree != meminfo.end()) {
    counters.swapTotal = swapTotal->second;
    counters.swapUsed = std::max<std::int64_t>(swapTotal->second - swapFree->second, 0);
    counters.swapEncrypted = allSwapEncrypted(sources.procRoot, sources.sysRoot);
  }
  counters.pressureLevel = pressureLevel(sources.procRoot);
  return counters;
}

std::optional<VolumeCapacity> volumeCapacity(const std::filesystem::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
  // Block counts are in units of f_frsize, not f_bsize. f_bavail leaves out the blocks reserved
  // for privileged users.
  return VolumeCapacity{saturatedProduct(info.f_blocks, info.f_frsize), saturatedProduct(info.f_bavail, info.f_frsize)};
}

}  // namespace zarn
