import QtQuick
import QtTest
import ZarnKitUI
import ZarnTorrent
import ZarnTorrent.Common
import ZarnTorrentSheetTest

// The add-search-provider sheet: rows by kind, the enable rules, the live test's
// spinner and result row, closing, in both languages, with gallery screenshots.
TestCase {
    id: testCase
    name: "AddSearchProviderSheet"
    width: 700
    height: 720
    when: windowShown
    visible: true

    readonly property TorrentViewModel vm: SheetTestSupport.viewModel

    Component {
        id: scene
        AddSearchProviderSheetView { width: 600; viewModel: testCase.vm }
    }
    Component {
        id: hostScene
        AddSearchProviderSheet { viewModel: testCase.vm }
    }

    function init() { vm.language = "en" }
    function cleanup() {
        vm.language = "en"
        vm.sheet(TorrentViewModel.AddSearchProviderSheet).presented = false
        SheetTestSupport.answerProviderTests(false, "cleanup")
    }

    function shot(item, name) {
        waitForRendering(item)
        grabImage(item).save(SheetTestSupport.galleryDir + "/" + name + ".png")
    }

    function type(sheet, name, text) {
        const field = findChild(sheet, name)
        field.text = text
        field.textEdited()
    }

    function test_enableRules_data() {
        return [
            { tag: "empty", name: "", template: "", test: false, add: false },
            { tag: "spaces", name: "A", template: "   \n", test: false, add: false },
            { tag: "template alone", name: "", template: "https://x.test/?q={query}", test: true, add: false },
            { tag: "name alone", name: "Mine", template: "", test: false, add: false },
            { tag: "both", name: " Mine ", template: "ftp://anything", test: true, add: true },
        ]
    }

    function test_enableRules(data) {
        const sheet = createTemporaryObject(scene, testCase)
        type(sheet, "nameField", data.name)
        type(sheet, "templateField", data.template)
        compare(findChild(sheet, "testButton").enabled, data.test)
        compare(findChild(sheet, "addButton").enabled, data.add)
    }

    function test_rowsByKind_data() {
        return [
            { tag: "torznab", kind: 0, key: true, mapping: false, placeholder: "http://localhost:9696/1/api" },
            { tag: "json", kind: 1, key: true, mapping: true, placeholder: "https://api.example.com/search?q={query}" },
            { tag: "rss", kind: 2, key: false, mapping: false, placeholder: "https://example.com/rss?q={query}" },
            { tag: "html", kind: 3, key: false, mapping: false, placeholder: "https://example.com/search?q={query}" },
        ]
    }

    function test_rowsByKind(data) {
        const sheet = createTemporaryObject(scene, testCase)
        type(sheet, "apiKeyField", "secret-typed")
        sheet.form.kind = data.kind
        compare(findChild(sheet, "apiKeyRow").visible, data.key)
        compare(findChild(sheet, "mappingCard").visible, data.mapping)
        compare(findChild(findChild(sheet, "templateField"), "placeholder").text, data.placeholder)
        compare(sheet.form.apiKey, "secret-typed")
        if (data.mapping) {
            compare(findChild(sheet, "itemsPathField").text, "")
            compare(findChild(findChild(sheet, "itemsPathField"), "placeholder").text, "data.results (or blank)")
            compare(findChild(sheet, "titleKeyField").text, "name")
            compare(findChild(sheet, "downloadURLKeyField").text, "magnet")
            compare(findChild(sheet, "infoHashKeyField").text, "info_hash")
            compare(findChild(sheet, "leechersKeyField").text, "leechers")
        }
        shot(sheet, "provider-" + data.tag)
    }

    // Assistive technology reads the key field as a password field named by its row's label,
    // in the sheet's language, and reads what is typed masked.
    function test_apiKeyFieldReadsAsANamedPasswordField_data() {
        return [
            { tag: "en", language: "en", name: "API Key (Keyring):", description: "Optional — stored in system keyring" },
            { tag: "tr", language: "tr", name: "API Anahtarı:", description: "Opsiyonel — sistem anahtarlığında saklanır" },
        ]
    }
    function test_apiKeyFieldReadsAsANamedPasswordField(data) {
        SheetTestSupport.turnOnAccessibility()
        vm.language = data.language
        const sheet = createTemporaryObject(scene, testCase)
        const field = findChild(sheet, "apiKeyField")
        verify(field.visible)
        compare(findChild(field, "placeholder").text, data.description)
        const read = SheetTestSupport.accessibleOf(field)
        compare(read.name, data.name)
        compare(read.description, data.description)
        verify(read.editableText)
        verify(read.passwordEdit)
        mouseClick(field)
        for (const key of [Qt.Key_K, Qt.Key_E, Qt.Key_Y])
            keyClick(key)
        compare(sheet.form.apiKey, "key")
        compare(SheetTestSupport.accessibleOf(field).text, "\u2022\u2022\u2022")
    }

    function test_liveTest() {
        const sheet = createTemporaryObject(scene, testCase)
        type(sheet, "templateField", "https://x.test/?q={query}")
        const button = findChild(sheet, "testButton")
        const row = findChild(sheet, "testResultRow")
        verify(!row.visible)
        mouseClick(button)
        compare(SheetTestSupport.pendingProviderTests(), 1)
        verify(!button.enabled)
        verify(findChild(sheet, "testSpinner").visible)
        // Add and Cancel stay usable while it runs.
        type(sheet, "nameField", "Mine")
        verify(findChild(sheet, "addButton").enabled)
        SheetTestSupport.answerProviderTests(true, ": 0 result(s) for 'ubuntu' (12 ms)")
        verify(row.visible)
        compare(findChild(sheet, "testSummary").text, ": 0 result(s) for 'ubuntu' (12 ms)")
        compare(findChild(sheet, "testResultIcon").name, "checkmark.circle.fill")
        verify(button.enabled)
        shot(sheet, "provider-test-ok")
        // A new test hides the old result at once.
        mouseClick(button)
        verify(!row.visible)
        SheetTestSupport.answerProviderTests(false, "HTTP <b>404</b>")
        compare(findChild(sheet, "testResultIcon").name, "exclamationmark.triangle.fill")
        compare(findChild(sheet, "testSummary").textFormat, Text.PlainText)
        vm.language = "tr"
        compare(findChild(sheet, "addButton").text, "Motoru Ekle")
        compare(findChild(sheet, "cancelButton").text, "İptal")
        shot(sheet, "provider-test-failed-tr")
    }

    function test_closingAndReopening() {
        const host = createTemporaryObject(hostScene, testCase)
        vm.sheet(TorrentViewModel.AddSearchProviderSheet).presented = true
        tryVerify(() => host.visible)
        const loader = findChild(host.contentItem, "sheetLoader")
        tryVerify(() => loader.item !== null)
        type(loader.item, "templateField", "https://x.test/?q={query}")
        mouseClick(findChild(loader.item, "testButton"))
        mouseClick(findChild(loader.item, "cancelButton"))
        verify(!vm.sheet(TorrentViewModel.AddSearchProviderSheet).presented)
        tryVerify(() => !host.visible)
        // The test answering into the closed sheet changes nothing.
        SheetTestSupport.answerProviderTests(true, "late")
        vm.sheet(TorrentViewModel.AddSearchProviderSheet).presented = true
        tryVerify(() => loader.item !== null)
        compare(findChild(loader.item, "templateField").text, "")
        verify(!findChild(loader.item, "testResultRow").visible)
        type(loader.item, "nameField", "Mine")
        type(loader.item, "templateField", "https://x.test/?q={query}")
        mouseClick(findChild(loader.item, "addButton"))
        verify(!vm.sheet(TorrentViewModel.AddSearchProviderSheet).presented)
    }
}
