pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic

// A menu built from a row card's entries each time it opens: buttons, the sequential
// toggle, dividers and submenus; a choice reports the entry's command.
Menu {
    id: menu
    property var entries: []
    signal chosen(int command)

    function rebuild() {
        while (menu.count > 0) menu.takeItem(0).destroy();
        for (let i = menu.contentData.length - 1; i >= 0; --i) {
            const sub = menu.menuAt(i);
            if (sub) menu.removeMenu(sub);
        }
        add(menu, entries);
    }
    function add(target, list) {
        for (const entry of list) {
            if (entry.kind === "divider") {
                target.addItem(separator.createObject(null));
            } else if (entry.kind === "submenu") {
                const sub = submenu.createObject(null, { title: entry.text });
                add(sub, entry.children);
                target.addMenu(sub);
            } else {
                target.addItem(item.createObject(null, {
                    text: entry.text, enabled: entry.enabled, command: entry.command,
                    checkable: entry.kind === "toggle", checked: entry.checked,
                    destructive: entry.kind === "destructive" }));
            }
        }
    }
    onAboutToShow: rebuild()

    Component {
        id: separator
        MenuSeparator {}
    }
    Component {
        id: submenu
        Menu {}
    }
    Component {
        id: item
        MenuItem {
            property int command: -1
            property bool destructive: false
            Accessible.name: text
            palette.windowText: destructive ? "#ff6b6b" : "white"
            onTriggered: menu.chosen(command)
        }
    }
}
