// The pages' presenters together: the plug-in list at start, every page's texts, and the
// Discover and Plug-ins pages' lists and shortcut between them.
#include <gtest/gtest.h>

#include <QPersistentModelIndex>
#include <QSignalSpy>

#include "PagesTestSupport.h"
#include "ViewModelTestSupport.h"
#include "ZarnKitUI/Models/KeyedListModel.h"
#include "ZarnTorrent/Features/Discover/DiscoverPageLogic.h"
#include "ZarnTorrent/Features/Discover/DiscoverPagePresenter.h"
#include "ZarnTorrent/Features/Plugins/PluginsPageLogic.h"
#include "ZarnTorrent/Features/Plugins/PluginsPagePresenter.h"
#include "ZarnTorrent/Common/QtThreadCheck.h"
#include "ZarnTorrent/Features/RSS/RSSPageLogic.h"
#include "ZarnTorrent/Features/Plugins/TorrentPluginsModel.h"
#include "ZarnTorrent/Common/TorrentSearchModel.h"
#include "ZarnTorrent/Common/TorrentTransferList.h"
#include "ZarnTorrent/Features/Transfers/WorkspaceFrame.h"
#include "ZarnTorrent/Features/Transfers/WorkspacePresenter.h"
#include "ZarnTorrent/Features/RSS/RSSPagePresenter.h"
#include "ZarnTorrent/Features/Settings/SettingsPageLogic.h"
#include "ZarnTorrent/Features/Settings/SettingsPagePresenter.h"

