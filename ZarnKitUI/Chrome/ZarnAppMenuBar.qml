pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import ZarnKitUI

// The application's menu bar from the kit's menu model: each menu is filled afresh as
// it opens, with the titles and states the controller has just refreshed and the
// model's submenus just rebuilt. Key equivalents need no bar: `appMenu` routes them
// for the whole application.
MenuBar {
    id: bar
    required property ZarnAppMenu appMenu

    Component {
        id: menuComponent
        ZarnAppMenuMenu {}
    }
    Component {
        id: itemComponent
        ZarnAppMenuItem {}
    }
    Component {
        id: separatorComponent
        MenuSeparator {}
    }

    function fill(menu: ZarnAppMenuMenu) {
        const opened = bar.appMenu.openMenu(menu.menuId)
        menu.title = opened.title
        // The old entries go, with the submenus they opened.
        while (menu.count > 0) {
            if (menu.menuAt(0))
                menu.takeMenu(0).destroy()
            else
                menu.takeItem(0).destroy()
        }
        for (const row of opened.rows) {
            if (row.separator) {
                menu.addItem(separatorComponent.createObject(null) as MenuSeparator)
            } else if (row.submenuId) {
                // A child of its menu, as a submenu declared inside it would be.
                const inner = menuComponent.createObject(menu, { menuId: row.submenuId, title: row.title }) as ZarnAppMenuMenu
                bar.wire(inner)
                menu.addMenu(inner)
            } else {
                const item = itemComponent.createObject(null, {
                    itemId: row.itemId, text: row.title, keyText: row.keyText, enabled: row.enabled
                }) as ZarnAppMenuItem
                item.triggered.connect(() => bar.appMenu.trigger(item.itemId))
                menu.addItem(item)
            }
        }
    }
    function wire(menu: ZarnAppMenuMenu) {
        // The menu object outlives the bar's id while the window goes: its last close still counts.
        const appMenu = bar.appMenu
        menu.aboutToShow.connect(() => bar.fill(menu))
        menu.closed.connect(() => appMenu.menuClosed())
    }

    Instantiator {
        model: bar.appMenu.topMenus
        delegate: ZarnAppMenuMenu {
            required property var modelData
            menuId: modelData.menuId
            title: modelData.title
        }
        onObjectAdded: (index, object) => {
            const menu = object as ZarnAppMenuMenu
            bar.wire(menu)
            bar.insertMenu(index, menu)
        }
        onObjectRemoved: (index, object) => bar.removeMenu(object as ZarnAppMenuMenu)
    }
}
