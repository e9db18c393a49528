#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::IntakeRules {

// The functions here that look at the disk say so: the desktop program calls them off the
// Qt thread, through the engine gateway. The others only read their arguments.

// What the quick-add field holds, first match deciding.
struct QuickInput {
  enum class Kind {
    empty,
    magnet,     // `text`: the link, submitted at once
    remoteURL,  // `text`: an http(s) address as typed
    path,       // `path`: a path or file URL, which may name nothing (see pathExists)
    infoHash,   // `text`: a magnet link built on the bare hash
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

// Something is at `path`. Looks at the disk.
bool pathExists(const std::filesystem::path& path);

// A plug-in package, "plugin.json", search plug-in script or plug-in folder; a ".zip"
// counts without a look inside while the plug-ins page is shown. Looks at the disk.
bool isLikelyPluginPackage(const std::filesystem::path& path, bool pluginsPageShown);

// The first of dropped files that the program takes: a .torrent (by its name) or a plug-in
// package. Looks at the disk.
struct IntakeFile {
  enum class Kind { torrent, pluginPackage };
  Kind kind = Kind::torrent;
  std::filesystem::path path;
};
std::optional<IntakeFile> firstIntakeFile(const std::vector<std::filesystem::path>& paths, bool pluginsPageShown);

// The lower-cased extension without its dot ("" when none).
std::string lowerExtension(const std::filesystem::path& path);

// The clipboard's MIME formats mark it as private or machine-made.
bool isConcealedClipboard(const std::vector<std::string>& formats, const std::optional<std::string>& passwordHint);

}  // namespace zarn::IntakeRules
