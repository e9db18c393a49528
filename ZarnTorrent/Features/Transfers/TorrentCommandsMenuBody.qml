pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import ZarnTorrent.Features.Transfers
import ZarnKitUI

// A card's commands menu over its keyed entries: buttons, the sequential toggle, dividers and
// submenus. Each entry is made once and follows its row in place, so a progress tick while the
// menu is open changes only what changed; a choice reports the entry's command. Made only
// while open, by TorrentCommandsMenu.
ZarnFittedMenu {
    // Not "menu": inside a menu item that name is the item's own menu, so a submenu's entry
    // would report its choice to the submenu, which has no such signal.
    id: commandsMenu
    property QtObject entries  // a KeyedListModel
    signal chosen(int command)

    // One row of the entries and what it put into the menu.
    component MenuRow: QtObject {
        required property string kind
        required property int command
        required property string text
        required property bool enabled
        required property bool checked
        required property KeyedListModel submenu
        // What this row put into the menu (the menu owns it once inserted).
        property QtObject shown
    }

    Instantiator {
        model: commandsMenu.entries
        delegate: MenuRow {}
        // A submenu is the menu's child, so it lives as long as the menu: parentless, it could
        // go first, and the menu then tore down against it.
        onObjectAdded: (index, entry) => {
            if (entry.kind === "submenu") {
                entry.shown = submenuComponent.createObject(commandsMenu, { entry: entry });
                commandsMenu.insertMenu(index, entry.shown);
            } else if (entry.kind === "divider") {
                entry.shown = separatorComponent.createObject(null);
                commandsMenu.insertItem(index, entry.shown);
            } else {
                entry.shown = entryItem.createObject(null, { entry: entry });
                commandsMenu.insertItem(index, entry.shown);
            }
        }
        onObjectRemoved: (index, entry) => entry.kind === "submenu" ? commandsMenu.removeMenu(entry.shown)
                                                                    : commandsMenu.removeItem(entry.shown)
    }

    Component {
        id: separatorComponent
        MenuSeparator {}
    }
    Component {
        id: entryItem
        TorrentCommandsMenuItem {
            id: boundItem
            required property MenuRow entry
            // The rows go before the items they made when a card leaves the list: the
            // bindings then read nothing rather than a gone row.
            label: entry?.text ?? ""
            enabled: entry?.enabled ?? false
            command: entry?.command ?? -1
            checkable: entry?.kind === "toggle"
            checked: entry?.checked ?? false
            destructive: entry?.kind === "destructive"
            onTriggered: {
                commandsMenu.chosen(command);
                // A toggle flips itself when chosen; its row says what holds.
                checked = Qt.binding(() => boundItem.entry?.checked ?? false);
            }
        }
    }
    Component {
        id: submenuComponent
        ZarnFittedMenu {
            id: sub
            required property MenuRow entry
            title: ZarnKit.controlText(entry?.text ?? "")
            Instantiator {
                model: sub.entry?.submenu ?? null
                delegate: TorrentCommandsMenuItem {
                    id: subItem
                    // The row's "text" becomes the label (the item's own text is the shown form).
                    required property var model
                    required property string kind
                    required command
                    label: subItem.model.text
                    required enabled
                    required checked
                    checkable: kind === "toggle"
                    destructive: kind === "destructive"
                    onTriggered: commandsMenu.chosen(command)
                }
                onObjectAdded: (index, item) => sub.insertItem(index, item)
                onObjectRemoved: (index, item) => sub.removeItem(item)
            }
        }
    }
}
