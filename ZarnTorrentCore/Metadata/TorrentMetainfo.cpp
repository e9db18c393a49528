/*
 * Turns .torrent bytes, or a bare info dictionary, into a checked TorrentMetainfo and writes one
 * back out. Both parse functions fill in the outer fields and then hand over to
 * readInfoDictionary, which validates the info part and lays the files end to end by offset. The
 * raw info bytes are kept unchanged: the info hash is computed over them, piece hashes are read
 * out of them by offset, and serializedTorrentData copies them verbatim. File names exist in up to
 * three forms, namely the sanitized path, the name as the torrent spells it, and the path an
 * earlier naming rule would have given.
 */
#include "ZarnTorrentCore/Metadata/TorrentMetainfo.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnTorrentCore/Metadata/BencodeValue.h"
#include "ZarnTorrentCore/Metadata/PieceGeometry.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"
#include "ZarnTorrentCore/Metadata/TrackerTiers.h"

namespace zarn {

// MARK: - File descriptor

std::string TorrentFileDescriptor::relativePath() const {
  // Joins with '/' on every platform: {"a", "b"} gives "a/b", and an empty list gives an empty
  // string.
  std::string out;
  for (std::size_t i = 0; i < pathComponents.size(); ++i) {
    if (i) out += '/';
    out += pathComponents[i];
  }
  return out;
}

std::string TorrentFileDescriptor::fileName() const {
  // Falls back on the id so that a descriptor without a path still has a name, such as "file-3".
  if (pathComponents.empty()) return "file-" + std::to_string(id);
  return pathComponents.back();
}

void to_json(Json& json, const TorrentFileDescriptor& file) {
  json = Json{{"id", file.id}, {"pathComponents", file.pathComponents}, {"length", file.length}, {"offset", file.offset}};
  // Written only when true, so ordinary files carry no extra key; from_json reads a missing key as
  // false.
  if (file.isPadding) json["isPadding"] = true;
}

void from_json(const Json& json, TorrentFileDescriptor& file) {
  file.id = json::required<std::int64_t>(json, "id");
  file.pathComponents = json::required<std::vector<std::string>>(json, "pathComponents");
  file.length = json::required<std::int64_t>(json, "length");
  file.offset = json::required<std::int64_t>(json, "offset");
  file.isPadding = json::optional<bool>(json, "isPadding").value_or(false);
}

// MARK: - Parsing

namespace {

// Being noreturn, it lets callers dereference an optional right after the check that calls it.
[[noreturn]] void fail(std::string detail) { throw TorrentError::invalidMetainfo(std::move(detail)); }

// Accepts null so that a dictionary lookup can be passed straight in: a missing key and a value of
// the wrong type both end as nullopt.
std::optional<std::string> textOf(const BencodeValue* value) {
  if (!value) return std::nullopt;
  return value->stringValue();
}

std::optional<std::int64_t> integerOf(const BencodeValue* value) {
  if (!value) return std::nullopt;
  return value->intValue();
}

// Seconds since 1970 as a Date; values beyond what the clock can hold are left out
// rather than overflowing.
std::optional<Date> dateFromUnixSeconds(std::int64_t seconds) {
  using Rep = Date::duration::rep;
  // Clock ticks per second. With a nanosecond clock this is 1,000,000,000, so seconds beyond about
  // 9,223,372,036 either way are refused. The limits are divided rather than the input multiplied,
  // because the multiplication is what could overflow.
  constexpr auto ratio = Date::duration::period::den / Date::duration::period::num;
  if (seconds > std::numeric_limits<Rep>::max() / ratio || seconds < std::numeric_limits<Rep>::min() / ratio)
    return std::nullopt;
  return Date(std::chrono::duration_cast<Date::duration>(std::chrono::seconds(seconds)));
}

}  // namespace

namespace {

// Refuses names that could leave their folder or split into several components. The separator set
// is given an explicit length of 3 because its last character is NUL, which would otherwise end
// the literal. The size limit counts bytes, not characters.
bool isUnsafeComponent(const std::string& name) {
  return name.empty() || name == "." || name == ".." ||
         name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos ||
         name.size() > TorrentMetainfo::maxPathComponentBytes;  // no file system can hold a longer name
}

// How names were made safe before control characters were replaced: only trimmed at
// the ends. nullopt where that refused the name.
std::optional<std::string> earlierSafeComponent(const std::optional<std::string>& component) {
  if (!component) return std::nullopt;
  // Unlike sanitizePathComponent, this reports a refusal as nullopt instead of throwing, because
  // an old name that could not exist just means there is nothing to look for.
  std::string trimmed = trimControlAndFormat(*component);
  if (isUnsafeComponent(trimmed)) return std::nullopt;
  return trimmed;
}

}  // namespace

std::string TorrentMetainfo::sanitizePathComponent(std::string_view component) {
  // No control character reaches a file name: each becomes "_", as other clients write
  // them, so a folder another client seeded from is found under the same names.
  std::string trimmed = trimControlAndFormat(replacingControlCharacters(component, '_'));
  // Checked after trimming, since trimming can leave an empty name or expose "..". The error
  // carries the component as it was received.
  if (isUnsafeComponent(trimmed)) throw TorrentError::unsafeFilePath(std::string(component));
  return trimmed;
}

// Lists the slots whose path under the earlier naming rule differs from today's. For example, a
// name starting with a control character, "\x01ab", is now "_ab" but was "ab" before. The result
// is empty when nothing differs or the old names cannot be worked out.
std::vector<TorrentMetainfo::SlotPath> TorrentMetainfo::earlierDiskPaths() const {
  std::vector<SlotPath> out;
  // Each control character became "_": without one no name changed, and nothing is decoded.
  auto hasUnderscore = [](const TorrentFileDescriptor& file) {
    return std::any_of(file.pathComponents.begin(), file.pathComponents.end(),
                       [](const std::string& c) { return c.find('_') != std::string::npos; });
  };
  if (std::none_of(files.begin(), files.end(), hasUnderscore)) return out;
  BencodeValue info;
  try {
    info = BencodeDecoder::decode(rawInfoData);
  } catch (const std::exception&) {
    return out;
  }
  auto root = textOf(info["name.utf-8"]);
  if (!root) root = textOf(info["name"]);
  auto earlierRoot = earlierSafeComponent(root);
  if (!earlierRoot) return out;
  // Stays null for a single-file torrent, whose path is the root name alone.
  const auto* fileList = isMultiFile && info["files"] ? info["files"]->listValue() : nullptr;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& file = files[i];
    // Padding is never put on disk, so it has no old path to find. The index still advances, which
    // keeps files and the decoded list in step.
    if (file.isPadding) continue;
    std::vector<std::string> components{*earlierRoot};
    if (fileList) {
      // An entry that is missing or has no path list means the two lists do not correspond, so
      // everything gathered so far is dropped as well.
      if (i >= fileList->size()) return {};
      const BencodeValue& entry = (*fileList)[i];
      const BencodeValue* pathValue = entry["path.utf-8"] ? entry["path.utf-8"] : entry["path"];
      const auto* pathList = pathValue ? pathValue->listValue() : nullptr;
      if (!pathList) return {};
      bool refused = false;
      for (const auto& component : *pathList) {
        auto earlier = earlierSafeComponent(component.stringValue());
        if (!earlier) refused = true;
        else components.push_back(std::move(*earlier));
      }
      // A refused component rules out this file only; the others are still reported.
      if (refused) continue;
    }
    // Unchanged paths are left out, so each entry stands for a real difference.
    if (components != file.pathComponents) out.push_back({i, std::move(components)});
  }
  return out;
}

