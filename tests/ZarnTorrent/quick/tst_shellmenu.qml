import QtQuick
import QtQuick.Controls.Basic
import QtTest
import ZarnTorrent
import ZarnTorrentSheetTest
import ZarnTorrentShellTest

// The menu bar over the shell's keyed rows: titles and shortcuts in both languages, the
// language list, and a language switch that relabels the same rows in place.
TestCase {
    id: testCase
    name: "ShellMenu"
    width: 600
    height: 200
    when: windowShown
    visible: true

    readonly property TorrentViewModel vm: SheetTestSupport.viewModel
    property TorrentShellController shell: null

    Component {
        id: barScene
        ShellMenuBar { shell: testCase.shell }
    }
    SignalSpy {
        id: resets
        signalName: "modelReset"
    }
    SignalSpy {
        id: changes
        signalName: "dataChanged"
    }

    function initTestCase() { shell = ShellTestSupport.makeShell(vm) }
    function cleanup() { vm.language = "en" }

    function test_titlesFollowTheLanguageInPlace() {
        vm.language = "en"
        const bar = createTemporaryObject(barScene, testCase)
        verify(bar)
        const own = bar.menuAt(0)
        const file = bar.menuAt(1)
        // The entries are made when their menu first opens; the actions are there before.
        compare(own.count, 0)
        compare(bar.commandRows.objectAt(1).action.shortcut, "Ctrl+N")
        for (const menu of [own, file]) {
            menu.open()
            tryCompare(menu, "opened", true)
            menu.close()
        }
        compare(own.itemAt(0).text, "Settings…")
        compare(own.itemAt(0).action.shortcut, "Ctrl+,")
        compare(file.itemAt(0).text, "Add Magnet / Torrent…")
        compare(file.itemAt(0).action.shortcut, "Ctrl+N")
        compare(shell.menuItems.count, 15)
        compare(shell.menuItems.valueAt(14, "isLanguage"), true)
        compare(shell.languageItems.valueAt(shell.languageItems.indexOf("tr"), "code"), "tr")

        resets.target = shell.menuItems
        changes.target = shell.menuItems
        resets.clear()
        changes.clear()
        const firstRow = bar.commandRows.objectAt(1)
        vm.language = "tr"
        compare(own.itemAt(0).text, "Ayarlar…")
        compare(file.itemAt(0).text, "Magnet / Torrent Ekle…")
        compare(file.itemAt(0).action.shortcut, "Ctrl+N")
        compare(resets.count, 0)
        verify(changes.count > 0)
        compare(bar.commandRows.objectAt(1), firstRow, "the row objects are kept")
        compare(shell.menuItems.count, 15)
    }
}
