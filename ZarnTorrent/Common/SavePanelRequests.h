#pragma once

#include <QString>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>

namespace zarn {

// Save panels asked of the view and their answers, matched by request number. A panel
// set here (tests) answers instead of the view.
class SavePanelRequests {
 public:
  using Chosen = std::function<void(std::optional<std::filesystem::path>)>;
  using Panel = std::function<void(const QString& title, const QString& proposedName, Chosen chosen)>;
  // Tells the view to show a panel for `request`.
  using Show = std::function<void(int request, const QString& title, const QString& proposedName)>;

  void setPanel(Panel panel) { panel_ = std::move(panel); }

  void ask(const QString& title, const QString& proposedName, Chosen chosen, const Show& show) {
    if (panel_) {
      panel_(title, proposedName, std::move(chosen));
      return;
    }
    const int request = next_++;
    waiting_.emplace(request, std::move(chosen));
    show(request, title, proposedName);
  }

  // The view's answer: a local file, or anything else for a cancelled panel.
  void answer(int request, const QUrl& url) {
    auto found = waiting_.find(request);
    if (found == waiting_.end()) return;
    auto chosen = std::move(found->second);
    waiting_.erase(found);
    if (url.isLocalFile()) chosen(std::filesystem::path(url.toLocalFile().toStdString()));
    else chosen(std::nullopt);
  }

 private:
  Panel panel_;
  int next_ = 1;
  std::map<int, Chosen> waiting_;
};

}  // namespace zarn
