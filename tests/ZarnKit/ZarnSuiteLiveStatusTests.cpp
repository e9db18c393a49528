/*
 * Checks how the suite's live status records are written to JSON, read back and turned into
 * derived values. A builder supplies a populated sample of each record; tests encode it, change a
 * key or two, decode it and expect either a value or a JSONDecodeError. Two manners of reading
 * appear: pulse, kill, RAM, mixer and music demand their required fields, while focus and task
 * fill gaps with defaults and clamp numbers. Constructors of several strict records clamp where
 * their readers keep what was written, so a built value and a read value can differ. The last test
 * ties a record's freshness to its age and to a live writer process.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <limits>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Suite/ZarnFocusLiveStatus.h"
#include "ZarnKit/Suite/ZarnKillLiveStatus.h"
#include "ZarnKit/Suite/ZarnMixerLiveStatus.h"
#include "ZarnKit/Suite/ZarnMusicLiveStatus.h"
#include "ZarnKit/Suite/ZarnPulseLiveStatus.h"
#include "ZarnKit/Suite/ZarnRAMLiveStatus.h"
#include "ZarnKit/Suite/ZarnSuiteRecordCoding.h"
#include "ZarnKit/Suite/ZarnTaskLiveStatus.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
// Every ordered comparison with NaN is false, so a clamp or limit written without regard to it can
// let it through; several tests pass it in on purpose.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Used to drive byte sums to the point where plain signed addition would overflow.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Whole seconds keep ages such as 5 s and 6 s exact in the freshness test.
Date statusNow() { return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()); }
// Parsed once, before the tests run. It has no fraction of a second, so encoding it must give back
// the same text.
const Date kWritten = *parseISO8601("2026-12-14T03:00:00Z");

// All optional fields are set, because later tests remove them one at a time and need the keys to
// be present. The three temperatures differ, so the headline test can tell which one was picked.
ZarnPulseLiveStatus pulse() {
  return {.timestamp = kWritten, .senderPID = 4242, .cpuTotalPercent = 12.5, .gpuTotalPercent = 3,
          .memoryUsedPercent = 61.25, .swapUsedBytes = 1 << 20, .cpuTempCelsius = 48.5, .gpuTempCelsius = 60,
          .socTempCelsius = 55, .fanMaxRPM = 1800, .systemWatts = 14.2, .healthScore = 92,
          .thermalState = "nominal", .nvmeHealthPercent = 99};
}

// The lists and the optional profile name are filled, so the round trip covers arrays of text,
// arrays of process ids and optional text.
ZarnKillLiveStatus kill() {
  return {.timestamp = kWritten, .senderPID = 77, .totalProcessCount = 412, .unresponsiveCount = 1,
          .problematicCount = 2, .unresponsiveAppNames = {"Frozen Editor"}, .memoryLeakCount = 0,
          .autoFrozenPIDs = {901, 902}, .activeFocusProfileName = "Deep work", .reclaimedFocusBytes = 1'500'000'000,
          .listeningPortCount = 14};
}

// Step 2 of 5 matches the fraction 0.4, and both lie within the limits the constructor enforces,
// so nothing is altered on the way in. The value 8'000'000'000 does not fit in 32 bits, which
// would expose a narrowed byte count.
ZarnRAMOffloadLiveProgress offload() {
  return {kWritten, true, false, 2, 5, 0.4, "Freezing", "Donduruluyor", "2 apps", "2 uygulama", 3'000'000'000,
          8'000'000'000, {"Browser", "Editor"}, "warning"};
}

// The memory group is nested here but written flat: tests address frozenPIDs or swapEncrypted at
// the top level of the JSON, while offloadProgress stays an object of its own. The figures agree
// with each other: 12'000'000'000 of 17'179'869'184 bytes is about 69.8 percent.
ZarnRAMLiveStatus ram() {
  return {.timestamp = kWritten,
          .senderPID = 88,
          .memory = {.physicalTotalBytes = 17'179'869'184,
                     .physicalUsedBytes = 12'000'000'000,
                     .compressedBytes = 1'000'000'000,
                     .swapTotalBytes = 4'000'000'000,
                     .swapUsedBytes = 1'000'000'000,
                     .swapFileCount = 2,
                     .swapEncrypted = true,
                     .pressureLevel = "warning",
                     .activeDiskPoolCount = 1,
                     .diskPoolVirtualBytes = 2'500'000'000,
                     .diskPoolActualDiskBytes = 500'000'000,
                     .diskPoolNames = {"Pool A"},
                     .mountedSparseDiskCount = 0,
                     .sparseDiskVirtualBytes = 0,
                     .sparseDiskActualBytes = 0,
                     .sparseDiskNames = {},
                     .mountedRAMDiskCount = 0,
                     .ramDiskTotalBytes = 0,
                     .ramDiskNames = {},
                     .frozenAppCount = 1,
                     .frozenPIDs = {903},
                     .reclaimedFromFrozenBytes = 200'000'000},
          .usedPercent = 69.8,
          .healthScore = 71,
          .offloadProgress = offload()};
}

// The four channels go through the combinations of their two flags, which gives one active and two
// muted channels in the counting test. Volumes reach from 0.0 to 2.0, both ends of the range the
// item constructor allows.
ZarnMixerLiveStatus mixer() {
  return {kWritten,
          99,
          0.8,
          "Speakers",
          {{"a", "com.example.a", "A", true, false, 1.0, 0.25F},
           {"b", "com.example.b", "B", true, true, 0.5, 0.0F},
           {"c", "com.example.c", "C", false, true, 2.0, 0.0F},
           {"d", "com.example.d", "D", false, false, 0.0, 0.0F}}};
}

// 50 of 200 seconds have elapsed, and the volume of 0.7 is within range, so the constructor keeps
// these values as given.
ZarnMusicLiveStatus music() {
  return {kWritten, 100, "Song", "Artist", "Album", "Hi-Res", true, 50, 200, 0.7};
}

// Arguments are positional, with the remaining 300 seconds before the total of 1200. Many
// neighbours share a type, so a swapped pair would still compile.
ZarnFocusLiveStatus focus() {
  return {kWritten, 101, true, false, "deep50", 300, 1200, "write the report", "t1", "Report", "Work", true, 3, 12,
          false, true, 80, 4, 9, 5400.5, true};
}

// The minute values are above the lower limits applied to this record and the frames have positive
// sizes, so clamping does not change the sample.
ZarnTaskLiveStatus task() {
  return {kWritten, 102, 5, 2, 1, 1, 240, 420, "t1", "Report", 30, ZarnScreenRect(10, 20, 300, 200),
          ZarnScreenRect(0, 0, 1200, 800), false};
}

// The record's JSON, decoded again by its own reader.
struct Codec {
  // Labels failure messages and is also the key by which the field table finds its codec.
  std::string name;
  // Builds a new document on each call, so an edit made for one case cannot leak into the next.
  std::function<Json()> valid;
  // The decoded record is dropped; callers only look at whether an exception was thrown.
  std::function<void(const Json&)> decode;
};

// Hides the record type behind two functions, so records of different types fit in one vector. The
// record is captured by value, so the codec does not depend on the argument's lifetime.
template <typename Record>
Codec codecOf(std::string name, Record record) {
  return {std::move(name), [record] { return record.encode(); }, [](const Json& json) { Record::decode(json); }};
}

// These names must match the ones used in the table of required and optional keys, which looks
// codecs up by text.
std::vector<Codec> allCodecs() {
  return {codecOf("pulse", pulse()), codecOf("kill", kill()),   codecOf("ram", ram()),
          codecOf("mixer", mixer()), codecOf("music", music()), codecOf("focus", focus()),
          codecOf("task", task())};
}

// Goes through actual text and not just the JSON object, so number formatting and parsing are
// covered as well as the field mapping.
TEST(ZarnSuiteLiveStatusTest, EveryRecordReadsBackAsWritten) {
  EXPECT_EQ(ZarnPulseLiveStatus::decode(parseJSON(writeJSON(pulse().encode(), false))), pulse());
  EXPECT_EQ(ZarnKillLiveStatus::decode(parseJSON(writeJSON(kill().encode(), false))), kill());
  EXPECT_EQ(ZarnRAMLiveStatus::decode(parseJSON(writeJSON(ram().encode(), false))), ram());
  EXPECT_EQ(ZarnMixerLiveStatus::decode(parseJSON(writeJSON(mixer().encode(), false))), mixer());
  EXPECT_EQ(ZarnMusicLiveStatus::decode(parseJSON(writeJSON(music().encode(), false))), music());
  EXPECT_EQ(ZarnFocusLiveStatus::decode(parseJSON(writeJSON(focus().encode(), false))), focus());
  EXPECT_EQ(ZarnTaskLiveStatus::decode(parseJSON(writeJSON(task().encode(), false))), task());
  // Dates are written as UTC text, the same form the readers require.
  EXPECT_EQ(pulse().encode()["timestamp"], "2026-12-14T03:00:00Z");
}

TEST(ZarnSuiteLiveStatusTest, CommonReadingRules) {
  // For every record: an extra key is ignored; the two leading fields are
  // required, typed and range-checked; the date must be ISO 8601 text.
  struct Change {
    std::string what;
    std::function<void(Json&)> apply;
    bool readable;
  };
  // The process id rows mark the edges of a 32-bit integer: 4'294'967'296 is 2 to the 32nd and
  // would wrap to 0 if it were cut down. A double is accepted when it is whole, so 88.0 reads but
  // 88.5 does not.
  const std::vector<Change> changes{
      {"extra key", [](Json& j) { j["newerField"] = 5; }, true},
      {"no timestamp", [](Json& j) { j.erase("timestamp"); }, false},
      {"null timestamp", [](Json& j) { j["timestamp"] = nullptr; }, false},
      {"seconds timestamp", [](Json& j) { j["timestamp"] = 787'000'000; }, false},
      {"date without time", [](Json& j) { j["timestamp"] = "2026-12-14"; }, false},
      {"no senderPID", [](Json& j) { j.erase("senderPID"); }, false},
      {"pid as text", [](Json& j) { j["senderPID"] = "88"; }, false},
      {"pid beyond 32 bits", [](Json& j) { j["senderPID"] = 4'294'967'296LL; }, false},
      {"fractional pid", [](Json& j) { j["senderPID"] = 88.5; }, false},
      {"whole pid written as a double", [](Json& j) { j["senderPID"] = 88.0; }, true},
      {"not an object", [](Json& j) { j = Json::array({j}); }, false},
  };
  // Each change meets each record, so the tolerant focus and task readers are held to these rules
  // too.
  for (const auto& codec : allCodecs()) {
    for (const auto& change : changes) {
      auto json = codec.valid();
      change.apply(json);
      bool readable = true;
      try {
        codec.decode(json);
      } catch (const JSONDecodeError&) {
        readable = false;
      }
      EXPECT_EQ(readable, change.readable) << codec.name << ": " << change.what;
    }
  }
}

// Each key is tried twice, once removed and once null, and both must give the same outcome: null
// counts as missing, for optional and required fields alike.
TEST(ZarnSuiteLiveStatusTest, StrictReadersRequireEveryFieldThatIsNotOptional) {
  // key → whether the record still reads without it (optional) — and with it null.
  struct Key {
    std::string codec;
    std::string key;
    bool optional;
  };
  const std::vector<Key> keys{
      {"pulse", "cpuTotalPercent", false}, {"pulse", "swapUsedBytes", false},  {"pulse", "healthScore", false},
      {"pulse", "thermalState", false},    {"pulse", "cpuTempCelsius", true},  {"pulse", "gpuTempCelsius", true},
      {"pulse", "socTempCelsius", true},   {"pulse", "fanMaxRPM", true},       {"pulse", "systemWatts", true},
      {"pulse", "nvmeHealthPercent", true}, {"kill", "listeningPortCount", false},
      {"kill", "unresponsiveAppNames", false}, {"kill", "autoFrozenPIDs", false},
      {"kill", "activeFocusProfileName", true}, {"ram", "offloadProgress", true}, {"ram", "frozenPIDs", false},
      {"ram", "sparseDiskNames", false},   {"ram", "usedPercent", false},      {"ram", "swapEncrypted", false},
      {"mixer", "channels", false},        {"mixer", "masterVolume", false},   {"music", "qualityBadge", false},
      {"music", "volume", false},
  };
  auto codecs = allCodecs();
  for (const auto& key : keys) {
    // The reference points into the vector, which must not change size while the loop body uses
    // it.
    auto& codec = *std::find_if(codecs.begin(), codecs.end(), [&](auto& c) { return c.name == key.codec; });
    for (bool asNull : {false, true}) {
      auto json = codec.valid();
      // Guards the table itself. Erasing a misspelt key would change nothing, and a row marked
      // optional would then pass without testing its field.
      ASSERT_TRUE(json.contains(key.key)) << key.key;
      if (asNull)
        json[key.key] = nullptr;
      else
        json.erase(key.key);
      bool readable = true;
      try {
        codec.decode(json);
      } catch (const JSONDecodeError&) {
        readable = false;
      }
      EXPECT_EQ(readable, key.optional) << key.codec << "." << key.key << (asNull ? " null" : " missing");
    }
  }
}

TEST(ZarnSuiteLiveStatusTest, NumbersMustFitTheirFields) {
  auto json = pulse().encode();
  // A fraction is refused for an integer field rather than rounded or cut to 87.
  json["healthScore"] = 87.5;
  EXPECT_THROW(ZarnPulseLiveStatus::decode(json), JSONDecodeError);
  json = pulse().encode();
  // The other direction is allowed: a whole number reads into a floating-point field.
  json["cpuTotalPercent"] = 42;
  EXPECT_EQ(ZarnPulseLiveStatus::decode(json).cpuTotalPercent, 42.0);
  json["fanMaxRPM"] = 1200.5;  // an optional integer is typed all the same
  EXPECT_THROW(ZarnPulseLiveStatus::decode(json), JSONDecodeError);
  json = kill().encode();
  // List elements are checked one by one, so a single id beyond 32 bits or a text among numbers
  // makes the whole record unreadable.
  json["autoFrozenPIDs"] = Json::array({1, 4'294'967'296LL});
  EXPECT_THROW(ZarnKillLiveStatus::decode(json), JSONDecodeError);
  json["autoFrozenPIDs"] = Json::array({1, "2"});
  EXPECT_THROW(ZarnKillLiveStatus::decode(json), JSONDecodeError);
  json = mixer().encode();
  // The value is a valid double, but the largest single-precision number is about 3.4e38, so it
  // has to be refused instead of turning into infinity.
  json["channels"][0]["rmsLevel"] = 1e300;  // beyond single precision
  EXPECT_THROW(ZarnMixerLiveStatus::decode(json), JSONDecodeError);
  json = focus().encode();
  // The focus reader forgives missing fields, not wrong number types.
  json["lockedAppsCount"] = 2.5;
  EXPECT_THROW(ZarnFocusLiveStatus::decode(json), JSONDecodeError);
  json = ram().encode();
  // This is 2 to the 63rd, one more than a signed 64-bit integer can hold.
  json["physicalTotalBytes"] = 9'223'372'036'854'775'808ULL;
  EXPECT_THROW(ZarnRAMLiveStatus::decode(json), JSONDecodeError);
}

TEST(ZarnSuiteLiveStatusTest, PulseHeadlineTemperatureAndOptionalsLeftOut) {
  auto bare = pulse();
  // Both chained assignments clear optionals of one type each, the first floating-point, the
  // second integer; together they empty all six.
  bare.cpuTempCelsius = bare.gpuTempCelsius = bare.socTempCelsius = bare.systemWatts = std::nullopt;
  bare.fanMaxRPM = bare.nvmeHealthPercent = std::nullopt;
  auto json = bare.encode();
  for (auto key : {"cpuTempCelsius", "gpuTempCelsius", "socTempCelsius", "fanMaxRPM", "systemWatts",
                   "nvmeHealthPercent"})
    EXPECT_FALSE(json.contains(key)) << key;
  // The full record has 14 keys; without the six optional ones 8 remain.
  EXPECT_EQ(json.size(), 8u);
  EXPECT_EQ(ZarnPulseLiveStatus::decode(json), bare);
  EXPECT_FALSE(bare.headlineTempCelsius());
  // The headline follows a fixed preference and not the highest reading: CPU at 48.5 first, then
  // SoC at 55, then GPU at 60. With none of them set there is no headline.
  auto noCPU = pulse();
  noCPU.cpuTempCelsius = std::nullopt;
  EXPECT_EQ(noCPU.headlineTempCelsius(), 55);
  noCPU.socTempCelsius = std::nullopt;
  EXPECT_EQ(noCPU.headlineTempCelsius(), 60);
  EXPECT_EQ(pulse().headlineTempCelsius(), 48.5);
}

TEST(ZarnSuiteLiveStatusTest, OffloadProgressClampsWhenBuiltButNotWhenRead) {
  // The step index is fixed at 9, so it lies beyond every total used here and shows that only the
  // total and the fraction are corrected.
  auto made = [](std::int64_t steps, double fraction) {
    return ZarnRAMOffloadLiveProgress(kWritten, true, false, 9, steps, fraction, "", "", "", "", 0, 0, {}, "");
  };
  // The total is raised to at least 1, so it can serve as a divisor.
  EXPECT_EQ(made(0, 0.5).totalSteps, 1);
  EXPECT_EQ(made(-3, 0.5).totalSteps, 1);
  EXPECT_EQ(made(4, 0.5).stepIndex, 9);  // past the total, kept
  EXPECT_EQ(made(4, 1.2).fractionCompleted, 1);
  EXPECT_EQ(made(4, -0.1).fractionCompleted, 0);
  // NaN becomes 0 and is not passed on.
  EXPECT_EQ(made(4, kNaN).fractionCompleted, 0);
  auto json = ram().encode();
  // Both values lie outside what the constructor lets through, and both come back unchanged,
  // because decoding does not go through the clamps.
  json["offloadProgress"]["totalSteps"] = 0;
  json["offloadProgress"]["fractionCompleted"] = 1.7;
  auto read = ZarnRAMLiveStatus::decode(json);
  EXPECT_EQ(read.offloadProgress->totalSteps, 0);
  EXPECT_EQ(read.offloadProgress->fractionCompleted, 1.7);
  // The progress object may be absent as a whole, but once present it must be complete; one
  // missing field makes the entire RAM status unreadable.
  json["offloadProgress"].erase("livePressure");
  EXPECT_THROW(ZarnRAMLiveStatus::decode(json), JSONDecodeError);
  auto without = ram();
  without.offloadProgress = std::nullopt;
  EXPECT_FALSE(without.encode().contains("offloadProgress"));
}

TEST(ZarnSuiteLiveStatusTest, RAMDerivedValuesCountDevicesAndSaturate) {
  auto status = ram();
  EXPECT_TRUE(status.memory.hasVirtualDiskExpansion());
  // The pool's byte fields keep their non-zero values here, and only the device count drops to 0.
  status.memory.activeDiskPoolCount = 0;
  EXPECT_FALSE(status.memory.hasVirtualDiskExpansion());  // byte fields alone do not count
  status.memory.mountedRAMDiskCount = 1;
  EXPECT_TRUE(status.memory.hasVirtualDiskExpansion());
  status.memory.diskPoolVirtualBytes = 2'500'000'000;
  status.memory.sparseDiskVirtualBytes = 1'000;
  // The sum covers disk pools and sparse disks: 2'500'000'000 plus 1'000.
  EXPECT_EQ(status.totalVirtualPoolCapacityBytes(), 2'500'001'000);
  // A corrupt file: the sums stop at the limits instead of wrapping.
  status.memory.diskPoolVirtualBytes = kMax;
  status.memory.sparseDiskVirtualBytes = kMax;
  EXPECT_EQ(status.totalVirtualPoolCapacityBytes(), kMax);
  // The same at the lower end: the smallest value plus -1 must stay the smallest value.
  status.memory.diskPoolActualDiskBytes = std::numeric_limits<std::int64_t>::min();
  status.memory.sparseDiskActualBytes = -1;
  EXPECT_EQ(status.totalVirtualDiskActualBytes(), std::numeric_limits<std::int64_t>::min());
}

TEST(ZarnSuiteLiveStatusTest, MixerCountsAndClamps) {
  // Channel flags have to be combined here: two channels share each flag, yet only one counts as
  // actively playing.
  EXPECT_EQ(mixer().activePlayingCount(), 1);
  EXPECT_EQ(mixer().mutedCount(), 2);
  // A status without channels is valid: its counts are 0 and its empty list reads back.
  ZarnMixerLiveStatus empty(kWritten, 1, 0.5, "", {});
  EXPECT_EQ(empty.activePlayingCount(), 0);
  EXPECT_EQ(empty.mutedCount(), 0);
  EXPECT_EQ(ZarnMixerLiveStatus::decode(empty.encode()), empty);
  // The constructor holds the master volume between 0 and 1, whereas the reader further down keeps
  // 1.4 as written.
  EXPECT_EQ(ZarnMixerLiveStatus(kWritten, 1, 1.4, "", {}).masterVolume, 1.0);
  EXPECT_EQ(ZarnMixerLiveStatus(kWritten, 1, -0.2, "", {}).masterVolume, 0.0);
  auto json = empty.encode();
  json["masterVolume"] = 1.4;
  EXPECT_EQ(ZarnMixerLiveStatus::decode(json).masterVolume, 1.4);
  // Channel volume is limited to the range 0 to 2, so 2.5 becomes 2.0. The level has only a lower
  // limit: -0.1 becomes 0, while 3.0 passes unchanged.
  ZarnMixerAudioAppItem loud("x", "b", "n", true, false, 2.5, -0.1F);
  EXPECT_EQ(loud.volume, 2.0);
  EXPECT_EQ(loud.rmsLevel, 0.0F);
  EXPECT_EQ(ZarnMixerAudioAppItem("x", "b", "n", true, false, -1, 3.0F).rmsLevel, 3.0F);
  EXPECT_EQ(ZarnMixerAudioAppItem("x", "b", "n", true, false, -1, 3.0F).volume, 0.0);
  // One bad channel spoils the whole status.
  json = mixer().encode();
  json["channels"][2].erase("isMuted");
  EXPECT_THROW(ZarnMixerLiveStatus::decode(json), JSONDecodeError);
  json = mixer().encode();
  json["channels"][1]["volume"] = 7;  // read as written
  EXPECT_EQ(ZarnMixerLiveStatus::decode(json).channels[1].volume, 7);
}

TEST(ZarnSuiteLiveStatusTest, MusicProgressAndClamps) {
  struct Case {
    double elapsed, duration, progress;
  };
  // A duration of 0 gives progress 0 instead of a division by zero, and 300 of 200 seconds stops
  // at 1. In between it is the plain ratio: 50 / 200 = 0.25.
  for (auto c : {Case{10, 0, 0}, Case{300, 200, 1}, Case{50, 200, 0.25}, Case{0, 200, 0}}) {
    EXPECT_EQ(ZarnMusicLiveStatus(kWritten, 1, "", "", "", "", true, c.elapsed, c.duration, 1).progress(), c.progress)
        << c.elapsed << "/" << c.duration;
  }
  auto json = music().encode();
  json["elapsedSeconds"] = -5;
  json["durationSeconds"] = 100;
  auto read = ZarnMusicLiveStatus::decode(json);
  EXPECT_EQ(read.elapsedSeconds, -5);  // the reader does not clamp, the progress does
  EXPECT_EQ(read.progress(), 0);
  // Negative times become 0 and a volume of 1.3 becomes 1.0. The result then survives encoding and
  // decoding unchanged, since it is already within range.
  ZarnMusicLiveStatus built(kWritten, 1, "", "", "", "", false, -3, -1, 1.3);
  EXPECT_EQ(built.volume, 1.0);
  EXPECT_EQ(built.elapsedSeconds, 0);
  EXPECT_EQ(built.durationSeconds, 0);
  EXPECT_EQ(ZarnMusicLiveStatus::decode(built.encode()), built);  // empty texts read fine
}

TEST(ZarnSuiteLiveStatusTest, FocusReadsTolerantlyWithDefaultsAndClamps) {
  // Only the date and the process id are required. With both times at their default of 1500
  // seconds nothing has elapsed, so progress is 0.
  Json bare{{"timestamp", "2026-12-14T03:00:00Z"}, {"senderPID", 5}};
  auto read = ZarnFocusLiveStatus::decode(bare);
  EXPECT_EQ(read, ZarnFocusLiveStatus(kWritten, 5, false, false, "pomodoro25", 1500, 1500, "", std::nullopt,
                                      std::nullopt, std::nullopt, false, 0, 0, false, false, 0, 0, 0, 0, false));
  EXPECT_EQ(read.progress(), 0);

  struct Case {
    std::string key;
    Json value;
    std::function<bool(const ZarnFocusLiveStatus&)> check;
  };
  // Unlike the strict readers, this one corrects out-of-range numbers while decoding, for example
  // 140 to 100 and a total of 0 to 1. Null has the effect of a missing key and gives the default
  // or an empty optional.
  const std::vector<Case> cases{
      {"focusScorePercent", 140, [](auto& s) { return s.focusScorePercent == 100; }},
      {"focusScorePercent", -5, [](auto& s) { return s.focusScorePercent == 0; }},
      {"totalSeconds", 0, [](auto& s) { return s.totalSeconds == 1; }},
      {"remainingSeconds", -30, [](auto& s) { return s.remainingSeconds == 0; }},
      {"lockedAppsCount", -2, [](auto& s) { return s.lockedAppsCount == 0; }},
      {"todayProductiveSeconds", -1.5, [](auto& s) { return s.todayProductiveSeconds == 0; }},
      {"sessionModeRaw", nullptr, [](auto& s) { return s.sessionModeRaw == "pomodoro25"; }},
      {"activeTaskID", nullptr, [](auto& s) { return !s.activeTaskID; }},
      {"currentStreakDays", 7.0, [](auto& s) { return s.currentStreakDays == 7; }},
  };
  for (const auto& c : cases) {
    auto json = bare;
    json[c.key] = c.value;
    EXPECT_TRUE(c.check(ZarnFocusLiveStatus::decode(json))) << c.key << " = " << c.value.dump();
  }
  // Tolerance ends at the type: a present value that is not null must have the right one, so the
  // text "1500" is not converted to a number.
  for (auto [key, value] : std::vector<std::pair<std::string, Json>>{
           {"isRunning", "true"}, {"remainingSeconds", 12.5}, {"activeTaskTitle", 3}, {"totalSeconds", "1500"}}) {
    auto json = bare;
    json[key] = value;
    EXPECT_THROW(ZarnFocusLiveStatus::decode(json), JSONDecodeError) << key;
  }
  // The constructor clamps the same way, NaN included.
  EXPECT_EQ(ZarnFocusLiveStatus(kWritten, 5, false, false, "", 0, 0, "", {}, {}, {}, false, -1, -1, false, false, 500,
                                -1, -1, kNaN, false)
                .encode(),
            ZarnFocusLiveStatus::decode(Json{{"timestamp", "2026-12-14T03:00:00Z"}, {"senderPID", 5},
                                             {"sessionModeRaw", ""}, {"remainingSeconds", 0}, {"totalSeconds", 0},
                                             {"focusScorePercent", 500}})
                .encode());
}

TEST(ZarnSuiteLiveStatusTest, FocusProgress) {
  auto progress = [](std::int64_t remaining, std::int64_t total) {
    return ZarnFocusLiveStatus(kWritten, 1, true, false, "", remaining, total, "", {}, {}, {}, false, 0, 0, false,
                               false, 0, 0, 0, 0, false)
        .progress();
  };
  // Progress is the elapsed share: (1200 - 300) / 1200 = 0.75. More time left than the total, 2000
  // of 1500, would give a negative share and is held at 0.
  EXPECT_EQ(progress(300, 1200), 0.75);
  EXPECT_EQ(progress(0, 1200), 1);
  EXPECT_EQ(progress(2000, 1500), 0);
}

TEST(ZarnSuiteLiveStatusTest, TaskReadsTolerantlyButFramesStrictly) {
  Json bare{{"timestamp", "2026-12-14T03:00:00Z"}, {"senderPID", 6}};
  // The defaults that are not zero are a capacity of 360 minutes and 25 minutes for the next task.
  EXPECT_EQ(ZarnTaskLiveStatus::decode(bare), ZarnTaskLiveStatus(kWritten, 6, 0, 0, 0, 0, 0, 360, std::nullopt,
                                                                 std::nullopt, 25, std::nullopt, std::nullopt, false));
  struct Case {
    std::string key;
    Json value;
    std::function<bool(const ZarnTaskLiveStatus&)> check;
  };
  // Minutes have lower limits, so a capacity of 10 becomes 30 and a next task of 0 becomes 5. A
  // frame's negative width is kept when read, unlike the minutes.
  const std::vector<Case> cases{
      {"dailyCapacityMinutes", 10, [](auto& s) { return s.dailyCapacityMinutes == 30; }},
      {"dailyCapacityMinutes", 30, [](auto& s) { return s.dailyCapacityMinutes == 30; }},
      {"nextBestTaskMinutes", 0, [](auto& s) { return s.nextBestTaskMinutes == 5; }},
      {"overdueCount", -1, [](auto& s) { return s.overdueCount == 0; }},
      {"miniPanelFrame", nullptr, [](auto& s) { return !s.miniPanelFrame; }},
      {"miniPanelFrame", Json{{"x", 1}, {"y", 2}, {"width", -40}, {"height", 5}},
       [](auto& s) { return s.miniPanelFrame->width == -40; }},
  };
  for (const auto& c : cases) {
    auto json = bare;
    json[c.key] = c.value;
    EXPECT_TRUE(c.check(ZarnTaskLiveStatus::decode(json))) << c.key << " = " << c.value.dump();
  }
  auto json = bare;
  // A frame may be absent or null, but a frame that is present needs all four numbers; a missing,
  // textual or null height fails the whole record.
  json["miniPanelFrame"] = Json{{"x", 1}, {"y", 2}, {"width", 40}};
  EXPECT_THROW(ZarnTaskLiveStatus::decode(json), JSONDecodeError);
  json["miniPanelFrame"] = Json{{"x", 1}, {"y", 2}, {"width", 40}, {"height", "5"}};
  EXPECT_THROW(ZarnTaskLiveStatus::decode(json), JSONDecodeError);
  json["miniPanelFrame"] = Json{{"x", 1}, {"y", 2}, {"width", 40}, {"height", nullptr}};
  EXPECT_THROW(ZarnTaskLiveStatus::decode(json), JSONDecodeError);

  // The constructor raises negative sizes to 0, which the reader does not do.
  EXPECT_EQ(ZarnScreenRect(1, 2, -40, -1), ZarnScreenRect(1, 2, 0, 0));
  // The negative x shows that only sizes are limited; an origin left of zero comes through the
  // conversion unchanged.
  ZarnRect platform{-10, 5, 300, 200};
  EXPECT_EQ(ZarnScreenRect(platform).rect(), platform);
  auto frameless = task();
  // An empty frame is left out of the JSON altogether and not written as null.
  frameless.miniPanelFrame = frameless.studioWindowFrame = std::nullopt;
  EXPECT_FALSE(frameless.encode().contains("miniPanelFrame"));
  EXPECT_FALSE(frameless.encode().contains("studioWindowFrame"));
}

// A pid that named a process a moment ago and names none now.
std::int32_t exitedStatusPID() { return std::stoi(test::runProgram({"/bin/sh", "-c", "echo $$"}).output); }

TEST(ZarnSuiteLiveStatusTest, FreshnessNeedsAnAgeWithinTheLimitAndALiveWriter) {
  auto at = statusNow();
  // Starts from the music sample and replaces only the date and the process id, so each check
  // below varies nothing but age, writer and limit.
  auto fresh = [&](Date written, std::int32_t pid, double limit) {
    auto status = music();
    status.timestamp = written;
    status.senderPID = pid;
    return status.isFresh(at, limit);
  };
  // The limit is inclusive: an age of exactly 5 seconds still passes and 6 does not.
  EXPECT_TRUE(fresh(at - 5s, ::getpid(), 5));
  EXPECT_FALSE(fresh(at - 6s, ::getpid(), 5));
  // A date in the future is judged by its distance as well: 10 seconds ahead fails a limit of 5
  // but passes a limit of 10.
  EXPECT_FALSE(fresh(at + 10s, ::getpid(), 5));
  EXPECT_TRUE(fresh(at + 10s, ::getpid(), 10));
  // A limit of NaN must give false even for an age of 0.
  EXPECT_FALSE(fresh(at, ::getpid(), kNaN));
  // Zero and negative ids need refusing by value, because POSIX kill() takes them as process
  // groups or all reachable processes, so a probe with such an id could succeed without a real
  // writer.
  EXPECT_FALSE(fresh(at, 0, 60));
  EXPECT_FALSE(fresh(at, -1, 60));
  // The age is 0 and well within the limit, so only the writer's exit can make this status stale.
  EXPECT_FALSE(fresh(at, exitedStatusPID(), 60));
}

}  // namespace
}  // namespace zarn
