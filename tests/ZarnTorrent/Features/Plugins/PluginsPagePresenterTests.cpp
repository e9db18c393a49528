// The Plug-ins page's presenter over a view model with a fed engine: saves, tests and the
// keyring's absence.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "ZarnTorrent/Common/TorrentPluginsModel.h"
#include "ZarnTorrent/Common/TorrentViewModel.h"
#include "ZarnTorrent/Features/Plugins/PluginsPagePresenter.h"
#include "tests/ZarnTorrent/Common/PagesTestSupport.h"
#include "tests/ZarnTorrent/Common/ViewModelTestSupport.h"

namespace zarn {
namespace {

using test::PagePresenters;

TEST_F(PagePresenters, SaveSendsDraftsAndATestEndingAfterThePageLeftIsDropped) {
  vm.model->plugins()->refreshPluginsAndVPNs();
  ASSERT_TRUE(test::processEventsUntil([&] { return vm.model->plugins()->pluginList().size() == 2; }));
  {
    auto page = std::make_unique<PluginsPagePresenter>();
    page->setViewModel(vm.model.get());
    EXPECT_EQ(page->cards()->valueAt(0, "expanded").toBool(), true);  // the proxy card starts open
    page->setSecretValue("py", "token", "  typed  ");
    page->setSecretValue("py", "blank", "   ");
    page->setFieldValue("py", "port", "x1");
    page->saveAndTest("py");
    ASSERT_TRUE(test::processEventsUntil([&] { return !actions->heldTests.empty(); }));
    ASSERT_EQ(actions->saves.size(), 1u);
    EXPECT_EQ(actions->saves[0].first, (std::map<std::string, std::string>{{"host", "h"}, {"port", "x1"}}));
    EXPECT_EQ(actions->saves[0].second, (std::map<std::string, std::string>{{"token", "  typed  "}}));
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
  actions->keyringAvailable = false;
  vm.model->plugins()->refreshPluginsAndVPNs();
  ASSERT_TRUE(test::processEventsUntil([&] { return vm.model->plugins()->pluginList().size() == 2; }));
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
  ASSERT_TRUE(test::processEventsUntil([&] { return vm.model->toastMessage().contains("no system keyring"); }));
  EXPECT_FALSE(vm.model->toastIsError());
}

}  // namespace
}  // namespace zarn
