import QtQuick
import QtTest
import ZarnKitUI
import ZarnTorrent
import ZarnTorrent.Common
import ZarnTorrentSheetTest

// The install-plug-in sheet over a view model whose plug-in answers the suite gives:
// the tabs, the enable rules, spinners, the status line, the registry rows and the
// package another program opened, in both languages, with gallery screenshots.
TestCase {
    id: testCase
    name: "InstallPluginSheet"
    width: 700
    height: 620
    when: windowShown
    visible: true

    readonly property TorrentViewModel vm: SheetTestSupport.viewModel

    Component {
        id: scene
        InstallPluginSheetView { width: 620; height: 500; viewModel: testCase.vm }
    }
    Component {
        id: hostScene
        InstallPluginSheet { viewModel: testCase.vm }
    }

    function init() { vm.language = "en" }
    function cleanup() {
        vm.language = "en"
        vm.sheet(TorrentViewModel.InstallPluginSheet).presented = false
        vm.intake.cancelPendingPluginPackage()
        SheetTestSupport.failPendingInstalls("cleanup")
    }

    function shot(item, name) {
        waitForRendering(item)
        grabImage(item).save(SheetTestSupport.galleryDir + "/" + name + ".png")
    }

    function type(field, text) {
        field.text = text
        field.textEdited()
    }

    function entry(id, version, sha) {
        return { id: id, name: "Entry " + id, version: version, author: "Ayşe", category: "tracker",
                 kind: "trackerList", descriptionEN: "English <b>bold</b>", descriptionTR: "Türkçe",
                 downloadURL: "https://x.test/" + id + ".zarnplugin", sha256: sha }
    }

    function test_opensOnThePackageTab() {
        const sheet = createTemporaryObject(scene, testCase)
        verify(findChild(sheet, "directTab"))
        verify(!findChild(sheet, "registryTab"))
        verify(!findChild(sheet, "statusLine").visible)
        verify(!findChild(sheet, "pendingPackageCard").visible)
        const install = findChild(sheet, "installButton")
        verify(!install.enabled)
        type(findChild(sheet, "remoteURLField"), "   \n")
        verify(!install.enabled)
        type(findChild(sheet, "remoteURLField"), "  https://x.test/p.zarnplugin ")
        verify(install.enabled)
        // Five templates in order, two a row, the fifth alone.
        const labels = ["Python 3 Search Engine (SDK v2)", "Declarative JSON API Search", "Bash Event Automation Hook",
                        "Open Tracker Booster Pack", "Custom SOCKS5 Proxy Preset"]
        for (let i = 0; i < 5; ++i)
            compare(findChild(sheet, "templateButton" + i).text, labels[i])
        const first = findChild(sheet, "templateButton0")
        compare(findChild(sheet, "templateButton1").y, first.y)
        verify(findChild(sheet, "templateButton2").y > first.y)
        verify(findChild(sheet, "templateButton4").y > findChild(sheet, "templateButton2").y)
        shot(sheet, "install-package-en")
        vm.language = "tr"
        compare(install.text, "Kur")
        compare(findChild(sheet, "templateButton2").text, "Bash İndirme Sonrası Otomasyon")
        shot(sheet, "install-package-tr")
    }

    function test_directInstallSpinsThenShowsTheFailure() {
        const sheet = createTemporaryObject(scene, testCase)
        type(findChild(sheet, "remoteURLField"), "https://x.test/p.zarnplugin")
        const install = findChild(sheet, "installButton")
        mouseClick(install)
        compare(SheetTestSupport.pendingInstalls(), 1)
        verify(!install.enabled)
        verify(findChild(install, "spinner").visible)
        mouseClick(install)
        compare(SheetTestSupport.pendingInstalls(), 1)
        SheetTestSupport.failPendingInstalls("Plugin install failed: Download failed with HTTP 404.")
        const status = findChild(sheet, "statusLine")
        verify(status.visible)
        compare(status.text, "Plugin install failed: Download failed with HTTP 404.")
        compare(status.textFormat, Text.PlainText)
        compare(status.color.toString(), ZarnGlassTokens.danger.toString())
        verify(install.enabled)
        compare(findChild(sheet, "remoteURLField").text, "https://x.test/p.zarnplugin")
        // The result stays under the other tab, and a formed text keeps its language.
        sheet.form.selectedTab = InstallPluginSheetModel.Registry
        verify(findChild(sheet, "registryTab"))
        verify(status.visible)
        vm.language = "tr"
        compare(status.text, "Plugin install failed: Download failed with HTTP 404.")
        shot(sheet, "install-failed-registry-tr")
        sheet.form.selectedTab = InstallPluginSheetModel.Direct
        compare(findChild(sheet, "remoteURLField").text, "https://x.test/p.zarnplugin")
    }

    function test_registryFeedRows() {
        const address = "https://x.test/registry.json"
        SheetTestSupport.scriptRegistry(address, JSON.stringify({
            name: "Feed <i>One</i>",
            plugins: [entry("alpha", "1.0.0", "abc"), entry("beta", "2", null), entry("gamma", "3", "")]
        }))
        const sheet = createTemporaryObject(scene, testCase)
        sheet.form.selectedTab = InstallPluginSheetModel.Registry
        verify(findChild(sheet, "registryEmptyState").visible)
        const load = findChild(sheet, "loadFeedButton")
        verify(!load.enabled)
        type(findChild(sheet, "registryURLField"), " " + address + " ")
        verify(load.enabled)
        mouseClick(load)
        const status = findChild(sheet, "statusLine")
        tryCompare(status, "text", "Loaded 'Feed <i>One</i>' (3 plugin(s))")
        compare(status.color.toString(), ZarnGlassTokens.success.toString())
        verify(!findChild(sheet, "registryEmptyState").visible)
        const list = findChild(sheet, "registryList")
        compare(list.count, 3)
        tryVerify(() => findChild(sheet, "registryRow-alpha") !== null)
        const alpha = findChild(sheet, "registryRow-alpha")
        compare(findChild(alpha, "entryVersion").text, "v1.0.0")
        compare(findChild(alpha, "entryDescription").text, "English <b>bold</b>")
        compare(findChild(alpha, "entryDescription").textFormat, Text.PlainText)
        compare(findChild(alpha, "entryAuthor").text, "by Ayşe")
        verify(findChild(alpha, "entrySHA256").visible)
        verify(!findChild(findChild(sheet, "registryRow-beta"), "entrySHA256").visible)
        verify(!findChild(findChild(sheet, "registryRow-gamma"), "entrySHA256").visible)
        const alphaButton = findChild(alpha, "entryActionButton")
        compare(alphaButton.text, "Install")
        shot(sheet, "install-registry-en")

        // One spinner at a time: a second row's install moves it.
        mouseClick(alphaButton)
        verify(!alphaButton.enabled)
        verify(findChild(alphaButton, "spinner").visible)
        const betaButton = findChild(findChild(sheet, "registryRow-beta"), "entryActionButton")
        verify(betaButton.enabled)
        mouseClick(betaButton)
        verify(alphaButton.enabled)
        verify(!betaButton.enabled)
        compare(SheetTestSupport.pendingInstalls(), 2)
        SheetTestSupport.failPendingInstalls("Blocked unsafe plugin archive: SHA-256 mismatch for downloaded package (expected abc…, got 0123456789ab…).")
        verify(betaButton.enabled)
        compare(status.color.toString(), ZarnGlassTokens.danger.toString())

        vm.language = "tr"
        compare(findChild(findChild(sheet, "registryRow-alpha"), "entryDescription").text, "Türkçe")
        compare(findChild(findChild(sheet, "registryRow-alpha"), "entryActionButton").text, "Kur")
        shot(sheet, "install-registry-tr")

        // A failed load keeps the list.
        type(findChild(sheet, "registryURLField"), "https://x.test/missing.json")
        mouseClick(load)
        tryCompare(status, "text", "Plugin install failed: Registry returned HTTP 404.")
        compare(list.count, 3)
    }

    function test_reopeningStartsAfresh() {
        const host = createTemporaryObject(hostScene, testCase)
        verify(!host.sheet.visible)
        vm.sheet(TorrentViewModel.InstallPluginSheet).presented = true
        tryVerify(() => host.sheet.visible)
        const loader = findChild(host.sheet.contentItem, "sheetLoader")
        tryVerify(() => loader.item !== null)
        type(findChild(loader.item, "remoteURLField"), "https://x.test/typed")
        loader.item.form.selectedTab = InstallPluginSheetModel.Registry
        mouseClick(findChild(loader.item, "closeButton"))
        verify(!vm.sheet(TorrentViewModel.InstallPluginSheet).presented)
        vm.sheet(TorrentViewModel.InstallPluginSheet).presented = true
        tryVerify(() => loader.item !== null)
        verify(findChild(loader.item, "directTab"))
        compare(findChild(loader.item, "remoteURLField").text, "")
        // A template closes the sheet.
        mouseClick(findChild(loader.item, "templateButton3"))
        verify(!vm.sheet(TorrentViewModel.InstallPluginSheet).presented)
    }

    function test_packageOpenedByAnotherProgramWaitsForYes() {
        const host = createTemporaryObject(hostScene, testCase)
        const pkg = SheetTestSupport.makeFile("shared.zarnplugin", 10)
        vm.intake.handleIncomingExternalURL(pkg)
        // The file is looked at off the Qt thread.
        tryCompare(vm.intake, "pendingPluginPackage", pkg.toString().replace("file://", ""))
        tryVerify(() => host.sheet.visible)
        const loader = findChild(host.sheet.contentItem, "sheetLoader")
        tryVerify(() => loader.item !== null)
        const card = findChild(loader.item, "pendingPackageCard")
        verify(card.visible)
        compare(findChild(card, "pendingPackageName").text, "shared.zarnplugin")
        shot(loader.item, "install-pending-package")
        // Closing declines: nothing waits any more.
        mouseClick(findChild(loader.item, "closeButton"))
        compare(vm.intake.pendingPluginPackage, "")
        tryVerify(() => !host.sheet.visible)
        vm.intake.handleIncomingExternalURL(pkg)
        tryVerify(() => loader.item !== null)
        mouseClick(findChild(loader.item, "pendingCancelButton"))
        compare(vm.intake.pendingPluginPackage, "")
        tryVerify(() => !host.sheet.visible)
    }
}
