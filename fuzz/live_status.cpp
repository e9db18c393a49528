// A status or command file written by another process either decodes or is
// refused, for every record; a decoded one writes back to a form that decodes
// to itself, and its derived values never fail.
#include <cstdint>
#include <cstdlib>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Suite/ZarnFocusLiveStatus.h"
#include "ZarnKit/Suite/ZarnKillLiveStatus.h"
#include "ZarnKit/Suite/ZarnMixerLiveStatus.h"
#include "ZarnKit/Suite/ZarnMusicLiveStatus.h"
#include "ZarnKit/Suite/ZarnPulseLiveStatus.h"
#include "ZarnKit/Suite/ZarnRAMLiveStatus.h"
#include "ZarnKit/Suite/ZarnSuiteCommandEnvelope.h"
#include "ZarnKit/Suite/ZarnTaskLiveStatus.h"

namespace {

template <typename Record, typename Check>
void roundTrip(const zarn::Json& json, Check check) {
  std::optional<Record> record;
  try {
    record = Record::decode(json);
  } catch (const zarn::JSONDecodeError&) {
    return;
  }
  check(*record);
  std::string written;
  try {
    written = zarn::writeJSON(record->encode(), false);
  } catch (const std::invalid_argument&) {
    return;  // a number JSON text can spell but not hold (1e999)
  }
  if (!(Record::decode(zarn::parseJSON(written)) == *record)) std::abort();
}

const auto none = [](const auto&) {};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zarn::Json json;
  try {
    json = zarn::parseJSON(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const std::exception&) {
    return 0;
  }
  roundTrip<zarn::ZarnPulseLiveStatus>(json, [](const auto& s) { (void)s.headlineTempCelsius(); });
  roundTrip<zarn::ZarnKillLiveStatus>(json, none);
  roundTrip<zarn::ZarnRAMLiveStatus>(json, [](const auto& s) {
    (void)s.totalVirtualPoolCapacityBytes();
    (void)s.totalVirtualDiskActualBytes();
  });
  roundTrip<zarn::ZarnMixerLiveStatus>(json, [](const auto& s) { (void)(s.activePlayingCount() + s.mutedCount()); });
  roundTrip<zarn::ZarnMusicLiveStatus>(json, [](const auto& s) {
    double p = s.progress();
    if (!(p >= 0 && p <= 1)) std::abort();
  });
  roundTrip<zarn::ZarnFocusLiveStatus>(json, [](const auto& s) {
    double p = s.progress();
    if (!(p >= 0 && p <= 1)) std::abort();
  });
  roundTrip<zarn::ZarnTaskLiveStatus>(json, none);
  roundTrip<zarn::ZarnSuiteCommandEnvelope>(json, none);
  return 0;
}
