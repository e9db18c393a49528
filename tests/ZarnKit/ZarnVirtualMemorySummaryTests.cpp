/*
 * Checks the memory summary from its arithmetic up to the figures gathered on a live system. The
 * first tests build summaries by hand and compare totals, percentages and short texts. The next
 * ones point the kernel reader at a fake proc and sys tree, so that swap, zram and pressure can be
 * set at will. The last group uses a telemetry bus under a temporary home: a fresh status
 * published by a living process is merged over the kernel's figures, otherwise the pool folders
 * are scanned for mounted sparse disks. Some tests depend on the machine and skip themselves when
 * a tool or privilege is missing.
 */
#include "ZarnKit/Suite/ZarnVirtualMemorySummary.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Paths.h"
#include "ZarnKit/Platform/SystemMemory.h"
#include "ZarnKit/Suite/ZarnSuiteTelemetryBus.h"
#include "tests/support/SessionBus.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
// Decimal gigabytes, matching the texts: 12 * GB is shown as "12.00 GB".
constexpr std::int64_t GB = 1'000'000'000;

// Cut to whole seconds, so an age such as t - 18s stays exact even where a stored timestamp has no
// fraction.
Date summaryNow() { return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()); }

// Parent folders are created first because an ofstream cannot do that. An existing file is
// replaced, which lets the table tests rewrite the same path for each case.
void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST(ZarnVirtualMemorySummaryTest, DerivedValues) {
  // The used figures exceed their totals on purpose, 20 of 16 GB physical and 6 of 4 GB swap, to
  // show which results clamp and which do not.
  ZarnVirtualMemorySummary s{.memory = {.physicalTotalBytes = 16 * GB,
                                        .physicalUsedBytes = 20 * GB,
                                        .swapTotalBytes = 4 * GB,
                                        .swapUsedBytes = 6 * GB,
                                        .activeDiskPoolCount = 1,
                                        .diskPoolVirtualBytes = 10 * GB,
                                        .diskPoolActualDiskBytes = 2 * GB,
                                        .sparseDiskVirtualBytes = 5 * GB,
                                        .sparseDiskActualBytes = 1 * GB,
                                        .ramDiskTotalBytes = 3 * GB}};
  EXPECT_TRUE(s.isSwapActive());
  EXPECT_TRUE(s.memory.hasVirtualDiskExpansion());
  EXPECT_EQ(s.physicalUsedPercent(), 100);  // used beyond total stays within 0…100
  EXPECT_EQ(s.swapUsedPercent(), 100);
  // Capacity of the extensions: pool 10 + sparse disks 5 + RAM disks 3 = 18 GB, with swap left
  // out.
  EXPECT_EQ(s.totalZarnRAMVirtualCapacityBytes(), 18 * GB);
  // Swap counts as max(4, 6) = 6 GB, so 6 + 18 = 24 GB. Using the total of 4 would make the used
  // part larger than its own share.
  EXPECT_EQ(s.totalVirtualAllocatedBytes(), 24 * GB);  // the larger swap figure plus the extensions
  // Swap 6 + pool on disk 2 + sparse on disk 1 + RAM disks 3 = 12 GB. A RAM disk counts with its
  // full size because the summary is given no used figure for it.
  EXPECT_EQ(s.totalVirtualUsedBytes(), 12 * GB);
  EXPECT_EQ(s.virtualUsedPercent(), 50);
  // Physical 16 + virtual 24 = 40 GB.
  EXPECT_EQ(s.totalEffectiveMemoryCapacityBytes(), 40 * GB);
  // Physical 20 + virtual 12 = 32 GB; the physical figure goes in unclamped, unlike in the
  // percentage.
  EXPECT_EQ(s.totalEffectiveUsedBytes(), 32 * GB);
  EXPECT_EQ(s.virtualSpaceUsageText(), "12.00 GB / 24.00 GB");

  ZarnVirtualMemorySummary none;
  EXPECT_FALSE(none.isSwapActive());
  EXPECT_FALSE(none.isAnyVirtualMemoryActive());
  // Zero totals must give 0 percent instead of dividing by zero.
  EXPECT_EQ(none.physicalUsedPercent(), 0);
  EXPECT_EQ(none.virtualUsedPercent(), 0);
  EXPECT_EQ(none.virtualSpaceUsageText(), "0 B");
  // Counts decide expansion, byte figures alone do not; swap used alone is virtual memory.
  EXPECT_FALSE(ZarnVirtualMemorySummary{.memory = {.diskPoolVirtualBytes = GB}}.memory.hasVirtualDiskExpansion());
  EXPECT_TRUE(ZarnVirtualMemorySummary{.memory = {.swapUsedBytes = 1}}.isAnyVirtualMemoryActive());
  // A negative used figure gives 0 percent, the lower end of the clamp.
  EXPECT_EQ(
      (ZarnVirtualMemorySummary{.memory = {.physicalTotalBytes = 100, .physicalUsedBytes = -5}}.physicalUsedPercent()),
      0);
}

