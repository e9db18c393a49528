#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZarnKit/Localization/ZarnLanguage.h"
#include "ZarnTorrentCore/Metadata/TorrentCreator.h"
#include "ZarnTorrentCore/Model/AddTorrentRequest.h"

namespace zarn {

struct PieceSizeOption {
  std::string_view label;  // the same in every language
  std::int64_t bytes;      // 0 is "Auto"
};

inline constexpr std::array<PieceSizeOption, 8> pieceSizeOptions = {{
    {"Auto", 0},
    {"16 KB", 16384},
    {"64 KB", 65536},
    {"256 KB", 262144},
    {"512 KB", 524288},
    {"1 MB", 1048576},
    {"4 MB", 4194304},
    {"8 MB", 8388608},
}};

// One tracker per line: split at every line break, trimmed, blanks dropped, order and
// repeats kept. Nothing inside a line splits it.
std::vector<std::string> trackersFromText(std::string_view text);
// The percentage shown while creating: cut toward zero, so 0.999 shows 99.
int creationPercent(double progress);

// The status line while hashing; Turkish puts the percent sign first.
std::string creationStatusText(int percent, ZarnLanguage language);
// The save panel's proposed name: the source's last component plus ".torrent".
std::string suggestedTorrentFileName(const std::filesystem::path& source);
// The toast after a creation, by the written file's name.
std::string createdTorrentToast(const std::string& fileName, ZarnLanguage language);
// The add that seeds a new torrent from where its content already lies.
AddTorrentRequest seedingRequest(Bytes torrentData, const std::filesystem::path& source);

// What the create-torrent sheet holds. One per presentation.
struct CreateTorrentFormState {
  // `defaultTrackers` fill the tracker editor one per line.
  explicit CreateTorrentFormState(const std::vector<std::string>& defaultTrackers);

  std::optional<std::filesystem::path> sourceURL;
  std::string trackersText;
  std::string webSeedURL;
  std::string comment;
  bool isPrivate = false;
  std::int64_t pieceSizeChoice = 0;
  bool seedImmediately = true;
  bool isCreating = false;
  double progress = 0;
  std::optional<std::string> errorMessage;

  // The options of a creation from the current fields; nullopt without a source.
  std::optional<TorrentCreationOptions> creationOptions() const;
  // Start and end of a creation.
  void beginCreating();
  void finishCreating(std::optional<std::string> failure);
};

}  // namespace zarn
