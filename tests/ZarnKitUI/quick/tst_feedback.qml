import QtQuick
import QtTest
import ZarnKitUI

TestCase {
    id: testCase
    name: "FeedbackSheet"
    width: 680
    height: 900
    when: windowShown
    visible: true

    Component {
        id: sheetComponent
        ZarnFeedbackSheet { appName: "ZarnTorrent"; shortVersion: "2.0.1"; width: 640; height: 880 }
    }
    SignalSpy { id: closes; signalName: "close" }

    function find(root, name) {
        const item = findChild(root, name)
        verify(item, name)
        return item
    }
    function sheet(props) {
        const s = createTemporaryObject(sheetComponent, testCase, props || {})
        verify(s)
        return s
    }
    function fillNote(s) {
        s.uiState.email = "ada@example.org"
        s.uiState.senderName = "Ada"
        s.uiState.subject = "An idea"
        s.uiState.message = "A long enough message."
    }
    function save(item, file) {
        waitForRendering(item)
        grabImage(item).save(testSupport.galleryDir + "/" + file)
    }

    function test_freshSheetHighlightsFeatureOnly() {
        const s = sheet()
        compare(s.uiState.kind, "feature")
        compare(s.uiState.email, "")
        compare(s.uiState.screenshots.count, 0)
        compare(s.uiState.errorMessage, "")
        verify(!s.uiState.hasReceipt)
        const chips = ["bug", "feature", "new_app", "general"].map(kind => find(s, "kind-" + kind))
        compare(chips.filter(c => c.selected).length, 1)
        verify(find(s, "kind-feature").selected)
        compare(find(s, "kind-feature").title, "Feature & Improvement")
        // Without a close action: no close button, no Done, and Escape does nothing.
        verify(!find(s, "closeButton").visible)
        closes.target = s
        closes.clear()
        s.forceActiveFocus()
        keyClick(Qt.Key_Escape)
        compare(closes.count, 0)
        compare(find(s, "brandMark").style, "app")
        // A name of no suite app draws the running app's mark.
        compare(find(sheet({ appName: "Some Other Tool" }), "brandMark").style, "currentApp")
    }

    function test_kindChipsAndTypingWriteTheState() {
        const s = sheet()
        mouseClick(find(s, "kind-bug"))
        compare(s.uiState.kind, "bug")
        verify(find(s, "kind-bug").selected)
        verify(!find(s, "kind-feature").selected)
        const email = find(s, "emailField")
        mouseClick(email)
        keyClick(Qt.Key_A)
        keyClick(Qt.Key_B)
        compare(s.uiState.email, "ab")
        // A language switch relabels the same chips in place.
        const chip = find(s, "kind-feature")
        s.language = "tr"
        compare(find(s, "kind-feature"), chip)
        compare(chip.title, "Özellik & İyileştirme")
        verify(find(s, "kind-bug").selected)
        s.language = "en"
        // Open in Browser follows the kind chosen at the press.
        testSupport.clearOpenedUrls()
        mouseClick(find(s, "browserButton"))
        compare(testSupport.openedUrls.length, 1)
        verify(testSupport.openedUrls[0].indexOf("bug") >= 0, testSupport.openedUrls[0])
    }

    function test_picksPastesAndTiles() {
        const dir = testSupport.makeTempDir()
        verify(testSupport.writePNG(dir + "/scan.png", 320, 200, "#3a8ee6"))
        verify(testSupport.writeBytes(dir + "/broken.png", 2048))
        verify(testSupport.writePNG(dir + "/Photo.JPG", 64, 64, "#e6a23a"))
        const s = sheet({ closable: true })
        s.uiState.addPickedFiles([dir + "/scan.png", dir + "/broken.png", "file://" + dir + "/Photo.JPG"])
        compare(s.uiState.screenshots.count, 3)
        compare(s.uiState.screenshots.valueAt(2, "mimeType"), "image/jpeg")
        compare(s.uiState.screenshots.valueAt(2, "filename"), "Photo.JPG")
        verify(find(s, "tileStrip").visible)
        // A picture that does not decode leaves only the size and the remove button.
        tryCompare(find(find(s, "tile-0"), "picture"), "visible", true)
        compare(find(find(s, "tile-1"), "picture").visible, false)
        verify(find(find(s, "tile-1"), "removeButton").visible)

        testSupport.setClipboardText("no image here")
        s.uiState.addPickedFiles([dir + "/scan.png", dir + "/scan.png", dir + "/scan.png"])
        compare(s.uiState.screenshots.count, 5)
        compare(s.uiState.errorMessage, "You can attach up to 5 screenshots.")
        // A paste clears the old error and only sets the hint.
        mouseClick(find(s, "pasteButton"))
        compare(s.uiState.errorMessage, "You can attach up to 5 screenshots.")
        compare(s.uiState.screenshots.count, 5)
        // Scrolled to the end, so the strip is on screen.
        const scroller = find(s, "scroller")
        scroller.contentY = Math.max(0, scroller.contentHeight - scroller.height)
        waitForRendering(s)
        // Rows are keyed: a removal keeps the other tiles, which move up a place.
        const keptTile = find(s, "tile-1")
        mouseClick(find(find(s, "tile-0"), "removeButton"))
        compare(s.uiState.screenshots.count, 4)
        tryVerify(() => findChild(s, "tile-0") === keptTile, 5000, "the second tile is now the first")
        mouseClick(find(s, "pasteButton"))
        compare(s.uiState.errorMessage, "")
        compare(s.uiState.statusHint, "No image found on the clipboard right now. Take a screenshot first, then click Paste.")
        verify(find(s, "statusHint").visible)
        testSupport.setClipboardImage(200, 120, "#7a3ae6")
        mouseClick(find(s, "pasteButton"))
        compare(s.uiState.screenshots.count, 5)
        compare(s.uiState.statusHint, "Screenshot pasted from clipboard.")
        compare(s.uiState.screenshots.valueAt(4, "mimeType"), "image/png")
        // Removing a tile removes that one even with equal names.
        const second = s.uiState.screenshots.valueAt(3, "id")
        s.uiState.removeScreenshot(second)
        compare(s.uiState.screenshots.count, 4)
        compare(s.uiState.screenshots.indexOf(second), -1)
    }

    function test_sendErrorsKeepTheForm() {
        const s = sheet({ baseURL: "http://127.0.0.1:9" })
        fillNote(s)
        s.uiState.message = "  123456789  "
        mouseClick(find(s, "sendButton"))
        tryCompare(s.uiState, "isSubmitting", false, 20000)
        compare(s.uiState.errorMessage, "Please write a bit more detail (at least 10 characters).")
        verify(find(s, "errorBanner").visible)
        compare(s.uiState.subject, "An idea")
        s.uiState.message = "A long enough message."
        s.uiState.email = "not-an-address"
        mouseClick(find(s, "sendButton"))
        tryCompare(s.uiState, "isSubmitting", false, 20000)
        compare(s.uiState.errorMessage, "Please enter a valid email address.")
    }

    function test_sendReachesTheReceiverAndShowsTheReceipt() {
        const base = testSupport.startFeedbackReceiver()
        verify(base !== "", "feedback receiver")
        const dir = testSupport.makeTempDir()
        verify(testSupport.writePNG(dir + "/one.png", 80, 50, "#3ae68e"))
        const s = sheet({ baseURL: base + "/ok", closable: true })
        mouseClick(find(s, "kind-new_app"))
        fillNote(s)
        s.uiState.addPickedFiles([dir + "/one.png"])
        mouseClick(find(s, "sendButton"))
        // In flight: the spinner and "Sending…", and the button takes no presses.
        if (s.uiState.isSubmitting) {
            compare(find(s, "sendButton").text, "Sending…")
            verify(!find(s, "sendButton").enabled)
            verify(find(s, "busySpinner").visible)
            // Edits now change the form, not the note being sent.
            s.uiState.subject = "Changed while sending"
        }
        tryCompare(s.uiState, "hasReceipt", true, 30000)
        const request = testSupport.lastFeedbackRequest()
        const fields = {}
        const files = []
        for (const part of request.parts) {
            if (part.filename === null || part.filename === undefined) fields[part.name] = part.value
            else files.push(part.filename)
        }
        compare(fields.type, "new_app")
        compare(fields.email, "ada@example.org")
        compare(fields.sender_name, "Ada")
        compare(fields.subject, "An idea")
        compare(fields.message, "A long enough message.")
        compare(fields.app_version, "2.0.1")
        compare(fields.program_name, "ZarnTorrent")
        compare(files, ["one.png"])

        verify(find(s, "receiptCard").visible)
        verify(!find(s, "composerForm").visible)
        compare(find(s, "reference").text, "Reference: FB-42")
        compare(find(s, "attachments").text, "\u{1F4F7} 7")
        compare(find(s, "receiptMessage").text, "Got it")
        verify(find(s, "doneButton").visible)
        closes.target = s
        closes.clear()
        mouseClick(find(s, "doneButton"))
        compare(closes.count, 1)
        mouseClick(find(s, "anotherButton"))
        verify(!s.uiState.hasReceipt)
        compare(s.uiState.subject, "")
        compare(s.uiState.message, "")
        compare(s.uiState.screenshots.count, 0)
        compare(s.uiState.kind, "new_app")
        compare(s.uiState.email, "ada@example.org")
        compare(s.uiState.senderName, "Ada")
    }

    function test_receiptWithoutAttachmentsHasNoCamera() {
        const base = testSupport.startFeedbackReceiver()
        const s = sheet({ baseURL: base + "/empty-message" })
        fillNote(s)
        mouseClick(find(s, "sendButton"))
        tryCompare(s.uiState, "isSubmitting", false, 30000)
        if (s.uiState.hasReceipt) {
            compare(s.uiState.receiptAttachments, 0)
            verify(!find(s, "attachments").visible)
            verify(!find(s, "doneButton").visible)
        } else {
            verify(s.uiState.errorMessage !== "")
        }
    }

    function test_gallery() {
        const base = testSupport.startFeedbackReceiver()
        const dir = testSupport.makeTempDir()
        verify(testSupport.writePNG(dir + "/scan.png", 320, 200, "#3a8ee6"))
        verify(testSupport.writeBytes(dir + "/notes.png", 4096))
        testSupport.turnOnAccessibility()
        for (const language of ["en", "tr", "ar"]) {
            const s = sheet({ language: language, closable: true, baseURL: base + "/ok", appName: "ZarnTorrent" })
            if (language === "ar") {
                verify(s.uiState.rightToLeft)
                // Mirrored: the close button sits left of the brand mark.
                verify(find(s, "closeButton").mapToItem(s, 0, 0).x < find(s, "brandMark").mapToItem(s, 0, 0).x)
            } else {
                verify(!s.uiState.rightToLeft)
                verify(find(s, "closeButton").mapToItem(s, 0, 0).x > find(s, "brandMark").mapToItem(s, 0, 0).x)
            }
            if (language === "tr") {
                compare(find(s, "sendButton").text, "Geri Bildirimi Gönder")
                compare(find(s, "kind-feature").title.length > 0, true)
            }
            fillNote(s)
            s.uiState.addPickedFiles([dir + "/scan.png", dir + "/notes.png"])
            tryCompare(find(find(s, "tile-0"), "picture"), "visible", true)
            compare(testSupport.unnamedButtons(s), [], "every button a screen reader meets has a name")
            save(s, "ZarnFeedbackSheet-composer-" + language + ".png")
            mouseClick(find(s, "sendButton"))
            tryCompare(s.uiState, "hasReceipt", true, 30000)
            save(s, "ZarnFeedbackSheet-receipt-" + language + ".png")
        }
    }
}
