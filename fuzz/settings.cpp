// A settings file from disk (hand-edited, or from another version) either decodes or is
// refused with a decoding error; a decoded one writes back to a form that decodes to the
// same settings (RSS dates within a millisecond: far-future ones lose precision in a double).
#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnTorrentCore/Model/TorrentSettings.h"

namespace {

bool sameApartFromDates(zarn::TorrentSettings a, zarn::TorrentSettings b) {
  if (a.rssRules.size() != b.rssRules.size()) return false;
  for (std::size_t i = 0; i < a.rssRules.size(); ++i) {
    auto& x = a.rssRules[i].lastCheckedAt;
    auto& y = b.rssRules[i].lastCheckedAt;
    if (x.has_value() != y.has_value()) return false;
    if (x && std::chrono::abs(*x - *y) > std::chrono::milliseconds(1)) return false;
    x = y;
  }
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zarn::TorrentSettings settings;
  try {
    settings = zarn::parseJSON(std::string_view(reinterpret_cast<const char*>(data), size)).get<zarn::TorrentSettings>();
  } catch (const zarn::JSONDecodeError&) {
    return 0;
  }
  auto again = zarn::parseJSON(zarn::writeJSON(zarn::Json(settings))).get<zarn::TorrentSettings>();
  if (!sameApartFromDates(settings, again)) std::abort();
  return 0;
}
