import QtQuick
import QtTest
import ZarnKitUI
import ZarnTorrent

// The Discover page over a fed view model, in both languages.
TestCase {
    id: testCase
    name: "DiscoverPage"
    width: 1200
    height: 700
    when: windowShown
    visible: true

    Component {
        id: scene
        Rectangle {
            color: "#101418"
            width: 1180; height: 680
            TorrentDiscoverView { anchors.fill: parent; anchors.margins: 10; viewModel: pagesFixture.viewModel }
        }
    }

    function test_headerRibbonAndCardsInBothLanguages() {
        pagesFixture.setLanguage("en")
        const root = createTemporaryObject(scene, testCase)
        tryVerify(() => findChild(root, "resultsView").count === 1, 10000)
        waitForRendering(root)
        compare(findChild(root, "badgeText").text, "Halvorn Live · v7")
        compare(findChild(root, "pluginsButton").text, "Plugins (1)")
        compare(findChild(root, "syncButton").text, "Sync")
        verify(!findChild(root, "proxyCapsule").visible)
        verify(!findChild(root, "catalogSyncBanner").visible)
        compare(findChild(root, "resultCount").text, "1 results")
        const card = findChild(root, "resultCard")
        verify(findChild(card, "optionsButton").visible)
        verify(findChild(card, "streamButton").visible)
        verify(findChild(card, "downloadButton").visible)
        verify(!findChild(card, "queueButton").visible)
        compare(findChild(card, "seedersText").text, "▲ 25")
        grabImage(root).save(pagesFixture.galleryDir + "/discover-en.png")

        pagesFixture.setLanguage("tr")
        tryCompare(findChild(root, "pluginsButton"), "text", "Eklenti (1)")
        compare(findChild(root, "syncButton").text, "Güncelle")
        compare(findChild(root, "resultCount").text, "1 sonuç")
        waitForRendering(root)
        grabImage(root).save(pagesFixture.galleryDir + "/discover-tr.png")
        pagesFixture.setLanguage("en")
    }

    Component {
        id: unansweredScene
        Rectangle {
            color: "#101418"
            width: 1180; height: 680
            TorrentDiscoverView { anchors.fill: parent; anchors.margins: 10; viewModel: pagesFixture.unansweredViewModel }
        }
    }

    // Before the engine's first catalogue state the badge names the catalogue shipped
    // with the program, version and counts included: never a bare "v".
    function test_badgeBeforeAnyCatalogueStateNamesTheBuiltInVersion() {
        const cases = [
            {language: "en", text: "Built-In JSON · v2026.11.25.1"},
            {language: "tr", text: "Yerleşik JSON · v2026.11.25.1"},
        ]
        const model = pagesFixture.unansweredViewModel
        for (const c of cases) {
            model.language = c.language
            const root = createTemporaryObject(unansweredScene, testCase)
            tryCompare(findChild(root, "badgeText"), "text", c.text)
        }
        model.language = "en"
    }

    Component {
        id: slots
        Item {
            width: 1180; height: 680
            property bool showsDiscover: false
            property bool showsPlugins: false
            DiscoverPageSlot { objectName: "discoverSlot"; anchors.fill: parent; visible: parent.showsDiscover; viewModel: pagesFixture.viewModel }
            PluginsPageSlot { objectName: "pluginsSlot"; anchors.fill: parent; visible: parent.showsPlugins; viewModel: pagesFixture.viewModel }
        }
    }

    function test_slotsMakeTheirPageOnlyWhileShown() {
        const root = createTemporaryObject(slots, testCase)
        const discover = findChild(root, "discoverSlot")
        const plugins = findChild(root, "pluginsSlot")
        compare(discover.item, null)
        compare(plugins.item, null)
        root.showsDiscover = true
        tryVerify(() => discover.item !== null && discover.item.objectName === "discoverPage")
        root.showsDiscover = false
        root.showsPlugins = true
        tryVerify(() => discover.item === null && plugins.item !== null)
        verify(findChild(plugins.item, "categoryFilterBar") !== null)
    }

    function historyChips(root) {
        const strip = findChild(root, "historyAndTopicChips")
        const row = strip.contentItem.children[0]
        const chips = []
        for (let i = 0; i < row.children.length; ++i)
            if (row.children[i].objectName === "historyChip")
                chips.push(row.children[i])
        return chips
    }

    function test_historyChipsShowTheSixNewestAndSearchTheirQuery() {
        const root = createTemporaryObject(scene, testCase)
        tryVerify(() => historyChips(root).length === 6, 10000)
        compare(historyChips(root).map(chip => chip.text), ["a", "b", "c", "d", "e", "f"])
        verify(findChild(root, "clearHistoryButton").visible)
        mouseClick(historyChips(root)[2])
        compare(pagesFixture.viewModel.search.discoverQuery, "c")
        pagesFixture.viewModel.search.discoverQuery = ""
    }

    function test_pluginsShortcutAsksForTheSearchCategory() {
        const root = createTemporaryObject(scene, testCase)
        mouseClick(findChild(root, "pluginsButton"))
        compare(pagesFixture.viewModel.preferredPluginCategory, TorrentPluginsModel.Search)
        compare(pagesFixture.viewModel.transfers.selectedFilter, TorrentTransferList.SidebarFilter.Plugins)
        pagesFixture.viewModel.preferredPluginCategory = -1
    }
}
