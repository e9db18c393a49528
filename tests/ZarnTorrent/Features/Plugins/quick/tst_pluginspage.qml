import QtQuick
import QtTest
import ZarnKitUI
import ZarnTorrent

// The Plug-ins page over a fed view model: the header, pills, the script plug-in's trust
// box, the proxy card's form, and the texts in both languages.
TestCase {
    id: testCase
    name: "PluginsPage"
    width: 1200
    height: 800
    when: windowShown
    visible: true

    Component {
        id: scene
        Rectangle {
            color: "#101418"
            width: 1180; height: 780
            TorrentPluginsView { anchors.fill: parent; anchors.margins: 10; viewModel: pagesFixture.viewModel }
        }
    }

    function cardNamed(root, name) {
        const list = findChild(root, "pluginsList")
        for (let i = 0; i < list.children.length; ++i) {
            const c = list.children[i]
            if (c.objectName === "pluginCard" && c.id === name)
                return c
        }
        return null
    }

    function test_cardsTrustAndForm() {
        pagesFixture.setLanguage("en")
        pagesFixture.loadPlugins()
        const root = createTemporaryObject(scene, testCase)
        tryVerify(() => cardNamed(root, "py") !== null, 10000)
        waitForRendering(root)
        compare(findChild(root, "proxyChip").text, "Direct (No Proxy)")
        compare(findChild(root, "vpnChip").text, "VPN Unbound")
        verify(!findChild(root, "exitIPChip").visible)
        verify(!findChild(root, "vpnQuickBar").visible)
        compare(findChild(root, "externalCount").text, "2 third-party installed")
        const script = cardNamed(root, "py")
        compare(findChild(script, "trustTitle").text, "Script changed on disk — execution paused")
        verify(findChild(script, "inspectCodeButton").visible)
        verify(findChild(script, "approveButton").visible)
        const meta = findChild(script, "externalMetaRow")
        const chips = []
        for (let i = 0; i < meta.children.length; ++i)
            if (meta.children[i].objectName === "permissionChip")
                chips.push(meta.children[i].text)
        compare(chips, ["Network", "Run Script"])
        // Outside text stays plain text.
        compare(findChild(script, "kindBadge").text, "Python <i>Search</i>")
        compare(findChild(script, "pluginName").text, "<b>py</b>")
        const proxy = cardNamed(root, "socks5-http-proxy")
        verify(proxy.expanded)
        verify(findChild(proxy, "pluginConfigForm").visible)
        compare(findChild(proxy, "secretsNote").text, "Secrets encrypted in system keyring")
        grabImage(root).save(pagesFixture.galleryDir + "/plugins-en.png")

        pagesFixture.setLanguage("tr")
        tryCompare(findChild(script, "trustTitle"), "text", "Betik diskte değişti — çalıştırma durduruldu")
        compare(findChild(root, "proxyChip").text, "Doğrudan (Proxy Yok)")
        waitForRendering(root)
        grabImage(root).save(pagesFixture.galleryDir + "/plugins-tr.png")
        pagesFixture.setLanguage("en")
    }

    function test_aRunningTestShowsASpinnerInItsButton() {
        pagesFixture.loadPlugins()
        const root = createTemporaryObject(scene, testCase)
        tryVerify(() => cardNamed(root, "socks5-http-proxy") !== null, 10000)
        const proxy = cardNamed(root, "socks5-http-proxy")
        const button = findChild(proxy, "testPluginButton")
        const spinner = findChild(button, "busySpinner")
        verify(!spinner.visible)
        compare(button.text, "Test Plugin")
        mouseClick(button)
        tryVerify(() => spinner.visible && spinner.running)
        verify(!button.enabled)
        compare(button.text, "")
        waitForRendering(root)
        grabImage(root).save(pagesFixture.galleryDir + "/plugins-testing-en.png")
        pagesFixture.releaseTests()
        tryVerify(() => !spinner.visible && button.enabled)
        compare(button.text, "Test Plugin")
    }

    function test_categoryPillsFilterTheList() {
        pagesFixture.loadPlugins()
        const root = createTemporaryObject(scene, testCase)
        tryVerify(() => cardNamed(root, "py") !== null, 10000)
        const pills = findChild(root, "categoryFilterBar")
        let search = null
        for (let i = 0; i < pills.children.length; ++i)
            if (pills.children[i].text === "Search")
                search = pills.children[i]
        verify(search !== null)
        mouseClick(search)
        tryVerify(() => cardNamed(root, "socks5-http-proxy") === null)
        verify(cardNamed(root, "py") !== null)
    }

    // Assistive technology reads a secret field as a password field named by its label, in
    // the page's language.
    function test_secretFieldReadsAsAPasswordFieldNamedByItsLabel() {
        pagesFixture.turnOnAccessibility()
        pagesFixture.setLanguage("en")
        pagesFixture.loadPlugins()
        const root = createTemporaryObject(scene, testCase)
        tryVerify(() => cardNamed(root, "socks5-http-proxy") !== null, 10000)
        // The page's own reload on appearing has landed before anything is typed.
        pagesFixture.settle()
        const secretField = () => findChild(cardNamed(root, "socks5-http-proxy"), "secretEditor")
        verify(secretField().visible)
        const read = pagesFixture.accessibleOf(secretField())
        compare(read.name, "Proxy Password")
        compare(read.description, "proxy password")
        verify(read.editableText)
        verify(read.passwordEdit)
        // What is typed is read masked, never in the clear.
        secretField().forceActiveFocus()
        for (const key of [Qt.Key_H, Qt.Key_U, Qt.Key_N, Qt.Key_T])
            keyClick(key)
        tryCompare(secretField(), "text", "hunt")
        const typed = pagesFixture.accessibleOf(secretField())
        compare(typed.value, "\u2022\u2022\u2022\u2022")
        compare(typed.text, "\u2022\u2022\u2022\u2022")
        compare(typed.name, "Proxy Password")

        pagesFixture.setLanguage("tr")
        tryVerify(() => pagesFixture.accessibleOf(secretField()).name === "Proxy Parolası")
        verify(pagesFixture.accessibleOf(secretField()).passwordEdit)
        pagesFixture.setLanguage("en")
    }

    // A save empties the secret fields at once, whatever the saved snapshot says later: a
    // typed secret left on screen would read as pending while nothing of it is kept.
    function test_aSaveEmptiesTheTypedSecretAtOnce_data() {
        return [{ tag: "save", button: "saveConfigButton" }, { tag: "test", button: "testPluginButton" }]
    }
    function test_aSaveEmptiesTheTypedSecretAtOnce(data) {
        pagesFixture.setLanguage("en")
        pagesFixture.loadPlugins()
        const root = createTemporaryObject(scene, testCase)
        tryVerify(() => cardNamed(root, "socks5-http-proxy") !== null, 10000)
        pagesFixture.settle()
        const card = () => cardNamed(root, "socks5-http-proxy")
        for (const round of [1, 2]) {
            const field = findChild(card(), "secretEditor")
            field.forceActiveFocus()
            for (const key of [Qt.Key_H, Qt.Key_U, Qt.Key_N, Qt.Key_T])
                keyClick(key)
            tryCompare(field, "text", "hunt")
            mouseClick(findChild(card(), data.button))
            compare(findChild(card(), "secretEditor").text, "", "round " + round)
            compare(findChild(findChild(card(), "secretEditor"), "placeholder").visible, true)
            pagesFixture.releaseTests()
            tryVerify(() => findChild(card(), "testPluginButton").enabled)
        }
    }

    Component {
        id: shortScene
        Rectangle {
            color: "#101418"
            width: 1180; height: 320
            TorrentPluginsView { anchors.fill: parent; viewModel: pagesFixture.viewModel }
        }
    }

    // The page never scrolls sideways, so nothing unseen lies over its bottom edge: a button
    // showing only its top there takes a click like any other.
    function test_aButtonPeekingAtTheBottomEdgeTakesAClick() {
        pagesFixture.setLanguage("en")
        pagesFixture.loadPlugins()
        const root = createTemporaryObject(shortScene, testCase)
        tryVerify(() => cardNamed(root, "py") !== null, 10000)
        pagesFixture.settle()
        const page = findChild(root, "pluginsPage")
        const button = findChild(cardNamed(root, "py"), "uninstallButton")
        const flickable = page.contentItem
        // Its top 5 pixels show above the page's bottom edge.
        flickable.contentY = button.mapToItem(flickable.contentItem, 0, 0).y - page.height + 5
        waitForRendering(root)
        compare(button.mapToItem(page, 0, 0).y, page.height - 5)
        verify(!page.presenter.uninstallPending)
        mouseClick(page, button.mapToItem(page, button.width / 2, 0).x, page.height - 2)
        tryVerify(() => page.presenter.uninstallPending, 5000, "the click never reached the button")
        page.presenter.cancelUninstall()
    }

    SignalSpy {
        id: pagePublished
        signalName: "pageChanged"
    }

    // The plug-in list published again while a secret is typed (a reload, the exit check)
    // keeps the card, its input and the keyboard in it, and what was typed.
    function test_aReloadWhileTypingKeepsTheFieldItsFocusAndText() {
        pagesFixture.setLanguage("en")
        pagesFixture.loadPlugins()
        const root = createTemporaryObject(scene, testCase)
        tryVerify(() => cardNamed(root, "socks5-http-proxy") !== null, 10000)
        pagesFixture.settle()
        const card = cardNamed(root, "socks5-http-proxy")
        const field = findChild(card, "secretEditor")
        field.forceActiveFocus()
        keyClick(Qt.Key_H)
        keyClick(Qt.Key_U)
        tryCompare(field, "text", "hu")
        pagePublished.target = findChild(root, "pluginsPage").presenter
        for (const round of [1, 2]) {
            pagePublished.clear()
            pagesFixture.loadPlugins()
            tryVerify(() => pagePublished.count > 0)
            pagesFixture.settle()
            verify(cardNamed(root, "socks5-http-proxy") === card, "the card was made anew, round " + round)
            verify(findChild(card, "secretEditor") === field, "the input was made anew, round " + round)
            verify(field.activeFocus, "the input lost the keyboard, round " + round)
        }
        keyClick(Qt.Key_N)
        keyClick(Qt.Key_T)
        compare(field.text, "hunt")
    }

    Component {
        id: symbolItem
        ZarnSymbol { width: 16; height: 16 }
    }

    // Every symbol the built-in plug-ins and featured topics name has artwork of its own:
    // a name the table lacks is logged and drawn as the stand-in.
    function test_builtInDataNamesOnlySymbolsTheTableHolds() {
        failOnWarning(/ZarnSymbol: no symbol named/)
        const names = pagesFixture.builtInSymbolNames()
        verify(names.length > 20)
        for (const name of names) {
            const symbol = createTemporaryObject(symbolItem, testCase, {name: name})
            verify(symbol.valid, name)
        }
    }
}
