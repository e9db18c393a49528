#pragma once

#include <cstdint>
#include <string>

#include "ZarnKit/Foundation/Dates.h"
#include "ZarnKit/Foundation/JSONFwd.h"

namespace zarn {

// The music-player sibling's current track, "zarnmusic-live.json".
struct ZarnMusicLiveStatus {
  // Times are raised to 0, the volume kept within 0…1.
  ZarnMusicLiveStatus(Date timestamp, std::int32_t senderPID, std::string title, std::string artist, std::string album,
                      std::string qualityBadge, bool isPlaying, double elapsedSeconds, double durationSeconds,
                      double volume);

  Date timestamp;
  std::int32_t senderPID;
  std::string title;
  std::string artist;
  std::string album;
  std::string qualityBadge;
  bool isPlaying;
  double elapsedSeconds;
  double durationSeconds;
  double volume;

  // Elapsed share of the track within 0…1; 0 without a positive duration.
  [[nodiscard]] double progress() const;
  [[nodiscard]] bool isFresh(Date now, double maxAgeSeconds) const;

  [[nodiscard]] Json encode() const;
  // Strict, unclamped. Throws JSONDecodeError.
  static ZarnMusicLiveStatus decode(const Json& json);

  friend bool operator==(const ZarnMusicLiveStatus&, const ZarnMusicLiveStatus&) = default;
};

}  // namespace zarn
