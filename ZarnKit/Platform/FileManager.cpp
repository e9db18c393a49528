/*
 * Shows a file or folder through a D-Bus call to the file manager and starts xdg-open on a folder
 * when that call fails. Each request uses a bus connection of its own, so no state is shared
 * between calls.
 */
#include "ZarnKit/Platform/FileManager.h"

#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>

#include <string>
#include <thread>

#include "ZarnKit/Foundation/Encoding.h"

extern char** environ;

namespace zarn {
namespace {

// Limits how long a file manager that does not answer can hold the caller before the fallback
// runs.
constexpr std::uint64_t kFileManagerCallTimeoutMicroseconds = 5'000'000;

std::string fileURI(const std::filesystem::path& path) {
  return "file://" + percentEncode(path.lexically_normal().string(), PercentSet::pathAllowed);
}

bool callFileManager(const char* method, const std::filesystem::path& path) {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return false;
  sd_bus_set_method_call_timeout(bus, kFileManagerCallTimeoutMicroseconds);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  std::string uri = fileURI(path);
  // The signature "ass" is an array of strings followed by one string: 1 is the array's length and
  // the URI its only element.
  int r = sd_bus_call_method(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                             "org.freedesktop.FileManager1", method, &error, &reply, "ass", 1, uri.c_str(), "");
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(bus);
  return r >= 0;
}

void openWithDesktop(const std::filesystem::path& folder) {
  pid_t pid = -1;
  std::string target = folder.string();
  char* argv[] = {const_cast<char*>("xdg-open"), target.data(), nullptr};
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return;
  // Reaps the child so it does not stay a zombie, without making the caller wait.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
}

}  // namespace

void showItemInFileManager(const std::filesystem::path& file) {
  if (!callFileManager("ShowItems", file)) openWithDesktop(file.parent_path());
}

void openFolderInFileManager(const std::filesystem::path& folder) {
  if (!callFileManager("ShowFolders", folder)) openWithDesktop(folder);
}

}  // namespace zarn