const std::vector<std::string>& TorrentMetainfo::namedPathComponents(std::size_t slot) const {
  // The binary search needs namedPaths sorted by slot, which holds because readInfoDictionary
  // appends in file order. Slots without an entry were not renamed, so the sanitized path is also
  // the torrent's own spelling. An index past the end throws std::out_of_range from at().
  auto it = std::lower_bound(namedPaths.begin(), namedPaths.end(), slot,
                             [](const SlotPath& path, std::size_t wanted) { return path.slot < wanted; });
  if (it != namedPaths.end() && it->slot == slot) return it->pathComponents;
  return files.at(slot).pathComponents;
}

TorrentMetainfo TorrentMetainfo::parse(ByteView torrentData) {
  auto decoded = BencodeDecoder::decodeTorrentWithRawInfo(torrentData);
  const BencodeValue& root = decoded.value;
  const BencodeValue* info = root["info"];
  if (!info) fail("Missing 'info' dictionary");

  std::vector<std::vector<std::string>> tiers;
  if (const auto* list = root["announce-list"] ? root["announce-list"]->listValue() : nullptr) {
    for (const auto& tierValue : *list) {
      const auto* tierList = tierValue.listValue();
      // Malformed tiers and URLs are skipped rather than failing the torrent, and a tier left with
      // no usable URL is dropped.
      if (!tierList) continue;
      std::vector<std::string> tier;
      for (const auto& urlValue : *tierList) {
        auto text = urlValue.stringValue();
        if (!text) continue;
        std::string url = trimWhitespaceAndNewlines(*text);
        if (!url.empty()) tier.push_back(std::move(url));
      }
      if (!tier.empty()) tiers.push_back(std::move(tier));
    }
  }
  if (auto announce = textOf(root["announce"])) {
    std::string url = trimWhitespaceAndNewlines(*announce);
    // An announce URL that the tiers do not list goes in front as a tier of its own. With announce
    // A and tiers {{B}, {C}} the result is {{A}, {B}, {C}}; if A is already listed, the tiers stay
    // as they are.
    if (!url.empty() && !listedInTiers(tiers, url)) tiers.insert(tiers.begin(), std::vector<std::string>{url});
  }

  std::vector<std::string> webSeeds;
  if (const BencodeValue* urlList = root["url-list"]) {
    auto addSeed = [&](const BencodeValue& value) {
      auto text = value.stringValue();
      if (!text) return;
      std::string url = trimWhitespaceAndNewlines(*text);
      if (!url.empty()) webSeeds.push_back(std::move(url));
    };
    // The key may hold either a list of URLs or one plain string; both end up in the same vector.
    if (const auto* list = urlList->listValue()) {
      for (const auto& item : *list) addSeed(item);
    } else {
      addSeed(*urlList);
    }
  }

  std::optional<Date> creationDate;
  if (auto seconds = integerOf(root["creation date"])) creationDate = dateFromUnixSeconds(*seconds);

  TorrentMetainfo meta;
  meta.trackerTiers = std::move(tiers);
  meta.webSeeds = std::move(webSeeds);
  meta.comment = textOf(root["comment"]);
  meta.createdBy = textOf(root["created by"]);
  meta.creationDate = creationDate;
  // The info dictionary was decoded with the rest: its bytes are taken as they are, and
  // not decoded a second time.
  if (decoded.rawInfo) readInfoDictionary(meta, *info, std::move(*decoded.rawInfo));
  else readInfoDictionary(meta, *info, BencodeEncoder::encode(*info));
  return meta;
}

