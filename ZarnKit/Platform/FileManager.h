#pragma once

#include <filesystem>

namespace zarn {

// Asks the desktop's file manager (org.freedesktop.FileManager1 on the session bus)
// to show a file selected in its folder, or to open a folder; without one, the folder
// is handed to xdg-open. The file itself is never opened. Never throws.
void showItemInFileManager(const std::filesystem::path& file);
void openFolderInFileManager(const std::filesystem::path& folder);

}  // namespace zarn
