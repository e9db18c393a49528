import QtQuick
import QtTest
import ZarnKitUI

TestCase {
    id: testCase
    name: "AISettingsCard"
    width: 760
    height: 1400
    when: windowShown
    visible: true

    Rectangle { anchors.fill: parent; color: "#0f2a2a" }

    Component { id: configComponent; ZarnAIConfiguration {} }
    Component { id: catalogComponent; ZarnAIModelCatalog {} }
    Component { id: accountComponent; ZarnCreditsAccount {} }
    Component { id: cardComponent; ZarnAIUnifiedSettingsCard { width: 640 } }

    property string aiBase: ""
    SignalSpy { id: catalogRefreshes; signalName: "refreshed" }
    SignalSpy { id: accountRefreshes; signalName: "refreshed" }
    property var savedKeys: []
    property int clears: 0

    function find(root, name) {
        const item = findChild(root, name)
        verify(item, name)
        return item
    }
    function save(item, file) {
        waitForRendering(item)
        grabImage(item).save(testSupport.galleryDir + "/" + file)
    }
    function near(a, b) {
        return Math.abs(a.r - b.r) < 0.06 && Math.abs(a.g - b.g) < 0.06 && Math.abs(a.b - b.b) < 0.06
    }
    // The colour drawn 4 px inside an item's top-left corner, below its border.
    function fillPixel(root, item) {
        waitForRendering(root)
        const p = item.mapToItem(root, 6, item.height / 2)
        return grabImage(root).pixel(Math.floor(p.x), Math.floor(p.y))
    }
    function initTestCase() {
        verify(testSupport.serveCatalog("2026.12-test") !== "")
        aiBase = testSupport.startAIServers()
        verify(aiBase !== "")
        testSupport.setCurrentLanguage("en")
    }
    function makeCatalog(scenario) {
        return createTemporaryObject(catalogComponent, testCase, {
            ollamaBaseURL: aiBase + "/" + scenario,
            lmStudioBaseURL: aiBase + "/" + scenario + "/v1",
            cacheDirectory: testSupport.makeTempDir()
        })
    }
    // The card's own refresh (the account's, then the catalogue's) may start after the
    // catalogue's first sync has ended: a click aimed while it runs can land on a row that
    // the sync moves between the press and the release.
    function settle(card, catalog) {
        tryCompare(card.uiState, "refreshPending", false, 30000)
        tryCompare(catalog, "isSyncing", false, 30000)
        waitForRendering(card)
    }
    // A change of the config can start the card's refresh, which may move the tiles: the
    // click waits until the card is idle and the target has kept its place for two polls.
    function clickWhenStill(card, item) {
        let last = null
        tryVerify(() => {
            const at = item.mapToItem(null, 0, 0)
            const still = last !== null && at.x === last.x && at.y === last.y && !card.uiState.refreshPending
            last = at
            return still
        }, 30000)
        mouseClick(item)
    }
    function makeCard(properties) {
        const card = createTemporaryObject(cardComponent, testCase, properties)
        card.saveAPIKey.connect(key => { savedKeys = savedKeys.concat([key]) })
        card.clearAPIKey.connect(() => { clears += 1 })
        return card
    }

    // Assistive technology reads the own-key field as a password field named by its label,
    // in the card's language, and reads what is typed masked.
    function test_keyFieldReadsAsAPasswordFieldNamedByItsLabel() {
        testSupport.turnOnAccessibility()
        const config = createTemporaryObject(configComponent, testCase)
        const account = createTemporaryObject(accountComponent, testCase)
        const card = makeCard({ config: config, catalog: makeCatalog("both"), account: account })
        mouseClick(find(find(card, "providerSection"), "disclosureHeader"))
        const section = find(card, "providerSection")
        waitForRendering(card)
        mouseClick(find(section, "providerTile-openAI"))
        const field = find(section, "apiKeyField")
        verify(field.visible)
        const read = testSupport.accessibleOf(field)
        compare(read.name, "API Key (system keyring)")
        compare(read.description, "sk-…")
        verify(read.editableText)
        verify(read.passwordEdit)
        mouseClick(field)
        for (const c of "sk-1")
            keyClick(c)
        compare(card.uiState.apiKeyInput, "sk-1")
        compare(testSupport.accessibleOf(field).text, "\u2022\u2022\u2022\u2022")

        testSupport.setCurrentLanguage("tr")
        tryVerify(() => testSupport.accessibleOf(field).name === "API Anahtarı (sistem anahtarlığı)")
        verify(testSupport.accessibleOf(field).passwordEdit)
        testSupport.setCurrentLanguage("en")
        tryCompare(card.uiState, "language", "en")
    }

    function test_tileClickWritesTheConfigAndKeyActions() {
        const config = createTemporaryObject(configComponent, testCase)
        const catalog = makeCatalog("both")
        const account = createTemporaryObject(accountComponent, testCase)
        const card = makeCard({ config: config, catalog: catalog, account: account, canClearAPIKey: true })
        tryCompare(catalog, "discoveredCount", 5, 30000)
        settle(card, catalog)
        mouseClick(find(find(card, "providerSection"), "disclosureHeader"))
        const section = find(card, "providerSection")
        waitForRendering(card)
        // Signed out on the credits tile: the info symbol in the accent.
        compare(find(section, "creditsStatusText").text, "Sign in to Halvorn above — no separate API key needed.")
        compare(find(section, "creditsStatusSymbol").name, "info.circle")

        config.endpointURL = "http://example.invalid/custom"
        clickWhenStill(card, find(section, "providerTile-ollamaLocal"))
        compare(config.provider, ZarnAIConfiguration.OllamaLocal)
        compare(config.endpointURL, "http://127.0.0.1:11434/api/chat")
        compare(config.model, "llama3.2")
        compare(card.uiState.selectedCategory, "installed")
        verify(!find(section, "keyBlock").visible)
        verify(!find(section, "creditsStatus").visible)

        waitForRendering(card)
        clickWhenStill(card, find(section, "providerTile-openAI"))
        compare(config.provider, ZarnAIConfiguration.OpenAI)
        compare(config.model, "gpt-4o-mini")
        compare(card.uiState.selectedCategory, "cloud")
        waitForRendering(card)
        const field = find(section, "apiKeyField")
        verify(!find(section, "saveKeyButton").enabled)
        compare(find(find(section, "apiKeyField"), "placeholder").text, "sk-…")
        verify(!find(section, "clearKeyButton").visible)
        // Only white space: Save stays off.
        card.uiState.apiKeyInput = " \t\n "
        verify(!find(section, "saveKeyButton").enabled)
        card.uiState.apiKeyInput = ""
        mouseClick(field)
        for (const c of "  sk-test 1 ")
            keyClick(c)
        verify(find(section, "saveKeyButton").enabled)
        mouseClick(find(section, "saveKeyButton"))
        compare(savedKeys[savedKeys.length - 1], "sk-test 1")
        compare(field.text, "")
        compare(find(section, "keyFeedback").text, "API key saved.")
        verify(!find(section, "saveKeyButton").enabled)
        // A language change keeps the feedback as it was written.
        testSupport.setCurrentLanguage("tr")
        tryCompare(find(section, "creditsStatusText"), "visible", false)
        tryCompare(card.uiState, "language", "tr")
        compare(find(section, "keyFeedback").text, "API key saved.")
        testSupport.setCurrentLanguage("en")
        tryCompare(card.uiState, "language", "en")

        card.hasSavedAPIKey = true
        waitForRendering(card)
        verify(find(section, "savedBadge").visible)
        compare(find(find(section, "apiKeyField"), "placeholder").text, "Saved in the system keyring — enter a new key to replace…")
        mouseClick(find(section, "clearKeyButton"))
        compare(clears, 1)
        compare(find(section, "keyFeedback").text, "API key removed.")
        // Any tile tap removes the feedback line.
        mouseClick(find(section, "providerTile-openAI"))
        verify(!find(section, "keyFeedback").visible)
        save(card, "ZarnAIUnifiedSettingsCard-ownKey-en.png")
        // The selected tile's fill is surface3 over the card, the others surface1.
        const selectedFill = fillPixel(card, find(section, "providerTile-openAI"))
        const otherFill = fillPixel(card, find(section, "providerTile-ollamaLocal"))
        verify(selectedFill.r > otherFill.r + 0.02, selectedFill + " vs " + otherFill)

        // The same own-key block in Turkish.
        testSupport.setCurrentLanguage("tr")
        tryCompare(find(find(section, "apiKeyField"), "placeholder"), "text",
                   "Sistem anahtarlığında kayıtlı — değiştirmek için yeni anahtar girin…")
        compare(find(section, "clearKeyButton").text, "Temizle")
        compare(find(section, "saveKeyButton").text, "Kaydet")
        save(card, "ZarnAIUnifiedSettingsCard-ownKey-tr.png")
        const selectedFillTr = fillPixel(card, find(section, "providerTile-openAI"))
        verify(near(selectedFillTr, selectedFill), selectedFillTr + " vs " + selectedFill)
        testSupport.setCurrentLanguage("en")
        tryCompare(card.uiState, "language", "en")

        mouseClick(find(section, "providerTile-halvornCredits"))
        compare(config.provider, ZarnAIConfiguration.HalvornCredits)
        compare(config.model, "halvorn-auto")
        verify(config.endpointURL.endsWith("/v1/ai/chat/completions"))
        compare(card.uiState.selectedCategory, "halvorn")
    }

    function test_searchQuickPicksAndSelection() {
        const config = createTemporaryObject(configComponent, testCase)
        const catalog = makeCatalog("both")
        const card = makeCard({ config: config, catalog: catalog })
        tryCompare(catalog, "discoveredCount", 5, 30000)
        settle(card, catalog)
        const all = find(card, "allModels")
        verify(all.title.startsWith("Browse & search all models ("))
        compare(all.title, "Browse & search all models (" + card.uiState.allRowCount + " models)")
        mouseClick(find(all, "disclosureHeader"))
        waitForRendering(card)
        verify(find(all, "modelList").visible)
        verify(find(all, "modelList").height >= 160 && find(all, "modelList").height <= 260)
        const search = find(all, "searchField")
        mouseClick(search)
        for (const c of " CODING ")
            keyClick(c)
        compare(card.uiState.searchQuery, " CODING ")
        verify(find(all, "clearSearchButton").visible)
        tryVerify(() => card.uiState.modelRows.count < card.uiState.allRowCount)
        verify(card.uiState.modelRows.indexOf("halvorn/halvorn-agent-pro") >= 0)
        verify(card.uiState.modelRows.indexOf("halvorn/halvorn-auto") < 0)
        waitForRendering(card)
        verify(find(all, "modelList").height >= 160)
        // The title still counts every row.
        compare(all.title, "Browse & search all models (" + card.uiState.allRowCount + " models)")
        mouseClick(find(all, "clearSearchButton"))
        compare(card.uiState.searchQuery, "")

        mouseClick(find(all, "category-installed"))
        verify(card.uiState.modelRows.count > 0)
        for (let i = 0; i < card.uiState.modelRows.count; ++i)
            verify(card.uiState.modelRows.valueAt(i, "isInstalledLocally"))
        mouseClick(find(all, "category-vision"))
        card.uiState.searchQuery = "no model is called this"
        verify(!find(all, "modelList").visible)
        verify(find(all, "emptyMessage").visible)
        compare(find(all, "emptyMessage").text, "No models match this filter.")
        card.uiState.searchQuery = ""
        mouseClick(find(all, "category-all"))

        // Quick picks: the auto tile selects the managed router through the gateway.
        config.provider = ZarnAIConfiguration.OllamaLocal
        waitForRendering(card)
        mouseClick(find(card, "quickPick-0"))
        compare(config.provider, ZarnAIConfiguration.HalvornCredits)
        compare(config.model, "halvorn-auto")
        tryCompare(find(card, "quickPick-0"), "selected", true)
        compare(find(card, "activeModelBadge").text, "Active: Halvorn Auto (Smart Cost Router)")
        compare(find(find(card, "quickPick-0"), "tileBadgeText").text, "\u2713 Selected")
        const local = find(card, "quickPick-3")
        compare(local.badge, "Ready on this computer")
        const selectedFill = fillPixel(card, find(card, "quickPick-0"))
        const otherFill = fillPixel(card, local)
        verify(!near(selectedFill, otherFill), selectedFill + " vs " + otherFill)

        // A model row: the selected one shows the mark.
        const row = find(all, "modelRow-halvorn/halvorn-auto")
        verify(find(row, "selectedMark").visible)
        compare(find(row, "priceChip").text, "Smart · Economical")
        save(card, "ZarnAIUnifiedSettingsCard-allModels-en.png")

        testSupport.setCurrentLanguage("tr")
        tryCompare(find(card, "activeModelBadge"), "text", "Aktif: Halvorn Auto (Akıllı Maliyet Yönlendirici)")
        compare(all.title, "Tüm modelleri gör ve ara (" + card.uiState.allRowCount + " model)")
        compare(find(row, "priceChip").text, "Akıllı · Ekonomik")
        compare(find(card, "quickPicksTitle").text, "2. Hızlı Model Seçimi")
        compare(find(all, "emptyMessage").text, "Bu filtreyle eşleşen model bulunamadı.")
        save(card, "ZarnAIUnifiedSettingsCard-allModels-tr.png")
        testSupport.setCurrentLanguage("en")
        tryCompare(find(card, "activeModelBadge"), "text", "Active: Halvorn Auto (Smart Cost Router)")
    }

    function test_advancedUpdateAndManualFields() {
        const config = createTemporaryObject(configComponent, testCase)
        const slow = makeCatalog("slow")
        const card = makeCard({ config: config, catalog: slow })
        // The refresh the card started as it appeared, to its end.
        tryCompare(slow, "catalogVersion", "2026.12-test", 30000)
        tryCompare(slow, "isSyncing", false, 30000)
        const advanced = find(card, "advancedSettings")
        mouseClick(find(advanced, "disclosureHeader"))
        waitForRendering(card)
        verify(find(advanced, "catalogSummary").visible)
        testSupport.serveCatalog("2026.12-updated")
        mouseClick(find(advanced, "updateButton"))
        // The slow local servers keep the sync running: the spinner shows, the button is off.
        tryCompare(find(advanced, "updateSpinner"), "visible", true)
        verify(!find(advanced, "updateButton").enabled)
        tryCompare(slow, "isSyncing", false, 30000)
        verify(find(advanced, "updateButton").enabled)
        verify(!find(advanced, "updateSpinner").visible)
        compare(find(advanced, "catalogSummary").text,
                "2026.12-updated · " + card.uiState.allRowCount + " models · 0 local installed")

        const catalog = makeCatalog("both")
        const other = makeCard({ config: config, catalog: catalog, y: 700, languageOverride: "tr" })
        tryCompare(catalog, "catalogVersion", "2026.12-updated", 30000)
        tryCompare(catalog, "discoveredCount", 5, 30000)
        settle(other, catalog)
        const otherAdvanced = find(other, "advancedSettings")
        mouseClick(find(otherAdvanced, "disclosureHeader"))
        waitForRendering(other)
        compare(find(otherAdvanced, "catalogSummary").text,
                "2026.12-updated · " + other.uiState.allRowCount + " model · 5 yerel yüklü")
        save(other, "ZarnAIUnifiedSettingsCard-advanced-tr.png")

        // Typing into the endpoint changes only the endpoint.
        config.provider = ZarnAIConfiguration.OpenAI
        config.model = "gpt-4o-mini"
        config.endpointURL = ""
        waitForRendering(card)
        compare(find(advanced, "endpointPlaceholder").text, config.defaultEndpoint)
        mouseClick(find(advanced, "endpointField"))
        for (const c of " http://x ")
            keyClick(c)
        compare(config.endpointURL, " http://x ")
        compare(config.provider, ZarnAIConfiguration.OpenAI)
        compare(config.model, "gpt-4o-mini")
        mouseClick(find(advanced, "modelField"))
        keySequence("ctrl+a")
        keyClick(Qt.Key_Backspace)
        compare(config.model, "")
        verify(find(advanced, "modelPlaceholder").visible)
        compare(find(advanced, "modelPlaceholder").text, "gpt-4o-mini")
        compare(config.endpointURL, " http://x ")
        save(card, "ZarnAIUnifiedSettingsCard-advanced-en.png")
    }

    // Each showing refreshes the account, then the catalogue; a card hidden while the
    // account's refresh runs drops the catalogue step that waited for it.
    function test_eachShowingRefreshesAndHidingDropsThePendingStep() {
        const catalog = makeCatalog("both")
        const account = createTemporaryObject(accountComponent, testCase)
        catalogRefreshes.target = catalog
        catalogRefreshes.clear()
        accountRefreshes.target = account
        accountRefreshes.clear()
        const card = makeCard({ config: createTemporaryObject(configComponent, testCase), catalog: catalog,
                                account: account })
        tryCompare(catalogRefreshes, "count", 1, 30000)
        compare(accountRefreshes.count, 1)
        verify(!card.uiState.refreshPending)

        card.visible = false
        card.visible = true
        tryCompare(catalogRefreshes, "count", 2, 30000)
        compare(accountRefreshes.count, 2)
        verify(!card.uiState.refreshPending)

        card.visible = false
        card.visible = true
        card.visible = false
        verify(!card.uiState.refreshPending)
        tryCompare(accountRefreshes, "count", 3, 30000)
        // A catalogue step still connected would have started as the account's refresh
        // ended; none reports within this grace.
        wait(500)
        compare(catalogRefreshes.count, 2)

        card.visible = true
        tryCompare(catalogRefreshes, "count", 3, 30000)
        compare(accountRefreshes.count, 4)
    }

    function test_galleryCollapsed() {
        for (const language of ["en", "tr"]) {
            const config = createTemporaryObject(configComponent, testCase)
            const catalog = makeCatalog("both")
            const card = makeCard({ config: config, catalog: catalog, languageOverride: language })
            tryCompare(catalog, "isSyncing", false, 30000)
            const quick = find(card, "quickPicks")
            verify(find(quick, "quickPickGrid").visible)
            compare(find(quick, "quickPicksTitle").text,
                    language === "tr" ? "2. Hızlı Model Seçimi" : "2. Quick Model Selection")
            compare(find(card, "advancedSettings").title, language === "tr"
                    ? "Gelişmiş ayarlar (Katalog güncelleme ve özel uç nokta)"
                    : "Advanced settings (Catalog sync & manual endpoint)")
            save(card, "ZarnAIUnifiedSettingsCard-collapsed-" + language + ".png")
            verify(!find(find(card, "allModels"), "disclosureContent").visible)
        }
    }
}
