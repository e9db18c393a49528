pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import ZarnTorrent

// The menus: the program's own (Settings… and Quit first), then the File menu's
// fourteen items with the Language submenu. Titles follow the current language.
MenuBar {
    id: bar
    required property TorrentShellController shell
    // One object a command row, kept and updated in place as the rows change.
    readonly property Instantiator commandRows: Instantiator {
        model: bar.shell.menuItems
        delegate: QtObject {
            required property string title
            required property string shortcut
        }
    }

    component CommandItem: MenuItem {
        id: commandItem
        required property int command
        // Untyped: the row objects are the delegate's own.
        readonly property var row: bar.commandRows.count > command ? bar.commandRows.objectAt(command) : null
        action: Action {
            text: commandItem.row ? commandItem.row.title : ""
            shortcut: commandItem.row ? commandItem.row.shortcut : ""
            onTriggered: bar.shell.runCommand(commandItem.command)
        }
    }

    Menu {
        title: "ZarnTorrent"
        CommandItem { command: 0 }
        MenuSeparator {}
        MenuItem {
            objectName: "quitItem"
            action: Action {
                text: bar.shell.languageCode === "tr" ? "Çıkış" : "Quit"
                shortcut: "Ctrl+Q"
                onTriggered: bar.shell.quit()
            }
        }
    }
    Menu {
        title: bar.shell.languageCode === "tr" ? "Dosya" : "File"
        CommandItem { command: 1 }
        CommandItem { command: 2 }
        CommandItem { command: 3 }
        MenuSeparator {}
        CommandItem { command: 4 }
        CommandItem { command: 5 }
        CommandItem { command: 6 }
        CommandItem { command: 7 }
        CommandItem { command: 8 }
        CommandItem { command: 9 }
        MenuSeparator {}
        CommandItem { command: 10 }
        CommandItem { command: 11 }
        CommandItem { command: 12 }
        CommandItem { command: 13 }
        MenuSeparator {}
        Menu {
            id: languageMenu
            title: bar.shell.languageMenuTitle
            MenuItem {
                text: bar.shell.followSystemTitle
                onTriggered: bar.shell.followSystemLanguage()
            }
            MenuSeparator {}
            Instantiator {
                model: bar.shell.languageItems
                delegate: MenuItem {
                    required property string code
                    required property string displayName
                    text: displayName
                    onTriggered: bar.shell.setLanguage(code)
                }
                onObjectAdded: (index, object) => languageMenu.insertItem(index + 2, object)
                onObjectRemoved: (index, object) => languageMenu.removeItem(object)
            }
        }
    }
}
