import QtQuick
import QtQuick.Layouts
import QtTest
import ZarnKitUI

TestCase {
    id: testCase
    name: "KitViews"
    width: 900
    height: 760
    when: windowShown
    visible: true  // a TestCase is hidden by default; these draw

    // A dark host behind the views, as in the program's windows, so the gallery is legible.
    Rectangle { anchors.fill: parent; color: "#0f2a2a" }

    Component { id: badgeComponent; ZarnVersionBadge {} }
    Component { id: feedbackComponent; ZarnFeedbackButton { appName: "ZarnTorrent"; shortVersion: "1.4.2" } }
    Component { id: brandComponent; ZarnBrandMark {} }
    Component {
        id: flowComponent
        ZarnFlowLayout {
            spacing: 10
            lineSpacing: 4
            Rectangle { implicitWidth: 50; implicitHeight: 20; color: "red" }
            Rectangle { implicitWidth: 60; implicitHeight: 30; color: "green" }
            Rectangle { implicitWidth: 40; implicitHeight: 10; color: "blue" }
        }
    }
    Component {
        id: wideHolder
        Item {
            width: 400; height: 200
            property alias button: inner
            ZarnFeedbackButton { id: inner; anchors.fill: parent; appName: "ZarnTorrent"; shortVersion: "1.4.2" }
        }
    }

    function cleanup() { testSupport.clearOpenedUrls() }

    function test_tokensAndHexColours() {
        verify(Qt.colorEqual(ZarnProductPalette.color(0xFF47E6C1, 1), ZarnProductPalette.accentColor("deepEmerald")))
        verify(Qt.colorEqual(ZarnProductPalette.color(0x0047E6C1, 1), ZarnProductPalette.color(0xAB47E6C1, 1)))
        fuzzyCompare(ZarnProductPalette.color(0x47E6C1, 0.25).a, 0.25, 0.005)
        verify(Qt.colorEqual(ZarnGlassTokens.accentCyan, ZarnProductPalette.accentColor("deepCyan")))
        fuzzyCompare(ZarnGlassTokens.surface1.a, 0.06, 0.005)
        fuzzyCompare(ZarnGlassTokens.textMuted.a, 0.70, 0.005)
        compare(ZarnProductPalette.allCases.length, 9)
        verify(!ZarnProductPalette.isPalette("deepemerald"))
    }

    function test_versionBadgeText_data() {
        return [{ tag: "short", v: "1.4.2", b: "87", showBuild: false, text: "v1.4.2" },
                { tag: "with build", v: "1.4.2", b: "87", showBuild: true, text: "v1.4.2 (87)" },
                { tag: "empty version", v: "", b: "87", showBuild: true, text: "v (87)" },
                { tag: "empty build", v: "2.0", b: "", showBuild: true, text: "v2.0 ()" },
                { tag: "lone v", v: "", b: "1", showBuild: false, text: "v" }]
    }
    function test_versionBadgeText(data) {
        const badge = createTemporaryObject(badgeComponent, testCase,
                                            { shortVersion: data.v, buildNumber: data.b, showBuild: data.showBuild })
        compare(badge.text, data.text)
    }

    function test_versionBadgeWidensWithItsText() {
        const brief = createTemporaryObject(badgeComponent, testCase, { shortVersion: "1.0" })
        const lengthy = createTemporaryObject(badgeComponent, testCase, { shortVersion: "1.0.0-beta.123456789" })
        verify(lengthy.implicitWidth > brief.implicitWidth + 50)
        waitForRendering(lengthy)
        grabImage(lengthy).save(testSupport.galleryDir + "/ZarnVersionBadge-long.png")
    }

    function test_feedbackOpensThePage_data() {
        return [{ tag: "english, default base", language: "en", baseURL: "", prefix: "https://halvorn.com/en/feedback?type=feature&source=desktop_app&os=Linux" },
                { tag: "turkish", language: "tr", baseURL: "", prefix: "https://halvorn.com/tr/geri-bildirim?type=feature" },
                { tag: "given base", language: "en", baseURL: "https://example.org//", prefix: "https://example.org/en/feedback?type=feature" }]
    }
    function test_feedbackOpensThePage(data) {
        const button = createTemporaryObject(feedbackComponent, testCase, { language: data.language, baseURL: data.baseURL })
        waitForRendering(button)
        mouseClick(button, 1, button.height / 2)  // on the padding: the whole capsule answers
        compare(testSupport.openedUrls.length, 1)
        const url = testSupport.openedUrls[0]
        verify(url.startsWith(data.prefix), url)
        verify(url.endsWith("&app=zarntorrent&version=1.4.2"), url)
    }

    function test_feedbackRefusesPlainHttpOffLoopback() {
        const button = createTemporaryObject(feedbackComponent, testCase, { baseURL: "http://example.org" })
        button.activate()
        compare(testSupport.openedUrls.length, 0)
    }

    function test_feedbackTextsAndCompactSize() {
        const holder = createTemporaryObject(wideHolder, testCase)
        const button = holder.button
        compare(button.tooltipText, "Listening to you — Report a bug or share an idea")
        button.language = "tr"
        compare(button.tooltipText, "Sizi dinliyoruz — Hata bildir veya fikir paylaş")
        compare(button.title, "Geri Bildirim & Fikir Gönder")
        const compact = button.presentation
        compare(compact.width, compact.implicitWidth)
        compare(compact.height, compact.implicitHeight)
        verify(compact.width < 40)
        waitForRendering(holder)
        grabImage(compact).save(testSupport.galleryDir + "/ZarnFeedbackButton-compactIcon.png")
        button.style = "labeledPill"
        verify(button.presentation.visible)
        verify(!compact.visible)
        waitForRendering(holder)
        grabImage(holder).save(testSupport.galleryDir + "/ZarnFeedbackButton-labeledPill.png")
    }

    function test_brandMarkOfThisProgramIsTheSuiteMark() {
        const mark = createTemporaryObject(brandComponent, testCase, { size: 64, style: "currentApp" })
        compare(mark.emblemApp, "")  // the test program names no suite app
        waitForRendering(mark)
        const image = grabImage(mark)
        image.save(testSupport.galleryDir + "/ZarnBrandMark-brimlySuite.png")
        compare(image.width, 64)
        // A point inside the left piece is drawn; a corner outside every piece is not.
        verify(image.red(10, 30) > 150, "mark drawn")
        const appMark = createTemporaryObject(brandComponent, testCase, { style: "app", app: ZarnKit.resolveAppIdentity("Zarn Torrent") })
        compare(appMark.emblemApp, "zarntorrent")
    }

    function test_flowLayoutPlacesAndWraps() {
        const flow = createTemporaryObject(flowComponent, testCase)
        tryCompare(flow, "implicitWidth", 170)
        tryCompare(flow, "implicitHeight", 30)
        flow.width = 120
        tryCompare(flow, "implicitHeight", 44)
        const kids = flow.children
        compare(kids[1].x, 60)
        compare(kids[2].x, 0)
        compare(kids[2].y, 34)
        compare(flow.sizeThatFits(0).height, 20 + 30 + 10 + 8)
        kids[0].visible = false
        tryCompare(kids[1], "x", 0)
    }
}
