/*
 * Connects the RSS page to the view model: it turns settings and matched items into list rows, and
 * page actions into calls on the RSS model. Data flows one way, since actions change the model and
 * the rows are then rebuilt from what the model holds. The view model must be set first; until
 * then the actions do nothing. The form state is a separate object which the page passes to
 * addRule, and it is emptied only when the rule was accepted.
 */
#include "ZarnTorrent/Features/RSS/RSSPagePresenter.h"

#include <QStringList>

#include "ZarnKitUI/Models/KeyedListModel.h"
#include "ZarnTorrent/Common/QtThreadCheck.h"
#include "ZarnTorrent/Common/TorrentLabels.h"
#include "ZarnTorrent/Features/RSS/TorrentRSSModel.h"
#include "ZarnTorrent/Common/TorrentViewModel.h"

namespace zarn {

// MARK: - Form

NewRSSFormState::NewRSSFormState(QObject* parent) : QObject(parent) {}

// Shared by the four text setters. An unchanged value returns before the signal, so a field bound
// both ways does not keep triggering itself. canAdd hangs on the same signal and is therefore read
// again after each edit.
void NewRSSFormState::setText(std::string& field, const QString& value) {
  auto text = value.toStdString();
  if (text == field) return;
  field = std::move(text);
  emit formChanged();
}

void NewRSSFormState::setName(const QString& value) { setText(form_.name, value); }
void NewRSSFormState::setFeedURL(const QString& value) { setText(form_.feedURL, value); }
void NewRSSFormState::setIncludePattern(const QString& value) { setText(form_.includePattern, value); }
void NewRSSFormState::setExcludePattern(const QString& value) { setText(form_.excludePattern, value); }

void NewRSSFormState::setCategory(int value) {
  // The range check takes games as the last category, as the loop in rebuildTexts does; a category
  // declared after it would be refused here. Out-of-range values are dropped without a signal.
  if (value < 0 || value > static_cast<int>(TorrentCategory::games) || value == category()) return;
  form_.category = static_cast<TorrentCategory>(value);
  emit formChanged();
}

void NewRSSFormState::setAutoDownload(bool value) {
  if (value == form_.autoDownload) return;
  form_.autoDownload = value;
  emit formChanged();
}

void NewRSSFormState::clearTexts() {
  form_.clearTexts();
  emit formChanged();
}

// Unlike clearTexts, this also puts the category back to general and auto-download back to on.
void NewRSSFormState::reset() {
  form_ = NewRSSForm{};
  emit formChanged();
}

QHash<int, QByteArray> RSSRuleRow::roleNames() {
  return {{Name, "name"},
          {FeedURL, "feedURL"},
          {IsEnabled, "isEnabled"},
          {Include, "include"},
          {Exclude, "exclude"},
          {Outcome, "outcome"},
          {OutcomeIsError, "outcomeIsError"}};
}

// The id has no role: it serves as the row's key and is not part of the row data. A new role needs
// an entry both here and in roleNames.
QVariant RSSRuleRow::data(int role) const {
  switch (role) {
    case Name: return name;
    case FeedURL: return feedURL;
    case IsEnabled: return isEnabled;
    case Include: return include;
    case Exclude: return exclude;
    case Outcome: return outcome;
    case OutcomeIsError: return outcomeIsError;
    default: return {};
  }
}

QHash<int, QByteArray> RSSItemRow::roleNames() {
  return {{Title, "title"}, {Source, "source"}};
}

QVariant RSSItemRow::data(int role) const {
  switch (role) {
    case Title: return title;
    case Source: return source;
    default: return {};
  }
}

// MARK: - Page

RSSPagePresenter::RSSPagePresenter(QObject* parent)
    : QObject(parent),
      ruleRows_(new KeyedRows<RSSRuleRow>(this)),
      itemRows_(new KeyedRows<RSSItemRow>(this)) {}

RSSPagePresenter::~RSSPagePresenter() = default;

// Null until the view model is set, and again once it is destroyed, because viewModel_ is a
// QPointer. The actions below test viewModel_ for this reason before they use the result.
TorrentRSSModel* RSSPagePresenter::rss() const {
  return viewModel_ ? viewModel_->feature<TorrentRSSModel>() : nullptr;
}

TorrentViewModel* RSSPagePresenter::viewModel() const { return viewModel_; }

void RSSPagePresenter::setViewModel(TorrentViewModel* vm) {
  // Leaving here on a refused write keeps the signals from being connected twice. The lines below
  // need viewModel_ already set, as rss() reads it.
  if (!setOnce(this, viewModel_, vm, "RSSPagePresenter.viewModel")) return;
  // Rule rows hold translated words such as "4 matches", so they are rebuilt with the texts. Item
  // rows are not, because itemSource is the same in every language.
  connect(vm, &TorrentViewModel::languageChanged, this, [this] {
    rebuildTexts();
    rebuildRules();
  });
  connect(vm, &TorrentViewModel::settingsChanged, this, &RSSPagePresenter::rebuildRules);
  connect(rss(), &TorrentRSSModel::previewChanged, this, &RSSPagePresenter::rebuildItems);
  // The signals report later changes only, so the present state is loaded once by hand.
  rebuildTexts();
  rebuildRules();
  rebuildItems();
  emit viewModelChanged();
}

void RSSPagePresenter::rebuildTexts() {
  const auto language = viewModel_ ? viewModel_->language() : ZarnLanguage::en;
  auto texts = textsFrom<RSSPageTexts>(RSSPageLogic::texts(language));
  // Appended in enum order, so that a name's index equals the number NewRSSFormState::category
  // gives and setCategory takes.
  for (int c = 0; c <= static_cast<int>(TorrentCategory::games); ++c) {
    texts.categories << qs(TorrentLabels::category(static_cast<TorrentCategory>(c), language));
  }
  texts_ = std::move(texts);
  emit textsChanged();
}

void RSSPagePresenter::rebuildRules() {
  std::vector<RSSRuleRow> rows;
  std::size_t count = 0;
  const auto language = viewModel_ ? viewModel_->language() : ZarnLanguage::en;
  if (viewModel_) {
    const auto& rules = viewModel_->settings().rssRules;
    // Counts the stored rules, not the rows: 3 rules of which two share an id give the title "(3)"
    // above 2 rows.
    count = rules.size();
    for (const auto& rule : rules) {
      // Two rules under one id (a hand-edited file) show once: rows are keyed by id.
      if (std::any_of(rows.begin(), rows.end(), [&](const auto& row) { return row.id == rule.id; })) continue;
      const auto status = RSSPageLogic::ruleStatus(rule, language);
      rows.push_back({rule.id, qs(rule.name), qs(rule.feedURL), rule.isEnabled, qs(status.include),
                      qs(status.exclude), qs(status.outcome), status.outcomeIsError});
    }
  }
  ruleRows_->publish(std::move(rows));
  configuredFeedsTitle_ = qs(RSSPageLogic::configuredFeedsTitle(count, language));
  emit rulesChanged();
}

void RSSPagePresenter::rebuildItems() {
  std::vector<RSSItemRow> rows;
  if (viewModel_) {
    for (const auto& item : rss()->rssPreviewItems()) {
      // The limit counts rows already built, so a repeated id uses up no place: the list holds the
      // first 25 distinct items.
      if (rows.size() == RSSPageLogic::matchedItemsShown) break;
      if (std::any_of(rows.begin(), rows.end(), [&](const auto& row) { return row.id == item.id; })) continue;
      rows.push_back({item.id, qs(item.title), qs(RSSPageLogic::itemSource(item))});
    }
  }
  itemRows_->publish(std::move(rows));
}

void RSSPagePresenter::addRule(NewRSSFormState* form) {
  if (!viewModel_ || !form) return;
  // A refused rule, one with a blank URL, leaves the typed text in place and shows no toast.
  if (!rss()->addRSSRule(form->form())) return;
  viewModel_->showToast(viewModel_->text("RSS feed rule saved", "RSS kuralı kaydedildi"), false);
  form->clearTexts();
}

void RSSPagePresenter::setRuleEnabled(const QString& id, bool enabled) {
  if (!viewModel_) return;
  // For an unknown id this returns without saving, so no settings change can be relied on to
  // refresh the row.
  rss()->toggleRSSRule(id, enabled);
  // A switch whose rule vanished meanwhile returns to what the settings hold.
  rebuildRules();
}

void RSSPagePresenter::deleteRule(const QString& id) {
  // The rows are not touched here; they follow when settingsChanged arrives.
  if (viewModel_) rss()->deleteRSSRule(id);
}

void RSSPagePresenter::checkAllFeeds() {
  if (viewModel_) rss()->checkRSSFeedsNow();
}

void RSSPagePresenter::download(const QString& itemID) {
  if (viewModel_) rss()->downloadRSSItemID(itemID);
}

void RSSPagePresenter::dismissFeedback() {
  if (viewModel_) rss()->dismissCheckFeedback();
}

}  // namespace zarn
