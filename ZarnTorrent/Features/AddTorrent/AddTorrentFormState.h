#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Localization/ZarnLanguage.h"
#include "ZarnTorrentCore/Metadata/MagnetURI.h"
#include "ZarnTorrentCore/Metadata/TorrentMetainfo.h"
#include "ZarnTorrentCore/Model/AddTorrentRequest.h"

namespace zarn {

// The bytes of a .torrent file as read, or why they could not be read.
struct TorrentFileRead {
  std::variant<Bytes, std::string> outcome;  // bytes, or an error text
};

// Reads a .torrent the user named: opened without blocking, a regular file only, at most
// TorrentMetainfo::maxTorrentFileBytes. Blocking I/O: run it off the Qt thread.
TorrentFileRead readTorrentFile(const std::filesystem::path& path);

// A .torrent read and parsed together, so both can run off the Qt thread: the bytes with
// their metainfo, or the error text the form shows.
struct TorrentFileLoad {
  struct Parsed {
    Bytes bytes;
    TorrentMetainfo metainfo;
  };
  std::variant<Parsed, std::string> outcome;
};
TorrentFileLoad loadAndParseTorrentFile(const std::filesystem::path& path);

// The free-space line under the save folder: none when the free space is unknown.
struct DiskSpaceBanner {
  bool insufficient = false;
  std::string text;
};
std::optional<DiskSpaceBanner> diskSpaceBanner(std::optional<std::int64_t> freeBytes, std::int64_t selectedBytes,
                                               ZarnLanguage language);

// What the add-torrent sheet holds: the magnet text, a loaded .torrent, the options and
// the per-file choices. One per presentation; nothing is saved.
struct AddTorrentFormState {
  AddTorrentFormState(std::string defaultSaveDirectory, bool defaultSequential);

  std::string magnetInput;
  std::optional<Bytes> loadedTorrentData;
  std::optional<TorrentMetainfo> parsedMetainfo;
  std::optional<MagnetURI> parsedMagnet;
  std::optional<std::string> parseError;
  std::string saveDirectoryPath;
  TorrentCategory selectedCategory = TorrentCategory::general;
  bool sequentialDownload = false;
  bool startImmediately = true;
  std::map<std::int64_t, FilePriority> filePriorities;

  // Live parsing of the magnet text after every edit.
  void parseMagnetText(std::string_view text);
  // Applies a finished read: parses the bytes, or keeps everything and shows the error.
  void applyTorrentFile(const TorrentFileRead& read);
  void applyTorrentFile(TorrentFileLoad load);
  // readTorrentFile then applyTorrentFile, on the calling thread.
  void loadTorrentFile(const std::filesystem::path& path);
  // The sheet's inputs when it appears. A file wins over a magnet; the file's read is
  // left to the caller (returned) so it can run off the Qt thread.
  std::optional<std::filesystem::path> prefill(std::string_view initialMagnet,
                                               const std::optional<std::filesystem::path>& initialFile);

  bool isFileSelected(std::int64_t fileID) const;
  void setFileSelected(std::int64_t fileID, bool selected);
  void selectAll();
  void selectNone();
  std::int64_t selectedByteTotal() const;
  bool canSubmit() const { return parsedMetainfo.has_value() || parsedMagnet.has_value(); }
  AddTorrentRequest makeRequest() const;

 private:
  void setAll(FilePriority priority);
};

}  // namespace zarn