// With every byte figure at the largest 64-bit value, a plain sum would overflow, which is
// undefined behaviour for signed integers. Each total has to stop at that value instead.
TEST(ZarnVirtualMemorySummaryTest, SumsSaturateOnCorruptFigures) {
  ZarnVirtualMemorySummary s{.memory = {.physicalTotalBytes = kInt64Max,
                                        .physicalUsedBytes = kInt64Max,
                                        .swapTotalBytes = kInt64Max,
                                        .swapUsedBytes = kInt64Max,
                                        .diskPoolVirtualBytes = kInt64Max,
                                        .diskPoolActualDiskBytes = kInt64Max,
                                        .sparseDiskVirtualBytes = kInt64Max,
                                        .sparseDiskActualBytes = kInt64Max,
                                        .ramDiskTotalBytes = kInt64Max}};
  EXPECT_EQ(s.totalZarnRAMVirtualCapacityBytes(), kInt64Max);
  EXPECT_EQ(s.totalVirtualAllocatedBytes(), kInt64Max);
  EXPECT_EQ(s.totalVirtualUsedBytes(), kInt64Max);
  EXPECT_EQ(s.totalEffectiveMemoryCapacityBytes(), kInt64Max);
  EXPECT_EQ(s.totalEffectiveUsedBytes(), kInt64Max);
  // Used and allocated have both stopped at the maximum, so the ratio is still a full 100 percent,
  // and scaling it must not overflow either.
  EXPECT_EQ(s.virtualUsedPercent(), 100);
  EXPECT_FALSE(s.compactVirtualUsedToken().empty());
}

