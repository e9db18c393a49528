/*
 * Turns the mixer record and its channels to and from JSON and counts channels by their playing
 * and muted flags. Clamping belongs to the constructors, so a status built in code holds limited
 * volumes. The decoders go through the same constructors with zeros and then assign the numbers
 * straight to the fields, so what a file says survives unchanged. The status decoder hands the
 * elements of "channels" to the channel decoder one by one, and an exception from there ends the
 * whole read.
 */
#include "ZarnKit/Suite/ZarnMixerLiveStatus.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Suite/ZarnSuiteRecordCoding.h"
#include "ZarnKit/Suite/ZarnSuiteRecordFreshness.h"

namespace zarn {
namespace {

// A single-precision level: a number beyond float's range does not fit the field.
float requiredFloat(const Json& object, std::string_view key) {
  // The check comes before the cast because converting a double outside float's range is undefined
  // in C++. So 1e39 is reported as mistyped, while 0.1 is merely rounded to the nearest float.
  auto value = json::required<double>(object, key);
  if (std::abs(value) > std::numeric_limits<float>::max()) json::throwMistyped(key);
  return static_cast<float>(value);
}

}  // namespace

ZarnMixerAudioAppItem::ZarnMixerAudioAppItem(std::string id, std::string bundleID, std::string appName,
                                             bool isPlayingAudio, bool isMuted, double volume, float rmsLevel)
    : id(std::move(id)),
      bundleID(std::move(bundleID)),
      appName(std::move(appName)),
      isPlayingAudio(isPlayingAudio),
      isMuted(isMuted),
      volume(std::max(std::min(volume, 2.0), 0.0)),
      rmsLevel(std::max(rmsLevel, 0.0F)) {}

Json ZarnMixerAudioAppItem::encode() const {
  return Json{{"id", id},           {"bundleID", bundleID}, {"appName", appName}, {"isPlayingAudio", isPlayingAudio},
              {"isMuted", isMuted}, {"volume", volume},     {"rmsLevel", rmsLevel}};
}

ZarnMixerAudioAppItem ZarnMixerAudioAppItem::decode(const Json& json) {
  json::requireObject(json, "a mixer channel must be an object");
  ZarnMixerAudioAppItem item(json::required<std::string>(json, "id"), json::required<std::string>(json, "bundleID"),
                             json::required<std::string>(json, "appName"),
                             json::required<bool>(json, "isPlayingAudio"), json::required<bool>(json, "isMuted"), 0,
                             0);
  // Assigned after construction to get past the clamp: a file volume of 3.5 stays 3.5 here, where
  // the constructor would store 2.
  item.volume = json::required<double>(json, "volume");
  item.rmsLevel = requiredFloat(json, "rmsLevel");
  return item;
}

ZarnMixerLiveStatus::ZarnMixerLiveStatus(Date timestamp, std::int32_t senderPID, double masterVolume,
                                         std::string outputDeviceName, std::vector<ZarnMixerAudioAppItem> channels)
    : timestamp(timestamp),
      senderPID(senderPID),
      masterVolume(std::max(std::min(masterVolume, 1.0), 0.0)),
      outputDeviceName(std::move(outputDeviceName)),
      channels(std::move(channels)) {}

std::int64_t ZarnMixerLiveStatus::activePlayingCount() const {
  // With one channel playing, one playing but muted and one silent but muted, this gives 1 and
  // mutedCount gives 2.
  return std::count_if(channels.begin(), channels.end(),
                       [](const auto& channel) { return channel.isPlayingAudio && !channel.isMuted; });
}

std::int64_t ZarnMixerLiveStatus::mutedCount() const {
  return std::count_if(channels.begin(), channels.end(), [](const auto& channel) { return channel.isMuted; });
}

bool ZarnMixerLiveStatus::isFresh(Date now, double maxAgeSeconds) const {
  return isSuiteRecordFresh(timestamp, senderPID, now, maxAgeSeconds);
}

Json ZarnMixerLiveStatus::encode() const {
  auto json = suiterecord::header(timestamp, senderPID);
  json["masterVolume"] = masterVolume;
  json["outputDeviceName"] = outputDeviceName;
  // Starts as an explicit array so that a status without channels is written as []. A default Json
  // is null, which decode would refuse.
  auto list = Json::array();
  for (const auto& channel : channels) list.push_back(channel.encode());
  json["channels"] = std::move(list);
  return json;
}

ZarnMixerLiveStatus ZarnMixerLiveStatus::decode(const Json& json) {
  json::requireObject(json, "a mixer status must be an object");
  auto timestamp = suiterecord::requiredDate(json, "timestamp");
  auto senderPID = suiterecord::requiredSenderPID(json);
  auto masterVolume = json::required<double>(json, "masterVolume");
  auto outputDeviceName = json::required<std::string>(json, "outputDeviceName");
  const Json* list = json::find(json, "channels");
  if (!list) json::throwMissing("channels");
  if (!list->is_array()) json::throwMistyped("channels");
  std::vector<ZarnMixerAudioAppItem> channels;
  for (const auto& element : *list) channels.push_back(ZarnMixerAudioAppItem::decode(element));
  // The 0 stands in for the master volume until the next statement stores the value as read, past
  // the constructor's clamp.
  ZarnMixerLiveStatus status(timestamp, senderPID, 0, std::move(outputDeviceName), std::move(channels));
  status.masterVolume = masterVolume;
  return status;
}

}  // namespace zarn
