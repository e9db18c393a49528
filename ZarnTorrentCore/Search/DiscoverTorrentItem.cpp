/*
 * Builds an immutable result row from a loose set of fields, filling in an absent info hash from
 * the download address and absent quality badges from the title.
 */
#include "ZarnTorrentCore/Search/DiscoverTorrentItem.h"

#include <utility>

#include "ZarnTorrentCore/Search/SearchResultParser.h"
#include "ZarnTorrentCore/Search/TitleClassification.h"

namespace zarn {

// Members initialise in declaration order and this relies on it: infoHashHex_ reads
// fields.downloadURL before downloadURL_ moves it away, and qualityBadges_ reads title_ because
// fields.title is already moved from.
DiscoverTorrentItem::DiscoverTorrentItem(Fields fields)
    : id_(std::move(fields.id)),
      title_(std::move(fields.title)),
      subtitle_(std::move(fields.subtitle)),
      category_(fields.category),
      sizeDisplay_(std::move(fields.sizeDisplay)),
      sizeBytes_(fields.sizeBytes),
      seeders_(fields.seeders),
      leechers_(fields.leechers),
      publishedAt_(fields.publishedAt),
      publishedDisplay_(std::move(fields.publishedDisplay)),
      infoHashHex_(fields.infoHashHex ? std::move(fields.infoHashHex) : SearchResultParser::extractInfoHashHex(fields.downloadURL)),
      source_(std::move(fields.source)),
      sourceID_(std::move(fields.sourceID)),
      downloadURL_(std::move(fields.downloadURL)),
      isMagnet_(fields.isMagnet),
      qualityBadges_(fields.qualityBadges ? std::move(*fields.qualityBadges)
                                          : SearchResultParser::extractQualityBadges(title_)) {}

}  // namespace zarn
