#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZarnKit/Foundation/Dates.h"
#include "ZarnKit/Foundation/JSONFwd.h"

namespace zarn {

// One app in the mixer sibling's list; it travels only inside a mixer status.
struct ZarnMixerAudioAppItem {
  // Volume is kept within 0…2, the level raised to 0 (no upper limit).
  ZarnMixerAudioAppItem(std::string id, std::string bundleID, std::string appName, bool isPlayingAudio, bool isMuted,
                        double volume, float rmsLevel);

  std::string id;
  std::string bundleID;
  std::string appName;
  bool isPlayingAudio;
  bool isMuted;
  double volume;
  float rmsLevel;

  [[nodiscard]] Json encode() const;
  // Strict, unclamped. Throws JSONDecodeError.
  static ZarnMixerAudioAppItem decode(const Json& json);

  friend bool operator==(const ZarnMixerAudioAppItem&, const ZarnMixerAudioAppItem&) = default;
};

// The per-app mixer sibling's status, "zarnmixer-live.json".
struct ZarnMixerLiveStatus {
  // The master volume is kept within 0…1.
  ZarnMixerLiveStatus(Date timestamp, std::int32_t senderPID, double masterVolume, std::string outputDeviceName,
                      std::vector<ZarnMixerAudioAppItem> channels);

  Date timestamp;
  std::int32_t senderPID;
  double masterVolume;
  std::string outputDeviceName;
  std::vector<ZarnMixerAudioAppItem> channels;

  // Playing and not muted.
  [[nodiscard]] std::int64_t activePlayingCount() const;
  // Muted, playing or not.
  [[nodiscard]] std::int64_t mutedCount() const;
  [[nodiscard]] bool isFresh(Date now, double maxAgeSeconds) const;

  [[nodiscard]] Json encode() const;
  // Strict, unclamped; one bad channel makes the whole status unreadable.
  // Throws JSONDecodeError.
  static ZarnMixerLiveStatus decode(const Json& json);

  friend bool operator==(const ZarnMixerLiveStatus&, const ZarnMixerLiveStatus&) = default;
};

}  // namespace zarn
