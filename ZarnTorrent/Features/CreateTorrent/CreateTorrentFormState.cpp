/*
 * Holds the create-torrent form and turns its raw text and choices into TorrentCreationOptions.
 * Beside it stand helpers for the progress text, the suggested file name and the request that
 * seeds the finished torrent. beginCreating and finishCreating bracket one run and keep the busy
 * flag and error text in step.
 */
#include "ZarnTorrent/Features/CreateTorrent/CreateTorrentFormState.h"

#include <cmath>

#include "ZarnKit/Foundation/TextViews.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Localization/ZarnText.h"

namespace zarn {

// One tracker per line, in the order typed. Blank lines are dropped; duplicates stay, and the
// addresses are not checked.
std::vector<std::string> trackersFromText(std::string_view text) {
  std::vector<std::string> trackers;
  for (std::string_view line : splitLines(text)) {
    std::string trimmed = trimWhitespaceAndNewlines(line);
    if (!trimmed.empty()) trackers.push_back(std::move(trimmed));
  }
  return trackers;
}

int creationPercent(double progress) {
  // Written as a negation so that NaN also gives 0. Fractions are cut off, so 0.999 gives 99 and
  // 100 appears only once progress reaches 1.
  if (!(progress > 0)) return 0;
  if (progress >= 1) return 100;
  return static_cast<int>(std::trunc(progress * 100));
}

std::string creationStatusText(int percent, ZarnLanguage language) {
  const std::string n = std::to_string(percent);
  return zarnText("Hashing SHA-1 pieces… " + n + "%", "SHA-1 parçaları hesaplanıyor… %" + n, language);
}

std::string suggestedTorrentFileName(const std::filesystem::path& source) {
  std::filesystem::path p = source;
  // A folder chosen with a trailing separator still names itself.
  if (!p.has_filename()) p = p.parent_path();
  // The extension is added to the full name: "/data/Photos/" gives "Photos.torrent" and "a.mkv"
  // gives "a.mkv.torrent".
  return p.filename().string() + ".torrent";
}

std::string createdTorrentToast(const std::string& fileName, ZarnLanguage language) {
  return zarnText("Created " + fileName + " & copied Magnet URI", fileName + " oluşturuldu ve Magnet linki kopyalandı",
                  language);
}

AddTorrentRequest seedingRequest(Bytes torrentData, const std::filesystem::path& source) {
  std::filesystem::path p = source;
  // Without this step "/data/Photos/" would yield "/data/Photos" as its parent. With it the save
  // folder is "/data", the folder that contains the source.
  if (!p.has_filename()) p = p.parent_path();
  AddTorrentRequest request;
  request.torrentData = std::move(torrentData);
  request.saveDirectory = p.parent_path();
  request.category = TorrentCategory::general;
  request.sequentialDownload = false;
  request.startImmediately = true;
  return request;
}

CreateTorrentFormState::CreateTorrentFormState(const std::vector<std::string>& defaultTrackers) {
  for (std::size_t i = 0; i < defaultTrackers.size(); ++i) {
    // Newlines go only between entries, so trackersFromText gets the same lines back.
    if (i) trackersText += '\n';
    trackersText += defaultTrackers[i];
  }
}

std::optional<TorrentCreationOptions> CreateTorrentFormState::creationOptions() const {
  if (!sourceURL) return std::nullopt;
  TorrentCreationOptions options;
  options.sourceURL = *sourceURL;
  options.trackers = trackersFromText(trackersText);
  // The form offers a single web seed, added only if something is left after trimming.
  if (std::string seed = trimWhitespaceAndNewlines(webSeedURL); !seed.empty()) options.webSeeds.push_back(seed);
  options.comment = comment;
  options.isPrivate = isPrivate;
  // A choice of 0 means no override, so the option stays unset.
  if (pieceSizeChoice != 0) options.pieceLengthOverride = pieceSizeChoice;
  return options;
}

void CreateTorrentFormState::beginCreating() {
  isCreating = true;
  progress = 0;
  errorMessage.reset();
}

void CreateTorrentFormState::finishCreating(std::optional<std::string> failure) {
  isCreating = false;
  // No failure means success. The error is not cleared here, because beginCreating already did
  // that.
  if (failure) errorMessage = std::move(failure);
}

}  // namespace zarn
