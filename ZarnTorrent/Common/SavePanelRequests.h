#pragma once

#include <QString>
#include <QUrl>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ZarnKit/Foundation/Unicode.h"

namespace zarn {

// Save panels asked of the view and their answers, matched by request number. A panel
// set here (tests) answers instead of the view.
class SavePanelRequests {
 public:
  using Chosen = std::function<void(std::optional<std::filesystem::path>)>;
  using Panel = std::function<void(const QString& title, const QString& proposedName, Chosen chosen)>;
  // Tells the view to show a panel for `request`.
  using Show = std::function<void(int request, const QString& title, const QString& proposedName)>;

  // `extensions`: the types the panel saves (".torrent"); a name typed without any of them
  // gets the first.
  explicit SavePanelRequests(std::vector<std::string> extensions = {}) : extensions_(std::move(extensions)) {}

  void setPanel(Panel panel) { panel_ = std::move(panel); }

  void ask(const QString& title, const QString& proposedName, Chosen chosen, const Show& show) {
    if (panel_) {
      panel_(title, proposedName, [extensions = extensions_, chosen = std::move(chosen)](auto path) {
        chosen(path ? std::optional(withExtension(std::move(*path), extensions)) : std::nullopt);
      });
      return;
    }
    const int request = next_++;
    waiting_.emplace(request, std::move(chosen));
    show(request, title, proposedName);
  }

  // The view's answer: the file to write, or an empty URL for a cancelled panel.
  void answer(int request, const QUrl& url) {
    auto found = waiting_.find(request);
    if (found == waiting_.end()) return;
    auto chosen = std::move(found->second);
    waiting_.erase(found);
    chosen(chosenPath(url, extensions_));
  }

  // The file a save panel's answer names: a file URL, or the bare absolute path a name
  // typed into Qt's panel comes back as; none for a cancel or another kind of address.
  static std::optional<std::filesystem::path> chosenPath(const QUrl& url, const std::vector<std::string>& extensions) {
    if (url.isEmpty()) return std::nullopt;
    QString path;
    if (url.isLocalFile()) path = url.toLocalFile();
    // The whole text: a "#" or "?" typed in a name is part of it, not a fragment or query.
    else if (url.scheme().isEmpty()) path = url.toString();
    if (!path.startsWith(QLatin1Char('/'))) return std::nullopt;
    return withExtension(std::filesystem::path(path.toStdString()), extensions);
  }

  // `file` with the first of `extensions` added unless its name ends in one of them (in any
  // letter case). A name that is a folder stays as it is, so that its write fails aloud.
  static std::filesystem::path withExtension(std::filesystem::path file, const std::vector<std::string>& extensions) {
    const auto name = asciiLowercased(file.filename().string());
    if (extensions.empty() || name.empty() || name == "." || name == "..") return file;
    const bool typed = std::any_of(extensions.begin(), extensions.end(), [&name](const std::string& extension) {
      return name.size() > extension.size() && name.ends_with(extension);
    });
    if (!typed) file += extensions.front();
    return file;
  }

 private:
  std::vector<std::string> extensions_;
  Panel panel_;
  int next_ = 1;
  std::map<int, Chosen> waiting_;
};

}  // namespace zarn