TorrentMetainfo TorrentMetainfo::parseInfoDictionary(ByteView rawInfoData,
                                                     std::vector<std::vector<std::string>> trackerTiers,
                                                     std::vector<std::string> webSeeds,
                                                     std::optional<std::string> comment,
                                                     std::optional<std::string> createdBy,
                                                     std::optional<Date> creationDate) {
  const BencodeValue info = BencodeDecoder::decode(rawInfoData);
  TorrentMetainfo meta;
  meta.trackerTiers = std::move(trackerTiers);
  meta.webSeeds = std::move(webSeeds);
  meta.comment = std::move(comment);
  meta.createdBy = std::move(createdBy);
  meta.creationDate = creationDate;
  // The view does not own its bytes, so a copy is made for the metainfo to keep.
  readInfoDictionary(meta, info, Bytes(rawInfoData.begin(), rawInfoData.end()));
  return meta;
}

// Fills meta step by step and throws at the first broken rule, so meta is usable only if this
// returns. The info value must be the decoded form of rawInfo: fields come from the first, while
// the hash and the digest offset come from the second.
void TorrentMetainfo::readInfoDictionary(TorrentMetainfo& meta, const BencodeValue& info, Bytes rawInfo) {
  if (!info.dictionaryValue()) fail("'info' must be a Bencode dictionary");
  // Hashed over the bytes as received. Encoding the decoded value again could give different
  // bytes, and so another torrent identity, if the source was not in canonical form.
  meta.infoHash = InfoHash::sha1(rawInfo);

  const BencodeValue* nameValue = info["name.utf-8"];
  // Falls back to the plain name also when the UTF-8 variant is present but is not a string.
  if (!nameValue || !nameValue->dataValue()) nameValue = info["name"];
  std::optional<std::string> name = textOf(nameValue);
  if (!name || name->empty()) fail("Missing 'info.name'");
  meta.name = sanitizePathComponent(*name);
  // The torrent's own bytes for the root name, kept to detect whether sanitizing changed it.
  const std::string namedRoot(asChars(*nameValue->dataValue()));

  auto pieceLength = integerOf(info["piece length"]);
  if (!pieceLength || *pieceLength < minPieceLength || *pieceLength > maxPieceLength)
    fail("Invalid 'info.piece length'");
  meta.pieceLength = *pieceLength;

  // A version 2 torrent without version 1 piece hashes has nothing this client can check.
  if (!info["pieces"] && integerOf(info["meta version"]) == 2) fail("v2-only torrents are not supported");
  const Bytes* pieces = info["pieces"] ? info["pieces"]->dataValue() : nullptr;
  // Each SHA-1 digest takes 20 bytes, so 60 bytes mean 3 pieces and 50 bytes are refused.
  if (!pieces || pieces->empty() || pieces->size() % 20 != 0)
    fail("'info.pieces' must be a non-empty multiple of 20 bytes");
  // The decoded string is a copy of bytes inside the dictionary: wherever those bytes
  // are found, they are the digests.
  const auto* found = static_cast<const std::uint8_t*>(
      ::memmem(rawInfo.data(), rawInfo.size(), pieces->data(), pieces->size()));
  if (!found) fail("'info.pieces' is not in the info dictionary's bytes");
  // An offset, unlike a pointer, stays meaningful when the buffer is later moved into meta or the
  // metainfo is copied.
  meta.pieceHashesOffset = static_cast<std::size_t>(found - rawInfo.data());
  meta.pieceHashCount = pieces->size() / 20;

  // A missing key or any number other than 1 leaves the torrent public.
  meta.isPrivate = integerOf(info["private"]) == 1;

  const BencodeValue* filesValue = info["files"];
  if (const auto* fileList = filesValue ? filesValue->listValue() : nullptr) {
    if (fileList->empty()) fail("Multi-file torrent has empty 'files' list");
    meta.files.reserve(fileList->size());
    // Two entries on one path, or a file standing where another needs a folder, would
    // make their writes land in one place on disk.
    std::unordered_set<std::string> filePaths;
    std::unordered_set<std::string> folderPaths;
    std::int64_t total = 0;
    for (std::size_t i = 0; i < fileList->size(); ++i) {
      const BencodeValue& entry = (*fileList)[i];
      auto length = integerOf(entry["length"]);
      if (!length || *length < 0) fail("Invalid file length at index " + std::to_string(i));
      const BencodeValue* pathValue = entry["path.utf-8"];
      if (!pathValue) pathValue = entry["path"];
      const auto* pathList = pathValue ? pathValue->listValue() : nullptr;
      if (!pathList || pathList->empty()) fail("Missing file path at index " + std::to_string(i));

      TorrentFileDescriptor file;
      file.id = static_cast<std::int64_t>(i);
      file.pathComponents.reserve(pathList->size() + 1);
      file.pathComponents.push_back(meta.name);
      // Set once the root or any component differs from its raw bytes. A changed root therefore
      // marks every non-padding file as renamed.
      bool renamed = namedRoot != meta.name;
      for (const auto& component : *pathList) {
        if (!component.dataValue()) fail("Non-string file path component");
        file.pathComponents.push_back(sanitizePathComponent(*component.stringValue()));
        renamed = renamed || asChars(*component.dataValue()) != file.pathComponents.back();
      }

      file.length = *length;
      // The offset is taken before the length is added, so files of 10, 0 and 5 bytes start at 0,
      // 10 and 10.
      file.offset = total;
      if (__builtin_add_overflow(total, *length, &total)) fail("Total torrent byte length overflows Int64");
      if (auto attr = textOf(entry["attr"]); attr && attr->find('p') != std::string::npos) {
        // Padding is never put on disk, and creators name many entries alike (".pad/N").
        file.isPadding = true;
        // Cannot overflow, because the total, which includes this length, has just passed its own
        // check.
        meta.paddingLength += file.length;
        // Padding keeps its slot and its share of the offsets, since piece hashes cover those
        // bytes too. It skips only the renaming record and the path conflict checks.
        meta.files.push_back(std::move(file));
        continue;
      }
      if (renamed) {
        std::vector<std::string> named{namedRoot};
        for (const auto& component : *pathList) named.emplace_back(asChars(*component.dataValue()));
        meta.namedPaths.push_back({i, std::move(named)});
      }

      std::string key;
      // Starts at 1 because all files share the root. Each proper prefix is recorded as a folder
      // and the full path as a file: "a/b" records folder "a" and file "a/b". A later "a/b/c" then
      // fails because "a/b" is a file, and a later "a" fails because it is a folder.
      for (std::size_t c = 1; c < file.pathComponents.size(); ++c) {
        if (c > 1) {
          if (filePaths.count(key)) fail("Conflicting file path at index " + std::to_string(i));
          folderPaths.insert(key);
          key += '/';
        }
        key += file.pathComponents[c];
      }
      // The loop catches a file that came before the folder needing its path; this catches the
      // reverse order, so the outcome does not depend on how entries are sorted.
      if (folderPaths.count(key)) fail("Conflicting file path at index " + std::to_string(i));
      if (!filePaths.insert(key).second) fail("Duplicate file path at index " + std::to_string(i));
      meta.files.push_back(std::move(file));
    }
    meta.isMultiFile = true;
    meta.totalLength = total;
  } else {
    auto length = integerOf(info["length"]);
    if (!length || *length < 0) fail("Missing both 'length' and 'files' in 'info'");
    // A lone file has one path component and starts at offset 0, so later code can treat both
    // layouts alike.
    meta.files.push_back(TorrentFileDescriptor{0, {meta.name}, *length, 0});
    if (namedRoot != meta.name) meta.namedPaths.push_back({0, {namedRoot}});
    meta.totalLength = *length;
    meta.isMultiFile = false;
  }

  std::int64_t expected = 0;
  // Rounds up to whole pieces: 100,000 bytes in pieces of 16,384 give (100,000 + 16,383) / 16,384
  // = 7. A total of zero expects no pieces.
  if (meta.totalLength > 0) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(meta.totalLength, meta.pieceLength - 1, &sum))
      fail("Piece count computation overflows Int64");
    expected = sum / meta.pieceLength;
  }
  if (expected != meta.pieceCount())
    fail("Piece count mismatch: expected " + std::to_string(expected) + ", found " +
         std::to_string(meta.pieceCount()));

  // Moved last, because the digest search above still reads from rawInfo.
  meta.rawInfoData = std::move(rawInfo);
}

