import QtQuick
import QtTest
import ZarnKitUI
import ZarnTorrent
import ZarnTorrentSheetTest

// The add-torrent and create-torrent sheets over a view model with a fed engine: what
// each state shows and enables, in both languages, with gallery screenshots.
TestCase {
    id: testCase
    name: "Sheets"
    width: 700
    height: 820
    when: windowShown
    visible: true

    readonly property TorrentViewModel vm: SheetTestSupport.viewModel

    Component {
        id: addScene
        AddTorrentSheetView { width: 620; viewModel: testCase.vm }
    }
    Component {
        id: createScene
        CreateTorrentSheetView { width: 580; viewModel: testCase.vm }
    }

    function init() { vm.language = "en" }
    function cleanup() { vm.language = "en" }

    function shot(item, name) {
        tryVerify(() => item.height > 0)
        waitForRendering(item)
        const image = grabImage(item)
        image.save(SheetTestSupport.galleryDir + "/" + name + ".png")
    }

    function test_addEmpty() {
        const sheet = createTemporaryObject(addScene, testCase)
        verify(sheet)
        const add = findChild(sheet, "addButton")
        verify(!add.enabled)
        verify(!findChild(sheet, "summaryRow").visible)
        verify(!findChild(sheet, "filesCard").visible)
        // The free space of the default folder shows even before anything is parsed.
        const banner = findChild(sheet, "bannerText")
        tryVerify(() => banner.text.startsWith("Available on disk: "), 10000, banner.text)
        vm.language = "tr"
        compare(add.text, "Torrent Ekle")
        verify(banner.text.startsWith("Diskte boş alan: "), banner.text)
        shot(sheet, "add-empty-tr")
    }

    // The sheet's open panel is the program's one: it starts where every panel starts.
    function test_addOpenPanelStartsInTheDownloadFolder() {
        const sheet = createTemporaryObject(addScene, testCase)
        const picker = findChild(sheet, "torrentPicker")
        verify(picker)
        mouseClick(findChild(sheet, "openTorrentButton"))
        tryVerify(() => picker.visible, 10000, "the open panel opened")
        compare(picker.currentFolder, SheetTestSupport.downloadsFolder)
        compare(picker.title, "Select .torrent File")
        picker.reject()
    }

    function test_addMagnet_data() {
        const hash = "0123456789abcdef0123456789abcdef01234567"
        return [
            { tag: "named", text: "magnet:?xt=urn:btih:" + hash + "&dn=Name%20%3Cb%3Ebold%3C%2Fb%3E&tr=udp%3A%2F%2Fa%3A1&tr=udp%3A%2F%2Fb%3A2",
              name: "Name <b>bold</b>", en: "2 trackers", tr: "2 izleyici" },
            { tag: "bare", text: "  magnet:?xt=urn:btih:" + hash + "\n", name: hash, en: "0 trackers", tr: "0 izleyici" },
            { tag: "one tracker", text: "magnet:?xt=urn:btih:" + hash + "&tr=udp%3A%2F%2Fa%3A1", name: hash,
              en: "1 tracker", tr: "1 izleyici" },
        ]
    }

    function test_addMagnet(data) {
        const sheet = createTemporaryObject(addScene, testCase)
        const field = findChild(sheet, "magnetField")
        field.forceActiveFocus()
        field.text = data.text
        field.textEdited()
        tryVerify(() => findChild(sheet, "summaryRow").visible)
        verify(findChild(sheet, "addButton").enabled)
        const name = findChild(sheet, "summaryName")
        compare(name.text, data.name)
        compare(name.textFormat, Text.PlainText)  // outside text is never markup
        compare(findChild(sheet, "summaryDetail").text, data.en)
        vm.language = "tr"
        compare(findChild(sheet, "summaryDetail").text, data.tr)
        shot(sheet, "add-magnet-" + data.tag)
    }

    function test_addInvalidMagnet() {
        const sheet = createTemporaryObject(addScene, testCase)
        const field = findChild(sheet, "magnetField")
        field.text = "http://not-a-magnet"
        field.textEdited()
        const error = findChild(sheet, "parseError")
        tryVerify(() => error.visible)
        verify(error.text.startsWith("Invalid magnet URI: "), error.text)
        verify(!findChild(sheet, "addButton").enabled)
        shot(sheet, "add-error")
    }

    function test_addTorrentFileAndChoices() {
        const url = SheetTestSupport.makeTorrent("Album", [1000, 2500, 40000])
        const sheet = createTemporaryObject(addScene, testCase, { initialFileURL: url, initialMagnet: "magnet:?ignored" })
        tryVerify(() => sheet.form.hasMetainfo, 10000)
        compare(findChild(sheet, "magnetField").text, "")
        verify(findChild(sheet, "filesCard").visible)
        compare(findChild(sheet, "summaryName").text, "Album")
        const list = findChild(sheet, "fileList")
        compare(list.count, 3)
        const banner = findChild(sheet, "bannerText")
        tryVerify(() => banner.text.startsWith("Selected: 43.5 KB · Available on disk: "), 10000, banner.text)
        shot(sheet, "add-torrent-all")
        mouseClick(findChild(sheet, "noneButton"))
        compare(sheet.form.selectedSize, "0 B")
        tryVerify(() => banner.text.startsWith("Available on disk: "), 10000, banner.text)
        verify(findChild(sheet, "addButton").enabled)
        vm.language = "tr"
        compare(findChild(sheet, "summaryDetail").text, "43.5 KB · 3 parça")
        shot(sheet, "add-torrent-none-tr")
    }

    function test_addDeviceIsRefused() {
        const sheet = createTemporaryObject(addScene, testCase, { initialFileURL: "file:///dev/zero" })
        const error = findChild(sheet, "parseError")
        tryVerify(() => error.visible, 10000)
        verify(error.text.indexOf("not a regular file") >= 0, error.text)
    }

    function test_createStates() {
        const sheet = createTemporaryObject(createScene, testCase)
        const create = findChild(sheet, "createButton")
        verify(!create.enabled)
        const source = findChild(sheet, "sourcePath")
        compare(source.text, "Select a file or folder to share…")
        compare(source.color.toString(), ZarnGlassTokens.textMuted.toString())
        compare(findChild(sheet, "pieceSizePicker").count, 8)
        verify(!findChild(sheet, "progressBlock").visible)
        shot(sheet, "create-empty")
        const file = SheetTestSupport.makeFile("clip.mkv", 5000)
        sheet.form.chooseSource(file)
        verify(create.enabled)
        compare(source.color.toString(), ZarnGlassTokens.textPrimary.toString())
        compare(sheet.form.suggestedFileName, "clip.mkv.torrent")
        vm.language = "tr"
        compare(create.text, "Oluştur ve .torrent Kaydet…")
        compare(source.text, sheet.form.sourcePath)
        shot(sheet, "create-ready-tr")
    }

    function test_createFailureShowsTheErrorLine() {
        const sheet = createTemporaryObject(createScene, testCase)
        const empty = SheetTestSupport.makeFile("empty.bin", 0)
        sheet.form.chooseSource(empty)
        sheet.form.createAndSave(SheetTestSupport.folder + "/empty.torrent")
        const error = findChild(sheet, "errorLine")
        tryVerify(() => error.visible, 10000)
        compare(error.text, "Failed to create .torrent file: Cannot create a torrent for empty (0-byte) content")
        verify(findChild(sheet, "createButton").enabled)
        shot(sheet, "create-failed")
    }
}
