import QtQuick
import QtTest
import ZarnKitUI

TestCase {
    id: testCase
    name: "CreditsViews"
    width: 760
    height: 980
    when: windowShown
    visible: true

    Rectangle { anchors.fill: parent; color: "#0f2a2a" }

    Component { id: accountComponent; ZarnCreditsAccount {} }
    Component { id: pillComponent; ZarnCreditsHeaderPill { x: 300; y: 10 } }
    Component { id: popoverComponent; ZarnCreditsWalletPopover {} }
    Component { id: summaryComponent; ZarnAppBudgetSummaryBlock { width: 340 } }
    Component { id: cardComponent; ZarnCreditsAndBudgetCard { width: 640 } }

    readonly property string budgetJSON: '{"app":"ZarnTorrent","daily_limit_credits":50,"monthly_limit_credits":12.5,'
        + '"spent_today_credits":45,"spent_month_credits":3,"near_limit":true,"exceeded":false}'

    function profile(micros, extra) {
        return '{"available_micros":' + micros + ',"held_micros":120000,"credit_unit_micros":10000,'
            + '"email":"ada@example.org","portal_url":"https://account.halvorn.com"' + (extra || "") + '}'
    }
    function find(root, name) {
        const item = findChild(root, name)
        verify(item, name)
        return item
    }
    function save(item, file) {
        waitForRendering(item)
        grabImage(item).save(testSupport.galleryDir + "/" + file)
    }
    function initTestCase() {
        verify(testSupport.startCreditsGateway() !== "")
        testSupport.answerGateway("GET /v1/ai/models", 200, '{"credit_unit_micros":10000,"aliases":[],"providers":[]}')
        testSupport.answerGateway("GET /v1/me", 200, profile(2500000, ',"current_app_budget":' + budgetJSON))
        testSupport.answerGateway("PUT /v1/app-budgets", 200, budgetJSON)
        testSupport.answerGateway("POST /v1/logout", 200, "{}")
        testSupport.setCurrentLanguage("en")
    }
    // A refresh asked while another runs is dropped, so the new answer is set only once
    // no refresh is under way: any refresh after it reads the new answer.
    function answerProfileAndRefresh(account, body) {
        tryCompare(account, "isRefreshing", false, 30000)
        testSupport.answerGateway("GET /v1/me", 200, body)
        account.refresh()
    }
    function signedInAccount() {
        const account = createTemporaryObject(accountComponent, testCase)
        account.saveManualToken("tok-123")
        tryCompare(account, "isSignedIn", true, 30000)
        tryCompare(account, "hasProfile", true, 30000)
        return account
    }
    // The dot's centre as drawn in the pill.
    function dotPixel(pill) {
        waitForRendering(pill)
        const dot = find(pill, "healthDot")
        const p = dot.mapToItem(pill, dot.width / 2, dot.height / 2)
        return grabImage(pill).pixel(Math.floor(p.x), Math.floor(p.y))
    }
    function near(a, b) {
        return Math.abs(a.r - b.r) < 0.08 && Math.abs(a.g - b.g) < 0.08 && Math.abs(a.b - b.b) < 0.08
    }

    function test_formatterTables() {
        compare(ZarnCreditsUIFormatter.formatCredits(42.5, "tr"), "42,5")
        compare(ZarnCreditsUIFormatter.formatCredits(249.996, "en"), "250")
        compare(ZarnCreditsUIFormatter.editableNumberText(7.5), "7.50")
        compare(ZarnCreditsUIFormatter.editableNumberText(undefined), "")
        const parsed = ZarnCreditsUIFormatter.parseLimitInput("1 000,5")
        verify(parsed.valid && parsed.hasValue)
        compare(parsed.value, 1000.5)
        compare(ZarnCreditsUIFormatter.dollarEstimate(2500000), "\u2248 $2.50")
        compare(ZarnCreditsUIFormatter.dollarEstimate(-5), "\u2248 $0.00")
        compare(ZarnCreditsUIFormatter.formatBytes(1610612736), "1.5 GB")
    }

    function test_signedOutPillAndPopover() {
        const account = createTemporaryObject(accountComponent, testCase)
        const pill = createTemporaryObject(pillComponent, testCase, { account: account })
        compare(find(pill, "pillLabel").text, "Credits")
        verify(!find(pill, "warningMark").visible)
        compare(pill.model.tooltip, "Connect your account.halvorn.com shared credits wallet")
        save(pill, "ZarnCreditsHeaderPill-disconnected-en.png")
        compare(find(pill, "healthDot").color, ZarnGlassTokens.textMuted)
        const trPill = createTemporaryObject(pillComponent, testCase, { account: account, languageOverride: "tr", y: 60 })
        compare(find(trPill, "pillLabel").text, "Kredi")
        save(trPill, "ZarnCreditsHeaderPill-disconnected-tr.png")
        for (const language of ["en", "tr"]) {
            const popover = createTemporaryObject(popoverComponent, testCase, { account: account, language: language })
            verify(find(popover, "unconnectedBody").visible)
            verify(!find(popover, "connectedBody").visible)
            compare(popover.width, 352)
            save(popover, "ZarnCreditsWalletPopover-signedOut-" + language + ".png")
        }
    }

    // Assistive technology reads the connection-code field as a password field named by
    // the button that shows it, in the block's language.
    function test_connectionCodeFieldReadsAsANamedPasswordField_data() {
        return [
            { tag: "en", language: "en", name: "Connection Code",
              description: "Paste account.halvorn.com connection code (hvc_…)…" },
            { tag: "tr", language: "tr", name: "Bağlantı Kodu Gir",
              description: "account.halvorn.com bağlantı kodunu yapıştırın (hvc_…)…" },
        ]
    }
    function test_connectionCodeFieldReadsAsANamedPasswordField(data) {
        testSupport.turnOnAccessibility()
        const account = createTemporaryObject(accountComponent, testCase)
        const popover = createTemporaryObject(popoverComponent, testCase, { account: account, language: data.language, y: 60 })
        const auth = find(popover, "authBlock")
        mouseClick(find(auth, "otherOptionsRow"))
        waitForRendering(popover)
        mouseClick(find(auth, "connectionCodeButton"))
        const field = find(auth, "tokenField")
        verify(field.visible)
        compare(find(field, "placeholder").text, data.description)
        const read = testSupport.accessibleOf(field)
        compare(read.name, data.name)
        compare(read.description, data.description)
        verify(read.editableText)
        verify(read.passwordEdit)
        auth.uiState.manualTokenInput = "tok"
        compare(testSupport.accessibleOf(field).text, "\u2022\u2022\u2022")
    }

    function test_connectionCodeSignsInAndPillFollows() {
        const account = createTemporaryObject(accountComponent, testCase)
        const popover = createTemporaryObject(popoverComponent, testCase, { account: account, language: "en", y: 60 })
        const auth = find(popover, "authBlock")
        verify(!find(auth, "connectionCodeRow").visible)
        mouseClick(find(auth, "otherOptionsRow"))
        waitForRendering(popover)
        mouseClick(find(auth, "connectionCodeButton"))
        verify(find(auth, "connectionCodeRow").visible)
        verify(!find(auth, "saveTokenButton").enabled)
        auth.uiState.manualTokenInput = "   "
        verify(!find(auth, "saveTokenButton").enabled)
        auth.uiState.manualTokenInput = "  tok-123 "
        verify(find(auth, "saveTokenButton").enabled)
        // Laid out before the click: the row has only just appeared.
        waitForRendering(popover)
        mouseClick(find(auth, "saveTokenButton"))
        tryCompare(account, "isSignedIn", true, 30000)
        tryCompare(popover, "connected", true, 30000)
        // A saved code closes the disclosures and empties the field.
        tryCompare(auth.uiState, "manualTokenInput", "")
        verify(!auth.uiState.showOtherOptions)
        compare(find(popover, "balanceText").text, "250 cr")
        compare(find(popover, "dollarText").text, "\u2248 $2.50")
        compare(find(popover, "heldText").text, "\u00B7 Held: 12")
        compare(find(popover, "emailText").text, "ada@example.org")
    }

    function test_pillStatesAndPopoverOpensAndCloses() {
        const account = signedInAccount()
        const pill = createTemporaryObject(pillComponent, testCase, { account: account })
        compare(find(pill, "pillLabel").text, "250 cr")
        compare(pill.model.tooltip, "250 cr \u00B7 ada@example.org")
        // Near the cap: a warning.
        compare(account.healthStatus, ZarnCreditsAccount.Warning)
        verify(find(pill, "warningMark").visible)
        save(pill, "ZarnCreditsHeaderPill-warning-en.png")
        verify(near(dotPixel(pill), ZarnGlassTokens.warning))

        answerProfileAndRefresh(account, profile(2500000))
        tryCompare(account, "healthStatus", ZarnCreditsAccount.Healthy, 30000)
        verify(!find(pill, "warningMark").visible)
        save(pill, "ZarnCreditsHeaderPill-healthy-en.png")
        verify(near(dotPixel(pill), ZarnGlassTokens.success))
        const trPill = createTemporaryObject(pillComponent, testCase, { account: account, languageOverride: "tr", y: 60 })
        compare(find(trPill, "pillLabel").text, "250 kr")
        save(trPill, "ZarnCreditsHeaderPill-healthy-tr.png")

        answerProfileAndRefresh(account, profile(0))
        tryCompare(account, "healthStatus", ZarnCreditsAccount.Critical, 30000)
        verify(find(pill, "warningMark").visible)
        save(pill, "ZarnCreditsHeaderPill-critical-en.png")
        save(trPill, "ZarnCreditsHeaderPill-critical-tr.png")
        verify(near(dotPixel(pill), ZarnGlassTokens.danger))

        answerProfileAndRefresh(account, profile(2500000, ',"low_balance":true'))
        tryCompare(account, "healthStatus", ZarnCreditsAccount.Warning, 30000)
        save(trPill, "ZarnCreditsHeaderPill-warning-tr.png")

        // A click opens the popover under the pill, a second one closes it.
        verify(!pill.isPopoverPresented)
        mouseClick(pill)
        tryCompare(pill, "isPopoverPresented", true)
        const popup = find(pill, "walletPopup")
        verify(popup.y >= pill.height)
        waitForRendering(pill)
        mouseClick(pill)
        tryCompare(pill, "isPopoverPresented", false)

        // A language change re-renders the texts of a pill that follows the kit.
        testSupport.setCurrentLanguage("tr")
        tryCompare(find(pill, "pillLabel"), "text", "250 kr")
        testSupport.setCurrentLanguage("en")
        tryCompare(find(pill, "pillLabel"), "text", "250 cr")
        testSupport.answerGateway("GET /v1/me", 200, profile(2500000, ',"current_app_budget":' + budgetJSON))
    }

    function test_popoverGalleryAndBudgetEditor() {
        const account = signedInAccount()
        account.refresh()
        tryCompare(account, "isRefreshing", false, 30000)
        for (const language of ["en", "tr"]) {
            const popover = createTemporaryObject(popoverComponent, testCase, { account: account, language: language })
            verify(find(popover, "connectedBody").visible)
            save(popover, "ZarnCreditsWalletPopover-signedIn-" + language + ".png")
            const editor = find(popover, "editorBlock")
            mouseClick(find(editor, "editorHeader"))
            verify(find(editor, "editorPanel").visible)
            compare(find(editor, "dailyField").text, "50")
            compare(find(editor, "monthlyField").text, "12.50")
            verify(find(editor, "clearCapsButton").visible)
            save(popover, "ZarnCreditsWalletPopover-editorOpen-" + language + ".png")
        }
        const popover = createTemporaryObject(popoverComponent, testCase, { account: account, language: "en" })
        const editor = find(popover, "editorBlock")
        mouseClick(find(editor, "editorHeader"))
        editor.uiState.dailyLimitText = "abc"
        mouseClick(find(editor, "saveCapsButton"))
        compare(find(editor, "editorMessage").text, "Enter valid non-negative numbers (or leave blank for unlimited).")
        const before = testSupport.gatewayBodies("PUT /v1/app-budgets").length
        editor.uiState.dailyLimitText = "1 000,5"
        editor.uiState.monthlyLimitText = ""
        mouseClick(find(editor, "saveCapsButton"))
        tryCompare(find(editor, "editorMessage"), "text", "App limits updated.", 30000)
        const bodies = testSupport.gatewayBodies("PUT /v1/app-budgets")
        compare(bodies.length, before + 1)
        const sent = JSON.parse(bodies[bodies.length - 1])
        compare(sent.daily_limit_credits, 1000.5)
        compare(sent.monthly_limit_credits, null)
        // Reopening refills from the store and drops the notice.
        mouseClick(find(editor, "editorHeader"))
        mouseClick(find(editor, "editorHeader"))
        compare(find(editor, "dailyField").text, "50")
        compare(find(editor, "editorMessage").visible, false)
    }

    function test_summaryBlockRowsAndTints() {
        const account = signedInAccount()
        const block = createTemporaryObject(summaryComponent, testCase, { account: account, language: "en" })
        compare(find(block, "badge").text, "Near Cap")
        compare(find(find(block, "spendRow-0"), "valueText").text, "45 / 50 cr (90%)")
        compare(find(find(block, "spendRow-1"), "valueText").text, "3 / 12.5 cr (24%)")
        const bar = find(find(block, "spendRow-0"), "bar")
        compare(bar.tint, ZarnGlassTokens.warning)
    }

    function test_creditsCardBrowserSignInAndGallery() {
        if (!testSupport.haveChromium())
            skip("chromium is not installed")
        testSupport.playPortal()
        testSupport.answerGateway("GET /v1/me", 200, profile(2500000, ',"current_app_budget":' + budgetJSON))
        testSupport.clearOpenedUrls()
        const account = createTemporaryObject(accountComponent, testCase)
        for (const language of ["en", "tr"]) {
            const card = createTemporaryObject(cardComponent, testCase, { account: account, language: language, y: 300 })
            verify(find(card, "signedOutContent").visible)
            verify(find(card, "notConnectedPill").visible)
            save(card, "ZarnCreditsAndBudgetCard-signedOut-" + language + ".png")
        }
        const card = createTemporaryObject(cardComponent, testCase, { account: account, language: "en" })
        mouseClick(find(find(card, "authBlock"), "browserSignInButton"))
        tryVerify(() => testSupport.openedUrls.some(u => u.indexOf("/baglan") >= 0), 30000, "the connect page opened")
        verify(find(find(card, "authBlock"), "statusRow").visible)
        const connect = testSupport.openedUrls.find(u => u.indexOf("/baglan") >= 0)
        testSupport.openInChromium(connect)
        tryCompare(account, "isSignedIn", true, 120000)
        tryCompare(card, "connected", true, 30000)
        compare(find(card, "balanceText").text, "250 cr")
        compare(find(card, "dollarText").text, "\u2248 $2.50")
        tryVerify(() => testSupport.chromiumPage() !== "", 60000, "the browser finished")
        verify(testSupport.chromiumPage().indexOf("✓ Halvorn Account Connected") >= 0, testSupport.chromiumPage())
        verify(find(card, "summaryBlock").visible)
        save(card, "ZarnCreditsAndBudgetCard-signedIn-en.png")
        mouseClick(find(card, "editorToggle"))
        verify(find(card, "editorBlock").visible)
        waitForRendering(card)
        mouseClick(find(find(card, "editorBlock"), "editorHeader"))
        verify(find(find(card, "editorBlock"), "editorPanel").visible)
        save(card, "ZarnCreditsAndBudgetCard-editorOpen-en.png")
        // Hiding and showing again gives a fresh, closed editor.
        mouseClick(find(card, "editorToggle"))
        waitForRendering(card)
        mouseClick(find(card, "editorToggle"))
        verify(!find(find(card, "editorBlock"), "editorPanel").visible)
        const trCard = createTemporaryObject(cardComponent, testCase, { account: account, language: "tr", y: 300 })
        compare(find(trCard, "balanceText").text, "250 kr")
        compare(find(trCard, "topUpButton").text, "Kredi Yükle ↗")
        save(trCard, "ZarnCreditsAndBudgetCard-signedIn-tr.png")
        // Sign Out falls back to the signed-out content.
        mouseClick(find(card, "signOutButton"))
        tryCompare(account, "isSignedIn", false, 30000)
        verify(find(card, "signedOutContent").visible)
    }

    function test_liveBalanceFromTheAIClientReachesThePill() {
        const account = signedInAccount()
        const pill = createTemporaryObject(pillComponent, testCase, { account: account })
        compare(find(pill, "pillLabel").text, "250 cr")
        testSupport.answerGateway("POST /v1/ai/chat/completions", 200,
            '{"choices":[{"message":{"role":"assistant","content":"ok"}}],"halvorn_billing":{"available_micros":4200000}}')
        compare(testSupport.chatThroughAIClient(), "ok")
        tryCompare(find(pill, "pillLabel"), "text", "420 cr", 30000)
        compare(account.availableMicros, 4200000)
    }

    function test_budgetWarningsAreKeyedRows() {
        const warning = (kind, severity, message) =>
            '{"kind":"' + kind + '","severity":"' + severity + '","message":"' + message + '"}'
        testSupport.answerGateway("GET /v1/me", 200, profile(2500000, ',"budget_warnings":['
            + warning("daily", "warning", "Daily cap near") + ',' + warning("daily", "warning", "Daily cap near") + ','
            + warning("monthly", "CRITICAL", "Monthly cap reached") + ']'))
        const account = signedInAccount()
        const block = createTemporaryObject(summaryComponent, testCase, { account: account, language: "en" })
        // A warning repeated word for word shows once.
        compare(account.budgetWarnings.count, 2)
        compare(account.budgetWarnings.valueAt(1, "isCritical"), true)
        compare(find(block, "warning-0").message, "Daily cap near")
        verify(near(find(block, "warning-1").tint, ZarnGlassTokens.danger))
        // Rows that stay are not rebuilt when another one goes.
        const kept = find(block, "warning-1")
        answerProfileAndRefresh(account, profile(2500000, ',"budget_warnings":['
            + warning("monthly", "CRITICAL", "Monthly cap reached") + ']'))
        tryCompare(account.budgetWarnings, "count", 1, 30000)
        compare(find(block, "warning-0"), kept)
        testSupport.answerGateway("GET /v1/me", 200, profile(2500000, ',"current_app_budget":' + budgetJSON))
    }
}