// MARK: - Derived values and writing

SHA1Digest TorrentMetainfo::pieceHash(std::size_t index) const {
  SHA1Digest digest;
  // Digests lie back to back, so index 2 starts 40 bytes after pieceHashesOffset. The index is not
  // checked here and must be below pieceHashCount.
  std::copy_n(rawInfoData.begin() + static_cast<std::ptrdiff_t>(pieceHashesOffset + index * digest.size()), digest.size(),
              digest.begin());
  return digest;
}

std::int64_t TorrentMetainfo::pieceSize(std::int64_t index) const {
  return PieceGeometry::of(*this).pieceSize(PieceIndex(index));
}

std::vector<std::string> TorrentMetainfo::allTrackers() const {
  std::vector<std::string> out;
  // Keeps the first occurrence of each URL, so tier order survives while repeats in later tiers
  // drop out.
  std::unordered_set<std::string> seen;
  for (const auto& tier : trackerTiers)
    for (const auto& url : tier)
      if (seen.insert(url).second) out.push_back(url);
  return out;
}

Bytes TorrentMetainfo::serializedTorrentData() const {
  // Encodes any string, so it writes string values as well as keys. Bencode wants dictionary keys
  // in sorted byte order, and since the dictionary is written by hand, the blocks below must stay
  // in that order, from "announce" to "url-list".
  auto key = [](Bytes& out, std::string_view text) { BencodeEncoder::encode(BencodeValue::string(text), out); };
  Bytes out;
  // The extra 512 bytes only spare reallocations; the buffer grows if the other fields need more.
  out.reserve(rawInfoData.size() + 512);
  out.push_back('d');
  auto trackers = allTrackers();
  if (!trackers.empty()) {
    key(out, "announce");
    // The first tracker also stands in the tiers, so parsing the output again does not add another
    // tier for it.
    key(out, trackers.front());
  }
  if (!trackerTiers.empty()) {
    key(out, "announce-list");
    BencodeValue::List tiers;
    for (const auto& tier : trackerTiers) {
      BencodeValue::List urls;
      for (const auto& url : tier) urls.push_back(BencodeValue::string(url));
      tiers.push_back(BencodeValue::list(std::move(urls)));
    }
    BencodeEncoder::encode(BencodeValue::list(std::move(tiers)), out);
  }
  if (comment && !comment->empty()) {
    key(out, "comment");
    key(out, *comment);
  }
  if (createdBy && !createdBy->empty()) {
    key(out, "created by");
    key(out, *createdBy);
  }
  if (creationDate) {
    key(out, "creation date");
    // Bencode has only integers, so any fraction of a second is lost on writing.
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(creationDate->time_since_epoch()).count();
    BencodeEncoder::encode(BencodeValue::integer(seconds), out);
  }
  key(out, "info");
  // Inserted without re-encoding, which keeps the info hash the same after a round trip.
  out.insert(out.end(), rawInfoData.begin(), rawInfoData.end());
  if (!webSeeds.empty()) {
    key(out, "url-list");
    BencodeValue::List seeds;
    for (const auto& url : webSeeds) seeds.push_back(BencodeValue::string(url));
    // Written as a list even for a single seed, which parse accepts just as it does a plain
    // string.
    BencodeEncoder::encode(BencodeValue::list(std::move(seeds)), out);
  }
  out.push_back('e');
  return out;
}

}  // namespace zarn
