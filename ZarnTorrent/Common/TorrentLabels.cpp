/*
 * Turns torrent enum values into the English or Turkish text shown to the user, and doubles into
 * plain decimal text. The four label functions share one shape: a switch hands both wordings to
 * zarnText, which gets the language as an argument. Nothing here keeps state, so the functions can
 * be called in any order, and a label has to be asked for again when the language changes.
 */
#include "ZarnTorrent/Common/TorrentLabels.h"

#include <charconv>

#include "ZarnKit/Localization/ZarnText.h"

namespace zarn::TorrentLabels {

std::string status(TorrentStatus value, ZarnLanguage language) {
  switch (value) {
    case TorrentStatus::queued: return zarnText("Queued", "Sırada", language);
    case TorrentStatus::checking: return zarnText("Checking", "Doğrulanıyor", language);
    case TorrentStatus::fetchingMetadata: return zarnText("Metadata", "Metadata Alınıyor", language);
    case TorrentStatus::downloading: return zarnText("Downloading", "İndiriliyor", language);
    case TorrentStatus::seeding: return zarnText("Seeding", "Paylaşılıyor", language);
    case TorrentStatus::paused: return zarnText("Paused", "Duraklatıldı", language);
    case TorrentStatus::completed: return zarnText("Completed", "Tamamlandı", language);
    case TorrentStatus::error: return zarnText("Error", "Hata", language);
  }
  // Reached when the value matches no case, such as an integer cast to the enum. The empty string
  // keeps the function from running off its end, which would be undefined behaviour.
  return {};
}

std::string category(TorrentCategory value, ZarnLanguage language) {
  switch (value) {
    case TorrentCategory::general: return zarnText("General", "Genel", language);
    case TorrentCategory::movies: return zarnText("Movies & Video", "Film & Video", language);
    case TorrentCategory::music: return zarnText("Music & Audio", "Müzik & Ses", language);
    case TorrentCategory::software: return zarnText("Software", "Yazılım", language);
    case TorrentCategory::linuxISO: return zarnText("Linux & ISO", "Linux & ISO", language);
    case TorrentCategory::documents: return zarnText("Documents", "Belgeler", language);
    case TorrentCategory::games: return zarnText("Games", "Oyunlar", language);
  }
  return {};
}

std::string priority(FilePriority value, ZarnLanguage language) {
  switch (value) {
    case FilePriority::skip: return zarnText("Skip", "Atla", language);
    case FilePriority::low: return zarnText("Low", "Düşük", language);
    case FilePriority::normal: return zarnText("Normal", "Normal", language);
    case FilePriority::high: return zarnText("High", "Yüksek", language);
  }
  return {};
}

std::string sort(TorrentSortOrder value, ZarnLanguage language) {
  switch (value) {
    case TorrentSortOrder::dateAdded: return zarnText("Date Added", "Eklenme", language);
    case TorrentSortOrder::queueOrder: return zarnText("Queue Order", "Kuyruk Sırası", language);
    case TorrentSortOrder::progress: return zarnText("Progress", "İlerleme", language);
    case TorrentSortOrder::downloadSpeed: return zarnText("DL Speed", "İndirme Hızı", language);
    case TorrentSortOrder::uploadSpeed: return zarnText("UL Speed", "Yükleme Hızı", language);
    case TorrentSortOrder::name: return zarnText("Name", "Ad", language);
    case TorrentSortOrder::size: return zarnText("Size", "Boyut", language);
    case TorrentSortOrder::ratio: return zarnText("Ratio", "Oran", language);
    case TorrentSortOrder::health: return zarnText("Swarm Health", "Sağlık", language);
  }
  return {};
}

// Uses std::to_chars because it ignores the C and C++ locales, where a stream or printf could
// write a comma. The result is rounded and padded to the asked decimals: 1.256 with 2 gives
// "1.26", and 3 with 1 gives "3.0".
std::string number(double value, int decimals) {
  // Sign, integer digits, point and decimals must fit in these 64 characters together.
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  // std::to_chars writes no terminating zero, so the end of the text comes from result.ptr.
  return std::string(buffer, result.ptr);
}

}  // namespace zarn::TorrentLabels
