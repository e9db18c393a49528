import QtQuick
import QtTest
import ZarnTorrent

// The RSS page on a fed view model: the add-rule form, the rule rows, a check with its
// matches, a rule switched while a check runs, and both languages.
Item {
    id: root
    width: 1000
    height: 2400

    // The window's dark ground, so the grabs show the page as the program does.
    Rectangle {
        anchors.fill: parent
        color: "#0e1a17"
    }

    Component {
        id: pageComponent
        RSSPage {
            viewModel: pagesFixture.viewModel
            width: root.width
            height: root.height
        }
    }

    TestCase {
        id: tc
        name: "RSSPage"
        when: windowShown
        property var page

        function init() {
            pagesFixture.setLanguage("en")
            pagesFixture.resetSettings()
            tc.page = createTemporaryObject(pageComponent, root)
            verify(tc.page)
            waitForRendering(tc.page)
        }
        function find(name, parentItem) {
            const item = findChild(parentItem ?? tc.page, name)
            verify(item, name)
            return item
        }
        function settings() { return JSON.parse(pagesFixture.settingsJSON()) }
        function type(name, text) {
            const field = find(name)
            field.forceActiveFocus()
            for (const ch of text) {
                if (ch === " ") keyClick(Qt.Key_Space)
                else keyClick(ch)
            }
        }
        function rows(repeaterName) {
            const repeater = find(repeaterName)
            const out = []
            for (let i = 0; i < repeater.count; ++i) out.push(repeater.itemAt(i))
            return out
        }
        function addRule(name, url, include, exclude) {
            if (name) type("feedNameField", name)
            type("feedURLField", url)
            if (include) type("includeField", include)
            if (exclude) type("excludeField", exclude)
            mouseClick(find("addRuleButton"))
            pagesFixture.settle()
        }

        function test_blank_url_disables_add() {
            const add = find("addRuleButton")
            verify(!add.enabled)
            type("feedURLField", "   ")
            verify(!add.enabled)
            type("feedURLField", "h")
            verify(add.enabled)
        }

        function test_add_rule_named_after_its_url_and_form_reset() {
            find("categoryChoice").activated(4)
            mouseClick(find("autoDownloadBox"))
            const saves = pagesFixture.saveCount()
            addRule("", " http://127.0.0.1:8080/feed.xml ", "arm64|1080p", "beta|rc")
            compare(pagesFixture.saveCount(), saves + 1)
            compare(pagesFixture.lastSaveKeys(), ["rssRules"])
            compare(pagesFixture.viewModel.toastMessage, "RSS feed rule saved")
            const rules = settings().rssRules
            compare(rules.length, 1)
            compare(rules[0].name, "http://127.0.0.1:8080/feed.xml")
            compare(rules[0].feedURL, "http://127.0.0.1:8080/feed.xml")
            compare(rules[0].includePattern, "arm64|1080p")
            compare(rules[0].category, "linuxISO")
            compare(rules[0].autoDownload, false)
            compare(rules[0].id.length, 36)
            compare(rules[0].id, rules[0].id.toUpperCase())
            // The texts are empty; the category and the switch are kept for the next rule.
            for (const name of ["feedNameField", "feedURLField", "includeField", "excludeField"]) compare(find(name).text, "", name)
            compare(find("categoryChoice").currentIndex, 4)
            compare(find("autoDownloadBox").checked, false)

            const row = rows("ruleRepeater")[0]
            compare(find("ruleName", row).text, "http://127.0.0.1:8080/feed.xml")
            compare(find("ruleInclude", row).text, "+ /arm64|1080p/")
            compare(find("ruleExclude", row).text, "- /beta|rc/")
            verify(!find("ruleOutcome", row).visible)
            verify(find("ruleEnabled", row).checked)
            compare(find("configuredFeedsTitle").text, "CONFIGURED FEEDS (1)")
            verify(!find("noRulesText").visible)
        }

        function test_named_rule_keeps_its_spaces_and_duplicates_are_separate() {
            addRule(" Distros ", "http://a/rss")
            addRule("", "http://a/rss")
            const rules = settings().rssRules
            compare(rules.length, 2)
            compare(rules[0].name, " Distros ")
            verify(rules[0].id !== rules[1].id)
            mouseClick(find("ruleDelete", rows("ruleRepeater")[0]))
            pagesFixture.settle()
            compare(settings().rssRules.length, 1)
            compare(settings().rssRules[0].id, rules[1].id)
            mouseClick(find("ruleDelete", rows("ruleRepeater")[0]))
            pagesFixture.settle()
            compare(find("configuredFeedsTitle").text, "CONFIGURED FEEDS (0)")
            verify(find("noRulesText").visible)
        }

        function test_check_shows_25_of_30_and_the_count() {
            addRule("Distros", "http://127.0.0.1:8080/feed.xml")
            pagesFixture.prepareCheck(30, true)
            const button = find("checkAllButton")
            mouseClick(button)
            verify(!button.enabled)
            compare(button.text, "Scanning…")
            verify(find("busySpinner", button).visible)
            verify(find("rssCheckBanner").visible)
            pagesFixture.releaseCheck()
            tryVerify(() => button.enabled, 20000)
            compare(button.text, "Check All Feeds Now")
            verify(!find("busySpinner", button).visible)
            const items = rows("itemRepeater")
            compare(items.length, 25)
            compare(find("itemTitle", items[0]).text, "<b>Item</b> 0")
            compare(find("itemSource", items[0]).text, "Distros · Magnet")
            compare(find("itemSource", items[1]).text, "Distros · .torrent")
            compare(find("ruleOutcome", rows("ruleRepeater")[0]).text, "30 matches")
        }

        function test_all_rules_off_only_warns() {
            addRule("Distros", "http://127.0.0.1:8080/feed.xml")
            mouseClick(find("ruleEnabled", rows("ruleRepeater")[0]))
            pagesFixture.settle()
            compare(settings().rssRules[0].isEnabled, false)
            const before = rows("itemRepeater").length
            mouseClick(find("checkAllButton"))
            pagesFixture.settle()
            verify(find("checkAllButton").enabled)
            verify(find("rssCheckBanner").visible)
            compare(tc.page.presenter.rss.checkFeedback.headline,
                    "All 1 RSS rules are turned off — enable at least one to scan")
            compare(rows("itemRepeater").length, before)
            tc.page.presenter.dismissFeedback()
            verify(!find("rssCheckBanner").visible)
        }

        function test_switch_flipped_during_a_check_stays_flipped() {
            addRule("One", "http://127.0.0.1:8080/one.xml")
            addRule("Two", "http://127.0.0.1:8080/two.xml")
            // The engine's copy read back after the check still has both rules on.
            pagesFixture.prepareCheck(2, true)
            mouseClick(find("checkAllButton"))
            const second = rows("ruleRepeater")[1]
            mouseClick(find("ruleEnabled", second))
            pagesFixture.settle()
            pagesFixture.releaseCheck()
            tryVerify(() => find("checkAllButton").enabled, 20000)
            pagesFixture.settle()
            compare(settings().rssRules[1].isEnabled, false)
            verify(!find("ruleEnabled", rows("ruleRepeater")[1]).checked)
        }

        function test_leaving_the_page_drops_typing() {
            type("feedNameField", "half")
            type("feedURLField", "http://x")
            find("categoryChoice").activated(2)
            tc.page.visible = false
            tc.page.visible = true
            compare(find("feedNameField").text, "")
            compare(find("feedURLField").text, "")
            compare(find("categoryChoice").currentIndex, 0)
            verify(find("autoDownloadBox").checked)
        }

        function test_turkish() {
            pagesFixture.setLanguage("tr")
            compare(find("checkAllButton").text, "Akışları Şimdi Tara")
            compare(find("addRuleButton").text, "Kural Ekle")
            compare(find("configuredFeedsTitle").text, "KAYITLI AKIŞLAR (0)")
            compare(find("feedNameField").placeholderText, "Akış Adı (örn. Linux Sürümleri)")
            compare(find("categoryChoice").displayText, "Genel")
            addRule("Dagitimlar", "http://127.0.0.1:8080/feed.xml", "arm64")
            pagesFixture.prepareCheck(1, false)
            mouseClick(find("checkAllButton"))
            tryVerify(() => find("checkAllButton").enabled, 20000)
            compare(find("ruleOutcome", rows("ruleRepeater")[0]).text, "1 eşleşme")
            compare(find("ruleInclude", rows("ruleRepeater")[0]).text, "+ /arm64/")
            compare(find("itemDownload", rows("itemRepeater")[0]).text, "İndir")
            compare(find("itemSource", rows("itemRepeater")[0]).text, "Distros · Magnet")
            waitForRendering(tc.page)
            grabImage(root).save(pagesFixture.galleryDir + "/rss-tr.png")
            pagesFixture.setLanguage("en")
            waitForRendering(tc.page)
            grabImage(root).save(pagesFixture.galleryDir + "/rss-en.png")
        }
    }
}
