import QtQuick
import QtTest
import ZarnKitUI

TestCase {
    id: testCase
    name: "VersionAndLogs"
    width: 900
    height: 760
    when: windowShown
    visible: true  // a TestCase is hidden by default; these draw

    // A dark host behind the views, as in the program's windows, so the gallery is legible.
    Rectangle { anchors.fill: parent; color: "#0f2a2a" }

    Component { id: loggerComponent; ZarnAppLogger { appName: "ZarnTorrent" } }
    Component {
        id: viewComponent
        ZarnVersionAndLogsView { appName: "ZarnTorrent"; shortVersion: "1.4.2"; buildNumber: "87"; width: 880; height: 740 }
    }
    Component {
        id: badgeButtonComponent
        ZarnVersionBadgeButton { appName: "ZarnTorrent"; shortVersion: "1.4.2"; buildNumber: "87" }
    }
    SignalSpy { id: closes; signalName: "close" }

    function freshLogger() {
        return createTemporaryObject(loggerComponent, testCase, { directory: testSupport.makeTempDir() })
    }
    function find(root, name) {
        const item = findChild(root, name)
        verify(item, name)
        return item
    }

    function test_pageAndSheetModes() {
        testSupport.turnOnAccessibility()
        const page = createTemporaryObject(viewComponent, testCase, { logger: freshLogger() })
        verify(!find(page, "header").visible)
        waitForRendering(page)
        grabImage(page).save(testSupport.galleryDir + "/ZarnVersionAndLogsView-page.png")
        const sheet = createTemporaryObject(viewComponent, testCase, { logger: freshLogger(), sheet: true, language: "tr" })
        verify(find(sheet, "header").visible)
        compare(find(sheet, "brandMark").style, "app")
        waitForRendering(sheet)
        grabImage(sheet).save(testSupport.galleryDir + "/ZarnVersionAndLogsView-sheet.png")
        closes.target = sheet
        sheet.forceActiveFocus()
        keyClick(Qt.Key_Escape)
        compare(closes.count, 1)
        mouseClick(find(sheet, "closeButton"))
        compare(closes.count, 2)
        compare(testSupport.accessibleOf(find(sheet, "closeButton")).name, "Kapat")
        compare(testSupport.unnamedButtons(sheet), [])
    }

    function test_pageReloadsEachTimeItComesOnScreen() {
        const logger = freshLogger()
        const page = createTemporaryObject(viewComponent, testCase, { logger: logger })
        compare(page.uiState.entries.length, 0)
        page.visible = false
        logger.log("info", "queue", "while hidden")
        compare(page.uiState.entries.length, 0)
        page.visible = true
        compare(page.uiState.entries.length, 1)
    }

    function test_unknownAppNameDrawsTheCurrentAppStyle() {
        const sheet = createTemporaryObject(viewComponent, testCase, { appName: "Some Other Tool", logger: freshLogger(), sheet: true })
        compare(find(sheet, "brandMark").style, "currentApp")
    }

    function test_filtersCopyAndClearOnARealLog() {
        const logger = freshLogger()
        logger.log("debug", "lifecycle", "started")
        logger.log("info", "network", "listening")
        logger.log("warn", "swarm", "slow peer")
        logger.log("error", "queue", "<b>not bold</b>")
        const view = createTemporaryObject(viewComponent, testCase, { logger: logger })
        compare(view.uiState.entries.length, 4)
        compare(find(view, "logFileName").text, "zarntorrent.log")
        verify(!find(view, "noEntries").visible)
        mouseClick(find(view, "segment-error"))
        compare(view.uiState.selectedMinLevel, "error")
        compare(view.uiState.entries.length, 1)
        compare(view.uiState.entries[0].message, "<b>not bold</b>")
        mouseClick(find(view, "segment-warn"))
        compare(view.uiState.entries.length, 2)
        waitForRendering(view)
        grabImage(view).save(testSupport.galleryDir + "/ZarnVersionAndLogsView-warn.png")

        const copy = find(view, "copyButton")
        compare(copy.text, "Copy")
        mouseClick(copy)
        compare(copy.text, "Copied")
        const lines = testSupport.clipboardText().split("\n")
        compare(lines.length, 2)
        verify(lines[0].endsWith("] [swarm] slow peer"), lines[0])

        logger.log("error", "queue", "after the list")
        compare(view.uiState.entries.length, 2)  // nothing watches the file
        mouseClick(find(view, "refreshButton"))
        compare(view.uiState.entries.length, 3)

        mouseClick(find(view, "clearButton"))
        compare(view.uiState.entries.length, 0)
        verify(find(view, "noEntries").visible)
        compare(copy.text, "Copied")  // stays for the life of the view
    }

    function test_badgeButtonOpensAndClosesTheSheet() {
        const control = createTemporaryObject(badgeButtonComponent, testCase, { logger: freshLogger() })
        compare(control.tooltipText, "Version v1.4.2 (87) — Click to view Release History & Logs")
        control.language = "tr"
        compare(control.tooltipText, "Sürüm v1.4.2 (87) — Sürüm Geçmişi ve Logları görmek için tıklayın")
        verify(find(control, "feedbackButton").visible)
        const badge = find(control, "badgeButton")
        compare(badge.contentItem.text, "v1.4.2")
        waitForRendering(control)
        grabImage(control).save(testSupport.galleryDir + "/ZarnVersionBadgeButton-rest.png")
        mouseClick(badge)
        verify(control.sheetState.isPresented)
        tryVerify(() => control.sheet.opened)
        verify(control.sheet.width >= 720)
        verify(control.sheet.height >= 560)
        const loader = control.sheet.contentItem
        tryVerify(() => loader.item !== null)
        let view = loader.item
        view.uiState.selectedMinLevel = "error"
        view.uiState.copy()
        waitForRendering(view)
        grabImage(testCase).save(testSupport.galleryDir + "/ZarnVersionBadgeButton-sheet.png")
        view.close()
        verify(!control.sheetState.isPresented)
        tryVerify(() => !control.sheet.visible)
        // A new opening starts afresh.
        control.sheetState.isPresented = true
        tryVerify(() => loader.item !== null)
        view = loader.item
        compare(view.uiState.selectedMinLevel, "debug")
        verify(!view.uiState.copiedToast)
        control.sheetState.isPresented = false
    }

    function test_badgeButtonWithoutFeedbackOrLogger() {
        const control = createTemporaryObject(badgeButtonComponent, testCase, { showFeedbackButton: false })
        verify(!find(control, "feedbackButton").visible)
        const other = createTemporaryObject(badgeButtonComponent, testCase)
        compare(control.logger.currentLogFileName, "zarntorrent.log")
        control.logger.log("info", "queue", "shared line")
        const view = createTemporaryObject(viewComponent, testCase, { logger: other.logger })
        compare(view.uiState.entries.length, 1)  // the same shared logger of the name
    }
}