TEST(ZarnVirtualMemorySummaryTest, CompactTexts) {
  struct Case {
    ZarnVirtualMemorySummary summary;
    std::string token;
    std::string badge;
  };
  // The token shows the used bytes, or the allocated ones when nothing is used: 4 GB of idle swap
  // gives "4.0G". With a 2.5 GB pool beside it that becomes 4 + 2.5 = "6.5G". In the last case
  // swap 1 + RAM disk 2 = "3.0G", as the pool and the sparse disk report no bytes on disk. Large
  // values such as 20 and 150 lose the decimal.
  const Case cases[] = {
      {{.memory = {.swapUsedBytes = 150 * GB}}, "150G", "Swap 150.00 GB"},
      {{.memory = {.swapUsedBytes = 2'500'000'000}}, "2.5G", "Swap 2.50 GB"},
      {{.memory = {.swapUsedBytes = 300'000'000}}, "300M", "Swap 300.0 MB"},
      {{.memory = {.swapTotalBytes = 20 * GB}}, "20G", "Swap 0 B / 20.00 GB"},
      {{.memory = {.swapTotalBytes = 4 * GB}}, "4.0G", "Swap 0 B / 4.00 GB"},
      {{}, "0G", ""},
      // A pool was collected: no swap part for unused swap.
      {{.memory = {.swapTotalBytes = 4 * GB, .activeDiskPoolCount = 1, .diskPoolVirtualBytes = 2'500'000'000}},
       "6.5G",
       "Pool 2.50 GB"},
      {{.memory = {.swapUsedBytes = GB,
                   .activeDiskPoolCount = 2,
                   .diskPoolVirtualBytes = 10 * GB,
                   .mountedSparseDiskCount = 1,
                   .sparseDiskVirtualBytes = 5 * GB,
                   .mountedRAMDiskCount = 1,
                   .ramDiskTotalBytes = 2 * GB}},
       "3.0G",
       "Pool 10.00 GB + vDisk 5.00 GB + RAMDisk 2.00 GB + Swap 1.00 GB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.summary.compactVirtualUsedToken(), c.token) << c.badge;
    EXPECT_EQ(c.summary.compactBadgeText(), c.badge);
  }
}

// A fake /proc and /sys.
class SystemMemoryTest : public ::testing::Test {
 protected:
  // Declared before sources_, whose paths are built from it.
  test::TempDir root_;
  SystemMemorySources sources_{root_.path() / "proc", root_.path() / "sys"};

  // Used memory follows from these lines as total minus available: 16000000 - 6000000 = 10000000
  // kB. Going by MemFree would give 15000000. The caller adds swap lines or leaves them out.
  void meminfo(const std::string& swapLines) {
    writeText(sources_.procRoot / "meminfo",
              "MemTotal:       16000000 kB\nMemFree:         1000000 kB\nMemAvailable:    6000000 kB\n" + swapLines);
  }
};

TEST_F(SystemMemoryTest, MeminfoZramAndUnreadableSwap) {
  meminfo("");
  // The expected sum takes 2048000 bytes from this device and 4096 from the next, the memory they
  // occupy, not the 4096000 bytes of data stored in them.
  writeText(sources_.sysRoot / "block" / "zram0" / "mm_stat", "4096000 1024000 2048000 0 2048000 0 0 0 0\n");
  writeText(sources_.sysRoot / "block" / "zram1" / "mm_stat", "0 0 4096 0 4096 0 0 0 0\n");
  writeText(sources_.sysRoot / "block" / "sda" / "mm_stat", "9 9 9\n");  // not zram
  auto counters = readSystemMemoryCounters(sources_);
  // The kB of meminfo are units of 1024 bytes.
  EXPECT_EQ(counters.physicalTotal, 16'000'000LL * 1024);
  EXPECT_EQ(counters.physicalUsed, 10'000'000LL * 1024);
  EXPECT_EQ(counters.compressed, 2'048'000 + 4'096);
  // Swap that cannot be read: none, and counted as encrypted.
  EXPECT_EQ(counters.swapTotal, 0);
  EXPECT_EQ(counters.swapUsed, 0);
  EXPECT_TRUE(counters.swapEncrypted);
  EXPECT_EQ(counters.pressureLevel, "normal");  // no pressure information
}

// Swap sizes come from meminfo and stay fixed, while the list of swap devices changes from case to
// case and decides the encrypted flag.
TEST_F(SystemMemoryTest, SwapIsEncryptedOnlyWhenEveryDeviceIsADmCryptMapping) {
  meminfo("SwapTotal:       2000000 kB\nSwapFree:        1500000 kB\n");
  // Device nodes that resolve to dm-0 (dm-crypt) and dm-1 (a plain mapping).
  auto dev = root_.path() / "dev";
  // Creates dev as well, so the two node files below can be opened.
  fs::create_directories(dev / "mapper");
  std::ofstream(dev / "dm-0");
  std::ofstream(dev / "dm-1");
  // The target is relative to the link's own folder, mapper, and so leads to dev/dm-0. The name in
  // the swap list has to be resolved this far before its entry under block can be found.
  fs::create_symlink("../dm-0", dev / "mapper" / "cryptswap");
  fs::create_symlink("../dm-0", dev / "mapper" / "crypt swap");
  // The start of the uuid tells the mappings apart: CRYPT- marks dm-crypt, while the LVM one below
  // is not encrypted.
  writeText(sources_.sysRoot / "block" / "dm-0" / "dm" / "uuid", "CRYPT-PLAIN-cryptswap\n");
  writeText(sources_.sysRoot / "block" / "dm-1" / "dm" / "uuid", "LVM-abc\n");
  // The heading is not a device; a list with nothing else counts as encrypted although meminfo
  // reports swap.
  auto heading = std::string("Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n");
  struct Case {
    std::string swaps;
    bool encrypted;
  };
  // One plain device is enough to clear the flag: the last case pairs the encrypted mapping with a
  // swap file and expects false. The dm-1 case is false even with nothing used on it.
  const Case cases[] = {
      {heading, true},
      {heading + (dev / "mapper" / "cryptswap").string() + " partition 2000000 500000 -2\n", true},
      // /proc/swaps writes a space in a name as \040.
      {heading + (dev / "mapper").string() + "/crypt\\040swap partition 2000000 500000 -2\n", true},
      {heading + (dev / "dm-1").string() + " partition 2000000 0 -2\n", false},
      {heading + (dev / "mapper" / "cryptswap").string() + " partition 1000 0 -2\n/swapfile file 1000 0 -3\n", false},
  };
  for (const auto& c : cases) {
    writeText(sources_.procRoot / "swaps", c.swaps);
    auto counters = readSystemMemoryCounters(sources_);
    // Still 2000000 kB when the list adds up to 2000, so the sizes are not taken from the swap
    // list. Used is 2000000 - 1500000 = 500000 kB.
    EXPECT_EQ(counters.swapTotal, 2'000'000LL * 1024);
    EXPECT_EQ(counters.swapUsed, 500'000LL * 1024);
    EXPECT_EQ(counters.swapEncrypted, c.encrypted) << c.swaps;
  }
}

TEST_F(SystemMemoryTest, PressureLevelsFromStallInformation) {
  meminfo("");
  struct Case {
    std::string psi;
    std::string level;
  };
  // The ten-second averages decide. "some" at exactly 10.00 is already a warning, and "full" at
  // 9.99 is not yet critical. An avg60 of 80.00 changes nothing while avg10 is 9.99, and text that
  // cannot be parsed counts as normal.
  const Case cases[] = {
      {"some avg10=0.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n", "normal"},
      {"some avg10=10.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=9.99 avg60=0.00 avg300=0.00 total=0\n",
       "warning"},
      {"some avg10=40.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=12.50 avg60=0.00 avg300=0.00 total=0\n",
       "critical"},
      {"some avg10=9.99 avg60=80.00 avg300=0.00 total=0\n", "normal"},
      {"garbage\n", "normal"},
  };
  for (const auto& c : cases) {
    writeText(sources_.procRoot / "pressure" / "memory", c.psi);
    EXPECT_EQ(readSystemMemoryCounters(sources_).pressureLevel, c.level) << c.psi;
  }
}

// free -b's "Mem:" and "Swap:" lines: total, used.
std::map<std::string, std::pair<std::int64_t, std::int64_t>> freeBytes() {
  auto run = test::runProgram({"free", "-b"});
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> rows;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string name;
    std::int64_t total = 0, used = 0;
    // The heading line of free drops out here, because its second word is not a number. Lines with
    // fewer than two figures drop out too.
    if (fields >> name >> total >> used) rows[name] = {total, used};
  }
  return rows;
}

// The bound is inclusive, so a slack of 0 would still accept equal values.
bool near(std::int64_t a, std::int64_t b, std::int64_t slack) { return std::abs(a - b) <= slack; }

// The bus reads and writes below a temporary home and looks for mounts in an empty temporary
// folder, so a test starts without a status or a mounted pool. bus_ is declared last because its
// initialiser uses home_ and mounts_.
class ZarnSuiteMemorySummaryTest : public ::testing::Test {
 protected:
  test::TempHome home_;
  test::NoSessionBus noBus_;
  test::TempDir mounts_;
  ZarnSuiteTelemetryBus bus_{home_.path() / "telemetry", {.memory = {}, .mountRoot = mounts_.path()}};

  // A status whose writer is this test process by default, and so alive. The zero totals show
  // which figures are kept from the kernel, while the non-zero ones, such as 3 swap files, can
  // come from nowhere else.
  ZarnRAMLiveStatus status(Date written, std::int32_t pid = ::getpid()) {
    return {.timestamp = written,
            .senderPID = pid,
            .memory = {.physicalTotalBytes = 0,
                       .physicalUsedBytes = 5 * GB,
                       .compressedBytes = 0,
                       .swapTotalBytes = 0,
                       .swapUsedBytes = 0,
                       .swapFileCount = 3,
                       .swapEncrypted = false,
                       .pressureLevel = "warning",
                       .activeDiskPoolCount = 1,
                       .diskPoolVirtualBytes = 2 * GB,
                       .diskPoolNames = {"Pool A"},
                       .mountedRAMDiskCount = 1,
                       .ramDiskTotalBytes = GB,
                       .ramDiskNames = {"Scratch"},
                       .frozenAppCount = 1,
                       .frozenPIDs = {77},
                       .reclaimedFromFrozenBytes = 100}};
  }
};

TEST_F(ZarnSuiteMemorySummaryTest, KernelFiguresAgreeWithFree) {
  if (!test::haveProgram("free")) GTEST_SKIP() << "free is not installed";
  // free runs before and after the summary, so the used memory may match either reading; a jump
  // between two of the three samples is then tolerated.
  auto before = freeBytes();
  auto summary = bus_.readVirtualMemorySummary(summaryNow());
  auto after = freeBytes();
  // Guards the lookups below: operator[] would add a missing row with zeros and hide that free
  // printed something unexpected.
  ASSERT_TRUE(before.count("Mem:") && before.count("Swap:"));
  EXPECT_EQ(summary.memory.physicalTotalBytes, before["Mem:"].first);
  // Other programs allocate meanwhile: a few percent of the total.
  auto slack = before["Mem:"].first / 20;
  EXPECT_TRUE(near(summary.memory.physicalUsedBytes, before["Mem:"].second, slack) ||
              near(summary.memory.physicalUsedBytes, after["Mem:"].second, slack))
      << summary.memory.physicalUsedBytes << " vs " << before["Mem:"].second;
  EXPECT_EQ(summary.memory.swapTotalBytes, before["Swap:"].first);
  // Swap may differ by 5 percent of the memory plus 5 percent of the swap space, because the
  // system can page at any moment.
  EXPECT_TRUE(near(summary.memory.swapUsedBytes, before["Swap:"].second, slack + before["Swap:"].first / 20));
  // Nothing was published in this home, so the figures are the kernel's alone and the swap file
  // count stays 0.
  EXPECT_FALSE(summary.isZarnRAMRunning);
  EXPECT_EQ(summary.memory.swapFileCount, 0);
  EXPECT_TRUE(summary.memory.pressureLevel == "normal" || summary.memory.pressureLevel == "warning" ||
              summary.memory.pressureLevel == "critical");
}

TEST_F(ZarnSuiteMemorySummaryTest, AStatusAtMost18SecondsOldFromALiveWriterIsMerged) {
  auto t = summaryNow();
  // Taken before anything is published, as the baseline for the figures a status leaves at zero.
  auto kernel = bus_.readVirtualMemorySummary(t);
  // An age of exactly 18 seconds is still accepted; 19 seconds further down is not.
  bus_.publishRAMStatus(status(t - 18s), false);
  auto merged = bus_.readVirtualMemorySummary(t);
  EXPECT_TRUE(merged.isZarnRAMRunning);
  // Zero figures keep the kernel's; swap takes the larger of both.
  EXPECT_EQ(merged.memory.physicalTotalBytes, kernel.memory.physicalTotalBytes);
  EXPECT_EQ(merged.memory.physicalUsedBytes, 5 * GB);
  EXPECT_EQ(merged.memory.swapTotalBytes, kernel.memory.swapTotalBytes);
  EXPECT_EQ(merged.memory.swapUsedBytes, std::max<std::int64_t>(kernel.memory.swapUsedBytes, 0));
  EXPECT_EQ(merged.memory.swapFileCount, 3);
  EXPECT_FALSE(merged.memory.swapEncrypted);
  EXPECT_EQ(merged.memory.pressureLevel, "warning");
  EXPECT_EQ(merged.memory.diskPoolNames, std::vector<std::string>{"Pool A"});
  EXPECT_EQ(merged.memory.ramDiskTotalBytes, GB);
  EXPECT_EQ(merged.memory.frozenPIDs, std::vector<std::int32_t>{77});
  // rfind with position 0 tests for a prefix. A swap part may follow, depending on the machine.
  EXPECT_EQ(merged.compactBadgeText().rfind("Pool 2.00 GB + RAMDisk 1.00 GB", 0), 0u) << merged.compactBadgeText();

  auto big = status(t);
  big.memory.swapUsedBytes = kInt64Max;  // larger than the kernel's: the sibling's figure
  big.memory.physicalTotalBytes = 64 * GB;
  // Replaces the earlier status, so the next read sees this one.
  bus_.publishRAMStatus(big, false);
  merged = bus_.readVirtualMemorySummary(t);
  EXPECT_EQ(merged.memory.swapUsedBytes, kInt64Max);
  EXPECT_EQ(merged.memory.physicalTotalBytes, 64 * GB);
  // The swap figure is already at the maximum, and adding the 1 GB RAM disk must not wrap it.
  EXPECT_EQ(merged.totalVirtualUsedBytes(), kInt64Max);

  // One second too old, so the whole status is ignored: names and counts vanish together instead
  // of lingering from the previous read.
  bus_.publishRAMStatus(status(t - 19s), false);
  auto unmerged = bus_.readVirtualMemorySummary(t);
  EXPECT_FALSE(unmerged.isZarnRAMRunning);
  EXPECT_EQ(unmerged.memory.swapFileCount, 0);
  EXPECT_EQ(unmerged.memory.activeDiskPoolCount, 0);
  EXPECT_TRUE(unmerged.memory.diskPoolNames.empty());
  EXPECT_EQ(unmerged.memory.frozenAppCount, 0);
}

TEST_F(ZarnSuiteMemorySummaryTest, AStatusOfAnExitedWriterIsIgnored) {
  // A separate process has to write this status, since the sender must be able to exit while the
  // test goes on. With "stay" it remains running after publishing.
  test::ServerProcess writer({ZARN_SUITE_PROBE, "publish-ram", bus_.baseDirectory().string(), "stay"}, {},
                             home_.path() / "writer.log");
  ASSERT_TRUE(test::waitUntil([&] { return fs::exists(bus_.baseDirectory() / "zarnram-live.json"); }));
  // The file's presence does not prove that its status can be read as fresh, so this is awaited
  // separately before the checks below.
  ASSERT_TRUE(test::waitUntil([&] { return bus_.readRAMStatus(std::chrono::system_clock::now(), 18).has_value(); }));
  EXPECT_TRUE(bus_.readVirtualMemorySummary(std::chrono::system_clock::now()).isZarnRAMRunning);
  EXPECT_EQ(bus_.readRAMStatus(std::chrono::system_clock::now(), 18)->senderPID, writer.pid());
  // From here the sender's process is gone, and that alone must disqualify a status whose
  // timestamp is still recent.
  writer.stop();
  EXPECT_FALSE(bus_.readRAMStatus(std::chrono::system_clock::now(), 18));
  EXPECT_FALSE(bus_.readVirtualMemorySummary(std::chrono::system_clock::now()).isZarnRAMRunning);
  EXPECT_TRUE(fs::exists(bus_.baseDirectory() / "zarnram-live.json"));  // stale files stay

  // A writer that publishes and exits at once leaves a current file nobody merges.
  auto once = test::runProgram({ZARN_SUITE_PROBE, "publish-ram", bus_.baseDirectory().string()});
  ASSERT_EQ(once.exitCode, 0) << once.errors;
  // Decoded straight from the file, past the bus's own check, to show that the status itself is
  // readable and is refused for its sender.
  auto raw = ZarnRAMLiveStatus::decode(parseJSON(readFileIfExists(bus_.baseDirectory() / "zarnram-live.json", std::size_t{64} << 20).value()));
  // A different sender proves that the second run replaced the file left by the first.
  EXPECT_NE(raw.senderPID, writer.pid());
  EXPECT_FALSE(raw.isFresh(std::chrono::system_clock::now(), 18));
  EXPECT_FALSE(bus_.readVirtualMemorySummary(std::chrono::system_clock::now()).isZarnRAMRunning);
}

// A bundle counts when a folder of the same name exists under the mount root. Alpha, Beta and
// Gamma qualify, and the other folders each break one condition.
TEST_F(ZarnSuiteMemorySummaryTest, SparseDisksAreFoundInThePoolFolders) {
  auto pools = paths::cacheHome() / "ZarnRAM" / "Pools";
  auto custom = home_.path() / "custom pools";
  fs::create_directories(pools / "Alpha.sparsebundle");
  // The extension is matched in any letter case.
  fs::create_directories(pools / "Beta.SparseBundle");
  fs::create_directories(pools / "Gone.sparsebundle");  // nothing at its mount point
  fs::create_directories(pools / ".Hidden.sparsebundle");
  fs::create_directories(pools / "Other.dmg");
  fs::create_directories(custom / "Alpha.sparsebundle");  // the same name again: once
  fs::create_directories(custom / "Gamma.sparsebundle");
  fs::create_directories(custom / "Empty.sparsebundle");
  // The padding around the custom path must be trimmed, or Gamma would not be found.
  writeText(paths::dataHome() / "ZarnRAM" / "config.json",
            Json{{"customPoolDirectory", "  " + custom.string() + "\n"}}.dump());
  // Hidden and Other get mount folders too, so that a missing mount cannot be the reason they are
  // left out.
  for (auto name : {"Alpha", "Beta", "Gamma", "Hidden", "Other"}) fs::create_directories(mounts_.path() / name);
  fs::create_symlink("/proc", mounts_.path() / "Empty");  // a volume of capacity 0 adds nothing

  // The struct keyword is needed because a function has the same name.
  struct statvfs info {};
  ASSERT_EQ(::statvfs(mounts_.path().c_str(), &info), 0);
  // Block counts are in units of f_frsize, not of f_bsize.
  std::int64_t total = static_cast<std::int64_t>(info.f_blocks) * static_cast<std::int64_t>(info.f_frsize);

  auto summary = bus_.readVirtualMemorySummary(summaryNow());
  EXPECT_EQ(summary.memory.mountedSparseDiskCount, 3);
  auto names = summary.memory.sparseDiskNames;
  // Directory order is unspecified, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
  // Nothing is really mounted; the three folders lie on one filesystem and each reports its full
  // size.
  EXPECT_EQ(summary.memory.sparseDiskVirtualBytes, 3 * total);
  EXPECT_GT(summary.memory.sparseDiskActualBytes, 0);
  EXPECT_LE(summary.memory.sparseDiskActualBytes, 3 * total);
  EXPECT_TRUE(summary.memory.hasVirtualDiskExpansion());

  // A config that is not an object, or without text, adds no folder.
  writeText(paths::dataHome() / "ZarnRAM" / "config.json", "[1]");
  // Without the custom folder Gamma is lost, and Alpha and Beta remain.
  EXPECT_EQ(bus_.readVirtualMemorySummary(summaryNow()).memory.mountedSparseDiskCount, 2);
  writeText(paths::dataHome() / "ZarnRAM" / "config.json", R"({"customPoolDirectory": 5})");
  EXPECT_EQ(bus_.readVirtualMemorySummary(summaryNow()).memory.mountedSparseDiskCount, 2);
  // A fresh status replaces the scan.
  bus_.publishRAMStatus(status(summaryNow()), false);
  // The published status carries no sparse disks, so the two still in the pool folder are no
  // longer counted.
  EXPECT_EQ(bus_.readVirtualMemorySummary(summaryNow()).memory.mountedSparseDiskCount, 0);
}

// Uses real tmpfs volumes of known size, which gives exact figures where the test above can only
// compare with the host disk.
TEST_F(ZarnSuiteMemorySummaryTest, MountedImagesInAPrivateMountNamespace) {
  if (::geteuid() != 0 || !test::haveProgram("unshare")) GTEST_SKIP() << "needs root and unshare";
  auto pools = paths::cacheHome() / "ZarnRAM" / "Pools";
  fs::create_directories(pools / "Alpha.sparsebundle");
  fs::create_directories(pools / "Beta.sparsebundle");
  fs::create_directories(mounts_.path() / "Alpha");
  fs::create_directories(mounts_.path() / "Beta");
  auto alpha = (mounts_.path() / "Alpha").string();
  auto beta = (mounts_.path() / "Beta").string();
  // 64 MiB and 32 MiB images, 8 MiB written to the first.
  auto script = "mount -t tmpfs -o size=64m zarnram '" + alpha + "' && mount -t tmpfs -o size=32m zarnram '" + beta +
                "' && head -c 8388608 /dev/zero > '" + alpha + "/fill' && exec '" + ZARN_SUITE_PROBE +
                "' vm-summary '" + bus_.baseDirectory().string() + "' '" + mounts_.path().string() + "'";
  // The namespace is private, so the mounts do not reach the host and vanish when the last process
  // in it ends. The shell replaces itself with the probe, whose output and exit code are therefore
  // the ones seen here.
  auto run = test::runProgram({"unshare", "-m", "--propagation", "private", "sh", "-c", script});
  // Just a failure that mentions mount is skipped; another error of the probe still fails the test
  // below.
  if (run.exitCode != 0 && run.errors.find("mount") != std::string::npos)
    GTEST_SKIP() << "no tmpfs mounts here: " << run.errors;
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  std::istringstream fields(run.output);
  std::int64_t count = 0, capacity = 0, used = 0;
  std::string first, second;
  // The probe prints count, capacity and used bytes, followed by the two names.
  fields >> count >> capacity >> used >> first >> second;
  EXPECT_EQ(count, 2);
  // 64 MiB + 32 MiB = 96 MiB.
  EXPECT_EQ(capacity, 96LL << 20);
  // The 8388608 bytes written to the first volume are 8 MiB; the second one is empty.
  EXPECT_EQ(used, 8LL << 20);
  EXPECT_EQ((std::set<std::string>{first, second}), (std::set<std::string>{"Alpha", "Beta"}));
  // Outside the namespace nothing was mounted: the folders are on the test's own disk.
  EXPECT_EQ(std::distance(fs::directory_iterator(mounts_.path() / "Alpha"), fs::directory_iterator()), 0);
}

}  // namespace
}  // namespace zarn
