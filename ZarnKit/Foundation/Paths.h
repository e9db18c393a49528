#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::paths {

// XDG base folders, honouring HOME and XDG_* at every call so tests can move them.
std::filesystem::path home();
std::filesystem::path dataHome();     // $XDG_DATA_HOME or ~/.local/share
std::filesystem::path configHome();   // $XDG_CONFIG_HOME or ~/.config
std::filesystem::path cacheHome();    // $XDG_CACHE_HOME or ~/.cache
std::filesystem::path runtimeDir();   // $XDG_RUNTIME_DIR, else a private folder under /tmp
// $XDG_DATA_DIRS in order (relative entries ignored), else /usr/local/share, /usr/share.
std::vector<std::filesystem::path> dataDirectories();
// The absolute folders of a colon-separated list such as $PATH, in order.
std::vector<std::filesystem::path> absoluteSearchList(std::string_view list);

// Halvorn/ under the data home: the suite's shared folder.
std::filesystem::path suiteDataDirectory();
// Halvorn/ZarnTorrent/ under the data home: the engine's state folder.
std::filesystem::path engineStateDirectory();
// Halvorn/ under the config home: where the user defaults live.
std::filesystem::path suiteConfigDirectory();
// The user's downloads folder (user-dirs.dirs XDG_DOWNLOAD_DIR, else ~/Downloads).
std::filesystem::path downloadsDirectory();

// A path as the kit's stores key it: a leading "~" expanded to the home folder,
// made absolute against the current folder, "." and ".." resolved without
// touching the disk, and no trailing "/" (except for "/" itself).
std::string normalized(std::string_view path);

}  // namespace zarn::paths
