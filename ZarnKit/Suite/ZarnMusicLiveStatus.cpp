/*
 * Carries one track's playback state between its record form and JSON, and derives the played
 * share from it. The constructor limits times and volume, but decode bypasses those limits, so
 * progress has to cope with negative or oversized numbers by itself.
 */
#include "ZarnKit/Suite/ZarnMusicLiveStatus.h"

#include <algorithm>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Suite/ZarnSuiteRecordCoding.h"
#include "ZarnKit/Suite/ZarnSuiteRecordFreshness.h"

namespace zarn {

ZarnMusicLiveStatus::ZarnMusicLiveStatus(Date timestamp, std::int32_t senderPID, std::string title, std::string artist,
                                         std::string album, std::string qualityBadge, bool isPlaying,
                                         double elapsedSeconds, double durationSeconds, double volume)
    : timestamp(timestamp),
      senderPID(senderPID),
      title(std::move(title)),
      artist(std::move(artist)),
      album(std::move(album)),
      qualityBadge(std::move(qualityBadge)),
      isPlaying(isPlaying),
      elapsedSeconds(std::max(elapsedSeconds, 0.0)),
      durationSeconds(std::max(durationSeconds, 0.0)),
      volume(std::min(std::max(volume, 0.0), 1.0)) {}

double ZarnMusicLiveStatus::progress() const {
  // Written as a negated comparison so that NaN is caught together with zero and negative
  // durations, before the division.
  if (!(durationSeconds > 0)) return 0;
  double share = elapsedSeconds / durationSeconds;
  // A decoded elapsed time may be negative, and infinity divided by infinity is NaN; both end as
  // 0. Otherwise 30 of 120 seconds gives 0.25, and 150 of 120 is cut to 1 below.
  if (!(share >= 0)) return 0;
  return std::min(share, 1.0);
}

bool ZarnMusicLiveStatus::isFresh(Date now, double maxAgeSeconds) const {
  return isSuiteRecordFresh(timestamp, senderPID, now, maxAgeSeconds);
}

Json ZarnMusicLiveStatus::encode() const {
  auto json = suiterecord::header(timestamp, senderPID);
  json["title"] = title;
  json["artist"] = artist;
  json["album"] = album;
  json["qualityBadge"] = qualityBadge;
  json["isPlaying"] = isPlaying;
  json["elapsedSeconds"] = elapsedSeconds;
  json["durationSeconds"] = durationSeconds;
  json["volume"] = volume;
  return json;
}

ZarnMusicLiveStatus ZarnMusicLiveStatus::decode(const Json& json) {
  json::requireObject(json, "a music status must be an object");
  // The three zeros are placeholders for the clamped fields, which are overwritten below. The
  // order in which constructor arguments are evaluated is unspecified, so with several bad keys it
  // is not fixed which one gets reported.
  ZarnMusicLiveStatus status(suiterecord::requiredDate(json, "timestamp"), suiterecord::requiredSenderPID(json),
                             json::required<std::string>(json, "title"), json::required<std::string>(json, "artist"),
                             json::required<std::string>(json, "album"),
                             json::required<std::string>(json, "qualityBadge"), json::required<bool>(json, "isPlaying"),
                             0, 0, 0);
  status.elapsedSeconds = json::required<double>(json, "elapsedSeconds");
  status.durationSeconds = json::required<double>(json, "durationSeconds");
  status.volume = json::required<double>(json, "volume");
  return status;
}

}  // namespace zarn
