pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import ZarnKitUI
import ZarnTorrent.Common
import ZarnTorrent.Features.Shell

// The menus: the program's own (Settings… and Quit first), then the File menu's
// fourteen items with the Language submenu. Titles follow the current language.
MenuBar {
    id: bar
    required property TorrentShellController shell
    // One object a command row, kept and updated in place as the rows change, with the
    // command's action: made with the window, so that its shortcut acts before the menu
    // that shows it is first opened.
    readonly property Instantiator commandRows: Instantiator {
        model: bar.shell.menuItems
        delegate: QtObject {
            id: commandRow
            required property int index
            required property string title
            required property string shortcut
            readonly property Action action: Action {
                text: ZarnKit.controlText(commandRow.title)
                shortcut: commandRow.shortcut
                onTriggered: bar.shell.runCommand(commandRow.index)
            }
        }
    }
    readonly property Action quitAction: Action {
        text: bar.shell.quitTitle
        shortcut: "Ctrl+Q"
        onTriggered: bar.shell.quit()
    }

    // A menu entry's title and, at the trailing edge, its key shortcut.
    component ShortcutContent: Item {
        id: content
        property string title
        property string keys
        property font textFont
        property bool active: true
        implicitWidth: titleText.implicitWidth + (content.keys !== "" ? 28 + keysText.implicitWidth : 0)
        implicitHeight: Math.max(titleText.implicitHeight, keysText.implicitHeight)
        Text {
            id: titleText
            objectName: "menuItemTitle"
            anchors.left: parent.left
            width: content.width - (content.keys !== "" ? keysText.implicitWidth + 28 : 0)
            anchors.verticalCenter: parent.verticalCenter
            text: content.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font: content.textFont
            color: content.active ? ZarnGlassTokens.textPrimary : ZarnGlassTokens.textMuted
        }
        Text {
            id: keysText
            objectName: "menuItemShortcut"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: content.keys
            textFormat: Text.PlainText
            font: content.textFont
            color: ZarnGlassTokens.textSecondary
        }
    }

    // A menu entry with its key shortcut shown; its title shows "&" as itself.
    component ShortcutItem: MenuItem {
        id: shortcutItem
        property string label
        property string keys
        Accessible.name: label
        contentItem: ShortcutContent {
            title: shortcutItem.label
            keys: shortcutItem.keys
            textFont: shortcutItem.font
            active: shortcutItem.enabled
        }
    }

    component CommandItem: ShortcutItem {
        id: commandItem
        required property int command
        // Untyped: the row objects are the delegate's own.
        readonly property var row: bar.commandRows.count > command ? bar.commandRows.objectAt(command) : null
        label: commandItem.row ? commandItem.row.title : ""
        keys: commandItem.row ? commandItem.row.shortcut : ""
        action: commandItem.row ? commandItem.row.action : null
    }

    // The entries of a menu, made when it first opens (LazyMenu), not with the window.
    component MenuEntries: QtObject {
        required property Menu menu
        default property list<QtObject> entries
        Component.onCompleted: {
            for (let i = 0; i < entries.length; ++i) {
                const submenu = entries[i] as Menu
                if (submenu) menu.addMenu(submenu)
                else menu.addItem(entries[i] as Item)
            }
        }
    }
    component LazyMenu: ZarnFittedMenu {
        id: lazyMenu
        property Component content
        onAboutToShow: {
            if (!lazyMenu.content) return
            lazyMenu.content.createObject(lazyMenu, { menu: lazyMenu })
            lazyMenu.content = null
        }
    }

    LazyMenu {
        title: "ZarnTorrent"
        content: Component {
            MenuEntries {
                CommandItem { command: 0 }
                MenuSeparator {}
                ShortcutItem {
                    objectName: "quitItem"
                    label: bar.shell.quitTitle
                    keys: "Ctrl+Q"
                    action: bar.quitAction
                }
            }
        }
    }
    LazyMenu {
        title: bar.shell.languageCode === "tr" ? "Dosya" : "File"
        content: Component {
            MenuEntries {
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
                ZarnFittedMenu {
                    id: languageMenu
                    // The languages' entries are made when the submenu first opens.
                    property bool entriesWanted: false
                    title: ZarnKit.controlText(bar.shell.languageMenuTitle)
                    onAboutToShow: entriesWanted = true
                    MenuItem {
                        text: bar.shell.followSystemTitle
                        onTriggered: bar.shell.followSystemLanguage()
                    }
                    MenuSeparator {}
                    Instantiator {
                        active: languageMenu.entriesWanted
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
    }
}
