#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "ZarnKit/Foundation/Dates.h"
#include "ZarnKit/Foundation/ValueHasher.h"
#include "ZarnTorrentCore/Model/TorrentSnapshot.h"

namespace zarn {

// One search or discover row: what a result list shows and what starts the download.
// Immutable once built; a producer wanting another id or category builds a new row.
class DiscoverTorrentItem {
 public:
  // The sixteen values in field order; designated initializers keep call sites readable.
  struct Fields {
    std::string id{};
    std::string title{};
    std::string subtitle{};
    TorrentCategory category = TorrentCategory::general;
    std::string sizeDisplay{};
    std::optional<std::int64_t> sizeBytes{};
    std::optional<std::int64_t> seeders{};
    std::optional<std::int64_t> leechers{};
    std::optional<Date> publishedAt{};
    std::optional<std::string> publishedDisplay{};
    std::optional<std::string> infoHashHex{};  // absent: taken from a magnet downloadURL when it parses
    std::string source{};
    std::string sourceID{};
    std::string downloadURL{};
    bool isMagnet = false;  // the producer's word, never derived from downloadURL
    std::optional<std::vector<std::string>> qualityBadges{};  // absent: the title's badges
  };

  // Never fails: an unparsable magnet link only leaves infoHashHex absent.
  explicit DiscoverTorrentItem(Fields fields);

  const std::string& id() const noexcept { return id_; }
  const std::string& title() const noexcept { return title_; }
  const std::string& subtitle() const noexcept { return subtitle_; }
  TorrentCategory category() const noexcept { return category_; }
  const std::string& sizeDisplay() const noexcept { return sizeDisplay_; }
  const std::optional<std::int64_t>& sizeBytes() const noexcept { return sizeBytes_; }
  const std::optional<std::int64_t>& seeders() const noexcept { return seeders_; }
  const std::optional<std::int64_t>& leechers() const noexcept { return leechers_; }
  const std::optional<Date>& publishedAt() const noexcept { return publishedAt_; }
  const std::optional<std::string>& publishedDisplay() const noexcept { return publishedDisplay_; }
  const std::optional<std::string>& infoHashHex() const noexcept { return infoHashHex_; }
  const std::string& source() const noexcept { return source_; }
  const std::string& sourceID() const noexcept { return sourceID_; }
  const std::string& downloadURL() const noexcept { return downloadURL_; }
  bool isMagnet() const noexcept { return isMagnet_; }
  const std::vector<std::string>& qualityBadges() const noexcept { return qualityBadges_; }

  // Member-wise over all sixteen fields: rows of one torrent from two providers differ.
  friend bool operator==(const DiscoverTorrentItem&, const DiscoverTorrentItem&) = default;

  // Feeds every field in order; each optional as a marker (0 absent, 1 present) then its
  // value, the category as its raw text, the badges as their count then each text.
  template <class Hasher>
  void hashInto(Hasher& hasher) const {
    hasher.combine(std::string_view(id_));
    hasher.combine(std::string_view(title_));
    hasher.combine(std::string_view(subtitle_));
    hasher.combine(rawValue(category_));
    hasher.combine(std::string_view(sizeDisplay_));
    feedOptional(hasher, sizeBytes_);
    feedOptional(hasher, seeders_);
    feedOptional(hasher, leechers_);
    feedOptional(hasher, publishedAt_);
    feedOptional(hasher, publishedDisplay_);
    feedOptional(hasher, infoHashHex_);
    hasher.combine(std::string_view(source_));
    hasher.combine(std::string_view(sourceID_));
    hasher.combine(std::string_view(downloadURL_));
    hasher.combine(isMagnet_);
    hasher.combine(static_cast<std::uint64_t>(qualityBadges_.size()));
    for (const auto& badge : qualityBadges_) hasher.combine(std::string_view(badge));
  }

 private:
  template <class Hasher, class T>
  static void feedOptional(Hasher& hasher, const std::optional<T>& value) {
    hasher.combine(static_cast<std::uint8_t>(value ? 1 : 0));
    if (!value) return;
    if constexpr (std::is_same_v<T, std::string>) {
      hasher.combine(std::string_view(*value));
    } else {
      hasher.combine(*value);
    }
  }

  std::string id_;
  std::string title_;
  std::string subtitle_;
  TorrentCategory category_;
  std::string sizeDisplay_;
  std::optional<std::int64_t> sizeBytes_;
  std::optional<std::int64_t> seeders_;
  std::optional<std::int64_t> leechers_;
  std::optional<Date> publishedAt_;
  std::optional<std::string> publishedDisplay_;
  std::optional<std::string> infoHashHex_;
  std::string source_;
  std::string sourceID_;
  std::string downloadURL_;
  bool isMagnet_;
  std::vector<std::string> qualityBadges_;
};

}  // namespace zarn

template <>
struct std::hash<zarn::DiscoverTorrentItem> {
  std::size_t operator()(const zarn::DiscoverTorrentItem& item) const {
    zarn::ValueHasher hasher;
    item.hashInto(hasher);
    return hasher.finalize();
  }
};
