// The Plug-ins page's presenter over a view model with a fed engine: saves, tests, the
// keyring's absence and the cards' field lists.
#include <gtest/gtest.h>

#include <QPointer>
#include <QSignalSpy>

#include <map>
#include <memory>
#include <string>

#include "ZarnTorrent/Features/Plugins/TorrentPluginsModel.h"
#include "ZarnTorrent/Common/TorrentViewModel.h"
#include "ZarnTorrent/Features/Plugins/PluginsPagePresenter.h"
#include "tests/ZarnTorrent/Common/PagesTestSupport.h"
#include "tests/ZarnTorrent/Common/ViewModelTestSupport.h"

namespace zarn {
namespace {

using test::PagePresenters;

// Drives PluginsPagePresenter against a fake engine through the shared view model. A refresh of
// TorrentPluginsModel publishes the plug-in list, the presenter turns it into cards, and typed
// drafts go back to the engine as saves that the fixture's actions object records. Engine answers
// arrive asynchronously, so a test waits with processEventsUntil before it reads cards, toasts or
// recorded calls. Two plug-ins must be listed before a page is attached, since the tests address
// cards by position or id.
TEST_F(PagePresenters, SaveSendsDraftsAndATestEndingAfterThePageLeftIsDropped) {
  vm.model->feature<TorrentPluginsModel>()->refreshPluginsAndVPNs();
  ASSERT_TRUE(
      test::processEventsUntil([&] { return vm.model->feature<TorrentPluginsModel>()->pluginList().size() == 2; }));
  {
    auto page = std::make_unique<PluginsPagePresenter>();
    page->setViewModel(vm.model.get());
    EXPECT_EQ(page->cards()->valueAt(0, "expanded").toBool(), true);  // the proxy card starts open
    // The padding on this secret is deliberate: the save must carry it unchanged, because a
    // secret's own spaces may matter. The secret that is only spaces must be left out of the save
    // altogether.
    page->setSecretValue("py", "token", "  typed  ");
    page->setSecretValue("py", "blank", "   ");
    // Not a number, yet it is sent as typed. The saved map also holds "host", which the test never
    // edits, so a save sends the field values already set together with the draft.
    page->setFieldValue("py", "port", "x1");
    page->saveAndTest("py");
    // The fake holds the test open instead of finishing it, which keeps testingPluginID at "py"
    // long enough to be checked.
    ASSERT_TRUE(test::processEventsUntil([&] { return !actions->heldTests.empty(); }));
    ASSERT_EQ(actions->saves.size(), 1u);
    EXPECT_EQ(actions->saves[0].first, (std::map<std::string, std::string>{{"host", "h"}, {"port", "x1"}}));
    EXPECT_EQ(actions->saves[0].second, (std::map<std::string, std::string>{{"token", "  typed  "}}));
    // Saving uses up the secret drafts: the entry for "py" stays in the map, but empty. at() would
    // throw if the entry itself were gone.
    EXPECT_TRUE(page->state().draftSecrets.at("py").empty());
    EXPECT_EQ(page->state().testingPluginID, "py");
    ASSERT_EQ(actions->heldTests.size(), 1u);
  }
  // The page is gone; its test still ends, and writes into nothing.
  actions->heldTests[0]();
  test::settle();
  SUCCEED();
}

TEST_F(PagePresenters, WithoutAKeyringTheFooterAndToastSaySecretsStayInMemory) {
  // Set before the refresh, yet the card still shows the encrypted note at first. The page learns
  // of the missing keyring from a save that carries a secret, not from loading the list.
  actions->keyringAvailable = false;
  vm.model->feature<TorrentPluginsModel>()->refreshPluginsAndVPNs();
  ASSERT_TRUE(
      test::processEventsUntil([&] { return vm.model->feature<TorrentPluginsModel>()->pluginList().size() == 2; }));
  PluginsPagePresenter page;
  page.setViewModel(vm.model.get());
  EXPECT_EQ(page.cards()->valueAt(0, "secretsNote").toString(), "Secrets encrypted in system keyring");
  // A save without secrets learns nothing about the keyring.
  page.saveConfiguration("socks5-http-proxy");
  ASSERT_TRUE(test::processEventsUntil([&] { return vm.model->toastVisible(); }));
  EXPECT_EQ(page.cards()->valueAt(0, "secretsNote").toString(), "Secrets encrypted in system keyring");
  page.setSecretValue("socks5-http-proxy", "token", "s3cret");
  page.saveConfiguration("socks5-http-proxy");
  ASSERT_TRUE(test::processEventsUntil([&] {
    return page.cards()->valueAt(0, "secretsNote").toString() == "Secrets kept in memory until quit (no system keyring)";
  }));
  // The toast of the first save may still be showing, so the wait is for the new text and not for
  // visibility alone.
  ASSERT_TRUE(test::processEventsUntil([&] { return vm.model->toastMessage().contains("no system keyring"); }));
  // Keeping secrets in memory counts as a successful save with a notice, not as a failure.
  EXPECT_FALSE(vm.model->toastIsError());
}

// A reload carrying a typed draft changes one role of one field and nothing of the card; a
// plug-in gone from the list takes its card's lists with it.
TEST_F(PagePresenters, ACardKeepsItsFieldListAndAGonePluginTakesItsListsAlong) {
  auto* plugins = vm.model->feature<TorrentPluginsModel>();
  plugins->refreshPluginsAndVPNs();
  ASSERT_TRUE(test::processEventsUntil([&] { return plugins->pluginList().size() == 2; }));
  PluginsPagePresenter page;
  page.setViewModel(vm.model.get());
  const int py = page.cards()->indexOf("py");
  // QPointer turns null when its object is destroyed, so these two can prove at the end that the
  // lists were deleted. A raw pointer would only dangle.
  QPointer<KeyedListModel> fields(qobject_cast<KeyedListModel*>(page.cards()->valueAt(py, "fields").value<QObject*>()));
  QPointer<KeyedListModel> permissions(
      qobject_cast<KeyedListModel*>(page.cards()->valueAt(py, "permissions").value<QObject*>()));
  ASSERT_TRUE(fields && permissions);
  ASSERT_EQ(fields->count(), 1);

  page.setSecretValue("py", "token", "typed");
  // The spies start after the draft is typed, so they count only what the reload causes.
  QSignalSpy cardChanges(page.cards(), &QAbstractItemModel::dataChanged);
  QSignalSpy fieldChanges(fields.data(), &QAbstractItemModel::dataChanged);
  QSignalSpy fieldRemovals(fields.data(), &QAbstractItemModel::rowsRemoved);
  QSignalSpy published(plugins, &TorrentPluginsModel::pluginsChanged);
  plugins->refreshPluginsAndVPNs();
  // Without this wait for the reload to be published, the zero counts below would pass simply
  // because nothing had happened yet.
  ASSERT_TRUE(test::processEventsUntil([&] { return published.count() > 0; }));
  EXPECT_EQ(cardChanges.count(), 0);
  EXPECT_EQ(fieldRemovals.count(), 0);
  ASSERT_EQ(fieldChanges.count(), 1);
  // Argument 2 of dataChanged is the list of changed roles. Naming only secretText means the row
  // was updated in place, so a view keeps its delegate.
  EXPECT_EQ(fieldChanges[0][2].value<QList<int>>(), QList<int>{fields->role("secretText")});
  EXPECT_EQ(fields->valueAt(0, "secretText").toString(), "typed");

  // "py" is the last plug-in in the fake's list, so dropping the tail removes it.
  actions->plugins.pop_back();
  plugins->refreshPluginsAndVPNs();
  ASSERT_TRUE(test::processEventsUntil([&] { return page.cards()->indexOf("py") < 0; }));
  // Objects released with deleteLater live until their DeferredDelete event is delivered. Sending
  // those events here makes the null checks below independent of event loop nesting.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(fields);
  EXPECT_FALSE(permissions);
}

}  // namespace
}  // namespace zarn
