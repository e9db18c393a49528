/*
 * Builds the card an app shows to its siblings and converts it to and from JSON. The two
 * directions differ on purpose: the constructor clamps progress and fills in a symbol, while
 * decode goes through the same constructor but steers around both adjustments. Tone names come
 * from one table that is searched both ways, so writing and reading cannot drift apart.
 */
#include "ZarnKit/Suite/ZarnLiveActivityTile.h"

#include <array>
#include <cmath>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Suite/ZarnSuiteRecordCoding.h"
#include "ZarnKit/Suite/ZarnSuiteRecordFreshness.h"

namespace zarn {
namespace {

// A new tone needs a row here and a larger array size; without its row it would be written as
// "neutral" and refused when read.
constexpr std::array<std::pair<ZarnLiveActivityTile::Tone, std::string_view>, 5> kTones{{
    {ZarnLiveActivityTile::Tone::neutral, "neutral"},
    {ZarnLiveActivityTile::Tone::active, "active"},
    {ZarnLiveActivityTile::Tone::success, "success"},
    {ZarnLiveActivityTile::Tone::warning, "warning"},
    {ZarnLiveActivityTile::Tone::danger, "danger"},
}};

// An absent progress stays absent rather than becoming 0. Otherwise -0.2 gives 0 and 1.7 gives 1.
std::optional<double> clampedProgress(std::optional<double> progress) {
  if (!progress) return std::nullopt;
  double value = *progress;
  // NaN needs its own test: it compares false with 0, and std::min would then hand it back
  // unchanged.
  if (std::isnan(value) || value < 0) value = 0;
  return std::min(value, 1.0);
}

}  // namespace

std::string_view ZarnLiveActivityTile::toneRawValue(Tone tone) {
  for (auto& [value, raw] : kTones)
    if (value == tone) return raw;
  // Reached only by a value outside the table, such as a number cast to Tone.
  return "neutral";
}

std::optional<ZarnLiveActivityTile::Tone> ZarnLiveActivityTile::toneFromRawValue(std::string_view text) {
  for (auto& [value, raw] : kTones)
    if (raw == text) return value;
  return std::nullopt;
}

// Only a missing symbol takes the app's; an empty string counts as given and is kept.
ZarnLiveActivityTile::ZarnLiveActivityTile(ZarnSuiteApp app, Date timestamp, std::int32_t senderPID,
                                           std::string titleEN, std::string titleTR, std::string primaryMetric,
                                           std::optional<std::string> secondaryMetric, std::optional<double> progress,
                                           std::optional<std::string> symbolName, Tone tone, std::int64_t priority)
    : app(app),
      timestamp(timestamp),
      senderPID(senderPID),
      titleEN(std::move(titleEN)),
      titleTR(std::move(titleTR)),
      primaryMetric(std::move(primaryMetric)),
      secondaryMetric(std::move(secondaryMetric)),
      progress(clampedProgress(progress)),
      symbolName(symbolName ? std::move(*symbolName) : std::string(app.symbolName())),
      tone(tone),
      priority(priority) {}

bool ZarnLiveActivityTile::isFresh(Date now, double maxAgeSeconds) const {
  return isSuiteRecordFresh(timestamp, senderPID, now, maxAgeSeconds);
}

Json ZarnLiveActivityTile::encode() const {
  Json json{{"app", std::string(app.rawValue())},
            {"timestamp", formatISO8601(timestamp)},
            {"senderPID", senderPID},
            {"titleEN", titleEN},
            {"titleTR", titleTR},
            {"primaryMetric", primaryMetric},
            {"symbolName", symbolName},
            {"tone", std::string(toneRawValue(tone))},
            {"priority", priority}};
  if (secondaryMetric) json["secondaryMetric"] = *secondaryMetric;
  if (progress) json["progress"] = *progress;
  return json;
}

// App, date and tone are checked before the rest, so their errors come first. An unknown app or
// tone rejects the tile instead of falling back to some default.
ZarnLiveActivityTile ZarnLiveActivityTile::decode(const Json& json) {
  if (!json.is_object()) throw JSONDecodeError("a live tile must be an object");
  auto appText = json::required<std::string>(json, "app");
  auto app = ZarnSuiteApp::fromRawValue(appText);
  if (!app) throw JSONDecodeError("unknown suite app '" + appText + "'");
  auto timestamp = suiterecord::requiredDate(json, "timestamp");
  auto toneText = json::required<std::string>(json, "tone");
  auto tone = toneFromRawValue(toneText);
  if (!tone) throw JSONDecodeError("unknown tone '" + toneText + "'");
  // Progress goes in as absent so that the constructor has nothing to clamp; the value read is
  // assigned afterwards, and a 1.7 stays 1.7. The symbol is required, so the app's own is never
  // put in its place.
  ZarnLiveActivityTile tile(*app, timestamp, json::required<std::int32_t>(json, "senderPID"),
                            json::required<std::string>(json, "titleEN"), json::required<std::string>(json, "titleTR"),
                            json::required<std::string>(json, "primaryMetric"),
                            json::optional<std::string>(json, "secondaryMetric"), std::nullopt,
                            json::required<std::string>(json, "symbolName"), *tone,
                            json::required<std::int64_t>(json, "priority"));
  // Stored as written: a reader shows what the sender meant, clamping is the sender's job.
  tile.progress = json::optional<double>(json, "progress");
  return tile;
}

}  // namespace zarn
