/*
 * Turns magnet text or a .torrent file into form state, and that state into an AddTorrentRequest.
 * Known read and parse failures travel as text inside the outcome variants, and applying such a
 * failure changes only parseError. A successful magnet parse drops the loaded file and a
 * successful file load drops the magnet, so these paths leave one source at a time. Per-file
 * choices sit in a map keyed by file id, which the size total and the finished request both draw
 * on.
 */
#include "ZarnTorrent/Features/AddTorrent/AddTorrentFormState.h"

#include <cerrno>
#include <system_error>

#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Formatting/ZarnByteFormatter.h"
#include "ZarnKit/Localization/ZarnText.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"

namespace zarn {

TorrentFileRead readTorrentFile(const std::filesystem::path& path) {
  const std::string shown = path.string();
  try {
    // An empty result means the path does not exist, while other failures arrive as
    // std::system_error and get their wording from the errno value below.
    auto text = readFileIfExists(path, static_cast<std::size_t>(TorrentMetainfo::maxTorrentFileBytes), FileLinks::follow);
    if (!text) return {"The file \"" + shown + "\" does not exist."};
    return {Bytes(text->begin(), text->end())};
  } catch (const std::system_error& error) {
    switch (error.code().value()) {
      case EINVAL: return {"\"" + shown + "\" is not a regular file."};
      // The limit is spelled out in this text, so a change to maxTorrentFileBytes needs a matching
      // change here.
      case EFBIG: return {"The file \"" + shown + "\" is larger than the 16 MiB limit of a .torrent file."};
      case EACCES:
      case EPERM: return {"You don't have permission to read \"" + shown + "\"."};
      default: return {"The file \"" + shown + "\" could not be read: " + error.code().message() + "."};
    }
  }
}

TorrentFileLoad loadAndParseTorrentFile(const std::filesystem::path& path) {
  TorrentFileRead read = readTorrentFile(path);
  if (auto* message = std::get_if<std::string>(&read.outcome)) return {std::move(*message)};
  Bytes& bytes = std::get<Bytes>(read.outcome);
  try {
    // Parsing comes before the bytes are moved into the result, since the parser still has to read
    // them. Only TorrentError becomes a text; other exceptions leave this function.
    TorrentMetainfo metainfo = TorrentMetainfo::parse(bytes);
    return {TorrentFileLoad::Parsed{std::move(bytes), std::move(metainfo)}};
  } catch (const TorrentError& error) {
    return {std::string(error.what())};
  }
}

std::optional<DiskSpaceBanner> diskSpaceBanner(std::optional<std::int64_t> freeBytes, std::int64_t selectedBytes,
                                               ZarnLanguage language) {
  if (!freeBytes) return std::nullopt;
  const std::string f = ZarnByteFormatter::format(*freeBytes);
  const std::string s = ZarnByteFormatter::format(selectedBytes);
  // The comparison is strict: 500 bytes selected with 500 free still counts as enough. With
  // nothing selected the banner never warns, even when the disk is full.
  if (selectedBytes > 0 && *freeBytes < selectedBytes) {
    return DiskSpaceBanner{true, zarnText("Insufficient disk space: " + s + " selected, only " + f + " free",
                                          "Yetersiz disk alanı: " + s + " seçili, yalnızca " + f + " boş alan var",
                                          language)};
  }
  if (selectedBytes == 0) return DiskSpaceBanner{false, zarnText("Available on disk: " + f, "Diskte boş alan: " + f, language)};
  return DiskSpaceBanner{false, zarnText("Selected: " + s + " · Available on disk: " + f,
                                         "Seçili: " + s + " · Diskte boş alan: " + f, language)};
}

AddTorrentFormState::AddTorrentFormState(std::string defaultSaveDirectory, bool defaultSequential)
    : saveDirectoryPath(std::move(defaultSaveDirectory)), sequentialDownload(defaultSequential) {}

// Blank text clears the magnet and the error but leaves a loaded file in place. Invalid text does
// the same to the magnet and sets an error. Only a valid link replaces the file.
void AddTorrentFormState::parseMagnetText(std::string_view text) {
  const std::string trimmed = trimWhitespaceAndNewlines(text);
  if (trimmed.empty()) {
    parsedMagnet.reset();
    parseError.reset();
    return;
  }
  try {
    // The parse must come first: if it throws, the resets below are skipped and the loaded file
    // survives a half-typed link.
    parsedMagnet = MagnetURI::parse(trimmed);
    loadedTorrentData.reset();
    parsedMetainfo.reset();
    parseError.reset();
    // The old file indices would otherwise ride along as skips of the magnet's files.
    filePriorities.clear();
  } catch (const TorrentError& error) {
    parsedMagnet.reset();
    parseError = error.what();
  }
}

// The read is const, so its bytes are copied into the load that the other overload then consumes.
// A parse error returns the form to the user with its earlier source intact.
void AddTorrentFormState::applyTorrentFile(const TorrentFileRead& read) {
  if (const auto* message = std::get_if<std::string>(&read.outcome)) {
    parseError = *message;
    return;
  }
  const Bytes& bytes = std::get<Bytes>(read.outcome);
  try {
    TorrentMetainfo metainfo = TorrentMetainfo::parse(bytes);
    applyTorrentFile(TorrentFileLoad{TorrentFileLoad::Parsed{bytes, std::move(metainfo)}});
  } catch (const TorrentError& error) {
    parseError = error.what();
  }
}

void AddTorrentFormState::applyTorrentFile(TorrentFileLoad load) {
  if (auto* message = std::get_if<std::string>(&load.outcome)) {
    parseError = std::move(*message);
    return;
  }
  auto& parsed = std::get<TorrentFileLoad::Parsed>(load.outcome);
  // The bytes and their metainfo are set together and must stay a pair: canSubmit looks at the
  // metainfo, while makeRequest sends the bytes.
  loadedTorrentData = std::move(parsed.bytes);
  parsedMetainfo = std::move(parsed.metainfo);
  parsedMagnet.reset();
  parseError.reset();
  magnetInput.clear();
  filePriorities.clear();
  // Each file starts as normal. The hint at the end makes insertion cheap when ids ascend, and the
  // map stays correct if they do not.
  for (const auto& file : parsedMetainfo->files) filePriorities.emplace_hint(filePriorities.end(), file.id, FilePriority::normal);
}

void AddTorrentFormState::loadTorrentFile(const std::filesystem::path& path) {
  applyTorrentFile(loadAndParseTorrentFile(path));
}

std::optional<std::filesystem::path> AddTorrentFormState::prefill(std::string_view initialMagnet,
                                                                  const std::optional<std::filesystem::path>& initialFile) {
  // Nothing in the form changes on this path; the caller has to load the returned path itself.
  if (initialFile) return initialFile;
  if (!initialMagnet.empty()) {
    magnetInput = std::string(initialMagnet);
    parseMagnetText(initialMagnet);
  }
  return std::nullopt;
}

// A file without an entry counts as selected, and so does one with any priority other than skip.
bool AddTorrentFormState::isFileSelected(std::int64_t fileID) const {
  auto it = filePriorities.find(fileID);
  return it == filePriorities.end() || it->second != FilePriority::skip;
}

void AddTorrentFormState::setFileSelected(std::int64_t fileID, bool selected) {
  // Selecting writes normal over whatever priority the file had before.
  filePriorities[fileID] = selected ? FilePriority::normal : FilePriority::skip;
}

void AddTorrentFormState::setAll(FilePriority priority) {
  // A magnet brings no file list here, so there is nothing to mark.
  if (!parsedMetainfo) return;
  for (const auto& file : parsedMetainfo->files) filePriorities[file.id] = priority;
}

void AddTorrentFormState::selectAll() { setAll(FilePriority::normal); }
void AddTorrentFormState::selectNone() { setAll(FilePriority::skip); }

// Adds up the files that are not skipped: lengths 100, 200 and 300 with the second skipped give
// 400. Without metainfo the total is 0, which diskSpaceBanner treats as nothing selected.
std::int64_t AddTorrentFormState::selectedByteTotal() const {
  if (!parsedMetainfo) return 0;
  std::int64_t total = 0;
  for (const auto& file : parsedMetainfo->files)
    if (isFileSelected(file.id)) total += file.length;
  return total;
}

AddTorrentRequest AddTorrentFormState::makeRequest() const {
  AddTorrentRequest request;
  request.torrentData = loadedTorrentData;
  // The file's bytes take precedence, so a request never carries both sources. The magnet goes out
  // as the parsed link's rawURI, not as the text in the input field.
  if (!loadedTorrentData && parsedMagnet) request.magnetURI = parsedMagnet->rawURI;
  request.saveDirectory = std::filesystem::path(saveDirectoryPath);
  request.category = selectedCategory;
  request.filePriorities = filePriorities;
  request.sequentialDownload = sequentialDownload;
  request.startImmediately = startImmediately;
  return request;
}

}  // namespace zarn
