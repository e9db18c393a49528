#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::IntakeRules {

// What the quick-add field holds, first match deciding.
struct QuickInput {
  enum class Kind {
    empty,
    magnet,       // `text`: the link, submitted at once
    remoteURL,    // `text`: an http(s) address as typed
    localPath,    // `path`: an existing file or folder
    missingPath,  // a path or file URL naming nothing
    infoHash,     // `text`: a magnet link built on the bare hash
    invalid,
  };
  Kind kind = Kind::empty;
  std::string text;
  std::filesystem::path path;
};
// `trackers` go into the magnet link built from a bare info hash.
QuickInput classifyQuickInput(std::string_view input, const std::vector<std::string>& trackers);

// What dropped text does.
struct DroppedText {
  enum class Kind { nothing, magnet, remoteTorrent, fileURL };
  Kind kind = Kind::nothing;
  std::string text;
  std::filesystem::path path;
};
DroppedText classifyDroppedText(std::string_view input);

// A plug-in package, "plugin.json", search plug-in script or plug-in folder; a ".zip"
// counts without a look inside while the plug-ins page is shown.
bool isLikelyPluginPackage(const std::filesystem::path& path, bool pluginsPageShown);

// The lower-cased extension without its dot ("" when none).
std::string lowerExtension(const std::filesystem::path& path);

// The clipboard's MIME formats mark it as private or machine-made.
bool isConcealedClipboard(const std::vector<std::string>& formats, const std::optional<std::string>& passwordHint);

}  // namespace zarn::IntakeRules