namespace zarn {
namespace {

using test::PagePresenters;

// The start publishes the plug-in list: the views that read it (the install sheet's
// registry rows among them) have it before the plug-ins page was ever shown.
TEST_F(PagePresenters, StartPublishesThePluginListBeforeAnyPageAsks) {
  ASSERT_FALSE(actions->plugins.empty());
  ASSERT_EQ(vm.model->feature<TorrentPluginsModel>()->pluginList().size(), actions->plugins.size());
  EXPECT_EQ(vm.model->feature<TorrentPluginsModel>()->pluginList()[0].id, actions->plugins[0].id);
}

// Every page's fixed texts reach the field of their name in its value type, in both
// languages: a text added to a page's list without its field would be lost to the view.
template <class Texts>
void expectEveryTextInItsField(const std::vector<std::pair<std::string, std::string>>& pairs) {
  const auto texts = textsFrom<Texts>(pairs);
  const auto& meta = Texts::staticMetaObject;
  for (const auto& [name, text] : pairs) {
    const int index = meta.indexOfProperty(name.c_str());
    ASSERT_GE(index, 0) << meta.className() << " has no field " << name;
    EXPECT_EQ(meta.property(index).readOnGadget(&texts).toString().toStdString(), text) << name;
  }
}

TEST(PageTexts, EveryTextReachesItsField) {
  for (const auto language : {ZarnLanguage::en, ZarnLanguage::tr}) {
    expectEveryTextInItsField<DiscoverPageTexts>(DiscoverPageLogic::texts(language));
    expectEveryTextInItsField<PluginsPageTexts>(PluginsPageLogic::texts(language));
    expectEveryTextInItsField<RSSPageTexts>(RSSPageLogic::texts(language));
    expectEveryTextInItsField<SettingsPageTexts>(SettingsPageLogic::texts(language));
    expectEveryTextInItsField<WorkspaceTexts>(WorkspaceFrame::texts(language));
  }
}

// Spies on a published list: any reset fails; what else happened is counted.
struct PageListSpy {
  explicit PageListSpy(KeyedListModel* model)
      : resets(model, &QAbstractItemModel::modelReset),
        inserts(model, &QAbstractItemModel::rowsInserted),
        removes(model, &QAbstractItemModel::rowsRemoved),
        changes(model, &QAbstractItemModel::dataChanged) {}
  QSignalSpy resets, inserts, removes, changes;
};

TEST_F(PagePresenters, HistoryChipsAndPillsUpdateInPlace) {
  DiscoverPagePresenter discover;
  discover.setViewModel(vm.model.get());
  discover.appeared();
  auto* history = discover.historyChips();
  ASSERT_TRUE(test::processEventsUntil([&] { return history->count() == 6; }));
  EXPECT_EQ(history->valueAt(0, "query").toString(), "a");
  QPersistentModelIndex chipB = history->index(1);
  PageListSpy historySpy(history);

  // A new search goes in front: one row comes, the seventh-newest goes, "b" moves on by one.
  actions->history = {"new", "a", "b", "c", "d", "e", "f", "g"};
  discover.appeared();
  ASSERT_TRUE(test::processEventsUntil([&] { return history->valueAt(0, "query").toString() == "new"; }));
  EXPECT_EQ(historySpy.resets.count(), 0);
  EXPECT_EQ(historySpy.inserts.count(), 1);
  EXPECT_EQ(historySpy.removes.count(), 1);
  ASSERT_TRUE(chipB.isValid());
  EXPECT_EQ(chipB.row(), 2);
  EXPECT_EQ(history->valueAt(5, "query").toString(), "e");

  vm.model->feature<TorrentPluginsModel>()->refreshPluginsAndVPNs();
  ASSERT_TRUE(
      test::processEventsUntil([&] { return vm.model->feature<TorrentPluginsModel>()->pluginList().size() == 2; }));
  PluginsPagePresenter plugins;
  plugins.setViewModel(vm.model.get());
  auto* pills = plugins.pills();
  ASSERT_EQ(pills->count(), 6);
  EXPECT_EQ(pills->valueAt(0, "title").toString(), "All (2)");
  EXPECT_TRUE(pills->valueAt(0, "selected").toBool());
  QPersistentModelIndex searchPill = pills->index(3);
  ASSERT_EQ(pills->valueAt(3, "category").toInt(), static_cast<int>(TorrentPluginCategory::search));
  PageListSpy pillSpy(pills);

  // Selecting a pill changes two rows' selection and nothing else.
  plugins.selectCategory(static_cast<int>(TorrentPluginCategory::search));
  EXPECT_FALSE(pills->valueAt(0, "selected").toBool());
  EXPECT_TRUE(pills->valueAt(3, "selected").toBool());
  EXPECT_EQ(pillSpy.changes.count(), 2);
  for (const auto& change : pillSpy.changes)
    EXPECT_EQ(change.at(2).value<QList<int>>(), QList<int>{pills->role("selected")});

  // A third plug-in changes only the All pill's count; Turkish changes the titles in place.
  actions->plugins.push_back(test::pagesPlugin("tr-pack", TorrentPluginCategory::tracker));
  vm.model->feature<TorrentPluginsModel>()->refreshPluginsAndVPNs();
  ASSERT_TRUE(test::processEventsUntil([&] { return pills->valueAt(0, "title").toString() == "All (3)"; }));
  vm.model->setLanguage(ZarnLanguage::tr);
  ASSERT_TRUE(test::processEventsUntil([&] { return pills->valueAt(0, "title").toString() == "Tümü (3)"; }));
  EXPECT_EQ(pillSpy.resets.count() + pillSpy.inserts.count() + pillSpy.removes.count(), 0);
  ASSERT_TRUE(searchPill.isValid());
  EXPECT_EQ(searchPill.row(), 3);
  EXPECT_TRUE(searchPill.data(pills->role("selected")).toBool());
}

TEST_F(PagePresenters, PluginsHubShortcutOpensTheSearchCategoryOnce) {
  DiscoverPagePresenter discover;
  discover.setViewModel(vm.model.get());
  discover.openPluginsHub();
  EXPECT_EQ(vm.model->transfers()->selectedFilter(), TorrentSidebarFilter::plugins);
  {
    PluginsPagePresenter page;
    page.setViewModel(vm.model.get());
    page.appeared();
    EXPECT_EQ(page.state().selectedCategory, TorrentPluginCategory::search);
    ASSERT_TRUE(test::processEventsUntil([&] { return page.cards()->count() == 1; }));
    EXPECT_EQ(page.cards()->rows()[0].id, "py");
  }
  // Coming back through the sidebar shows All again.
  PluginsPagePresenter again;
  again.setViewModel(vm.model.get());
  again.appeared();
  EXPECT_FALSE(again.state().selectedCategory);
  EXPECT_EQ(vm.model->preferredPluginCategoryValue(), -1);
}

}  // namespace
}  // namespace zarn
