#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zarn {

// Opening downloaded files and addresses the way the desktop does (xdg-open), except
// that nothing which could run is ever started: executables, scripts and .desktop
// entries are shown in the file manager instead.
enum class DefaultOpenOutcome { opened, revealedInstead, failed };

// True for a file the desktop might run rather than show: any execute bit, an ELF or
// "#!" start, a .desktop entry, or a name ending like a script or program of another system.
bool isRunnableFile(const std::filesystem::path& file);

// Opens `file` with its default application, or reveals it when it is runnable.
DefaultOpenOutcome openWithDefaultApplication(const std::filesystem::path& file);
// Hands a web or stream address (http, https, magnet) to its default handler; other
// schemes are refused. False when refused or when nothing could be started.
bool openAddressWithDefaultHandler(const std::string& address);
// Starts `program` with `arguments`, detached (its exit is reaped in the background).
bool launchDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments);

}  // namespace zarn
