/*
 * Works out folder locations from the environment, with fixed fallbacks, and cleans up path
 * strings. The suite's folders build on the XDG base folders, which in turn fall back to home().
 * Nothing is cached or created here.
 */
#include "ZarnKit/Foundation/Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace zarn::paths {
namespace {

std::filesystem::path fromEnv(const char* name) {
  const char* v = std::getenv(name);
  // XDG says relative values are invalid and must be ignored.
  if (v && *v == '/') return v;
  return {};
}

}  // namespace

std::filesystem::path home() {
  // An empty HOME counts as unset; the password database is asked next.
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

std::filesystem::path dataHome() {
  auto p = fromEnv("XDG_DATA_HOME");
  return p.empty() ? home() / ".local" / "share" : p;
}

std::filesystem::path configHome() {
  auto p = fromEnv("XDG_CONFIG_HOME");
  return p.empty() ? home() / ".config" : p;
}

std::filesystem::path cacheHome() {
  auto p = fromEnv("XDG_CACHE_HOME");
  return p.empty() ? home() / ".cache" : p;
}

std::filesystem::path runtimeDir() {
  auto p = fromEnv("XDG_RUNTIME_DIR");
  if (!p.empty()) return p;
  return std::filesystem::path("/tmp") / ("zarn-runtime-" + std::to_string(getuid()));
}

std::vector<std::filesystem::path> absoluteSearchList(std::string_view list) {
  std::vector<std::filesystem::path> folders;
  while (true) {
    auto colon = list.find(':');
    // Without a colon left, the length is npos and the piece is the rest of the list. For example,
    // "/usr/bin::bin:/opt" gives /usr/bin and /opt.
    auto piece = list.substr(0, colon);
    // An empty or relative entry would depend on whatever folder we happen to be in.
    if (!piece.empty() && piece.front() == '/') folders.emplace_back(piece);
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return folders;
}

std::vector<std::filesystem::path> dataDirectories() {
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  auto folders = absoluteSearchList(dirs ? dirs : "");
  // Also applies when the variable is set but holds no absolute entry.
  if (folders.empty()) folders = {"/usr/local/share", "/usr/share"};
  return folders;
}

std::filesystem::path suiteDataDirectory() { return dataHome() / "Halvorn"; }
std::filesystem::path engineStateDirectory() { return suiteDataDirectory() / "ZarnTorrent"; }
std::filesystem::path suiteConfigDirectory() { return configHome() / "Halvorn"; }

std::filesystem::path downloadsDirectory() {
  // user-dirs.dirs lines look like: XDG_DOWNLOAD_DIR="$HOME/Downloads"
  std::ifstream in(configHome() / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "XDG_DOWNLOAD_DIR=\"";
    if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1 || line.back() != '"') continue;
    std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    // The slash after $HOME is dropped because joining an absolute path would replace the home
    // folder: "$HOME/Downloads" leaves "Downloads".
    if (value.rfind("$HOME", 0) == 0) return home() / value.substr(value.size() > 5 && value[5] == '/' ? 6 : 5);
    if (!value.empty() && value[0] == '/') return value;
  }
  return home() / "Downloads";
}

std::string normalized(std::string_view path) {
  std::string expanded(path);
  // Only "~" and "~/..." are expanded; "~name" is treated as a relative name.
  if (expanded == "~" || expanded.rfind("~/", 0) == 0) expanded = home().string() + expanded.substr(1);
  std::filesystem::path p(expanded);
  if (p.is_relative()) p = std::filesystem::current_path() / p;
  // Normalising can leave a trailing slash: "/a/./b/../c/" becomes "/a/c/", which the loop trims
  // to "/a/c".
  std::string out = p.lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace zarn::paths
