/*
 * Hands files, folders and addresses to the desktop and starts programs, without waiting for any
 * of them to finish. Folders go to the file manager, and a file that looks runnable is only shown
 * there instead of being opened. Other files, and addresses with an accepted scheme, go to
 * xdg-open as a plain argument, with no shell in between.
 */
#include "ZarnKit/Platform/DefaultOpener.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <thread>

#include "ZarnKit/Platform/FileManager.h"

extern char** environ;

namespace zarn {
namespace {

std::string lowerExtension(const std::filesystem::path& file) {
  auto ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

// `argv` points into `words`, so `words` must be complete before the pointers are taken. True
// means that the process was started, not that it succeeded.
bool spawn(const std::string& program, const std::vector<std::string>& arguments, bool searchPath) {
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int r = searchPath ? posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ)
                           : posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (r != 0) return false;
  // An ended child stays a zombie until it is waited for; the detached thread does that, so the
  // caller returns at once.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return true;
}

}  // namespace

bool isRunnableFile(const std::filesystem::path& file) {
  // Names that run on some system when "opened" (.exe through wine, .jar through java…).
  static constexpr std::array runnable = {".desktop", ".sh",  ".bash", ".zsh", ".csh",      ".ksh", ".fish",
                                          ".py",      ".pyw", ".pl",   ".rb",  ".php",      ".lua", ".tcl",
                                          ".exe",     ".msi", ".bat",  ".cmd", ".com",      ".scr", ".ps1",
                                          ".vbs",     ".jar", ".run",  ".bin", ".appimage", ".deb", ".rpm",
                                          ".elf",     ".so",  ".out",  ".command"};
  const auto ext = lowerExtension(file);
  if (std::find(runnable.begin(), runnable.end(), ext) != runnable.end()) return true;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return false;
  if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) return true;
  std::ifstream in(file, std::ios::binary);
  std::array<char, 4> head{};
  in.read(head.data(), head.size());
  // The count guards short files: a two-byte "#!" still matches, while three bytes can't pass as
  // ELF. An unreadable file gives 0.
  const auto got = in.gcount();
  if (got >= 2 && head[0] == '#' && head[1] == '!') return true;
  return got == 4 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
}

DefaultOpenOutcome openWithDefaultApplication(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return DefaultOpenOutcome::failed;
  // Folders are settled first, since one named "tools.bin" would match the extension list in
  // isRunnableFile.
  if (std::filesystem::is_directory(file, ec)) {
    openFolderInFileManager(file);
    return DefaultOpenOutcome::opened;
  }
  if (isRunnableFile(file)) {
    showItemInFileManager(file);
    return DefaultOpenOutcome::revealedInstead;
  }
  return spawn("xdg-open", {file.string()}, true) ? DefaultOpenOutcome::opened : DefaultOpenOutcome::failed;
}

bool openAddressWithDefaultHandler(const std::string& address) {
  std::string lower = address.substr(0, 8);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0 && lower.rfind("magnet:", 0) != 0) {
    return false;
  }
  return spawn("xdg-open", {address}, true);
}

bool launchDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  return spawn(program.string(), arguments, false);
}

}  // namespace zarn
