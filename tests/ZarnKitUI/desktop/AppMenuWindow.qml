import QtQuick
import QtQuick.Controls
import ZarnKitUI

// A window of an app started by the kit's launcher: its menu bar, a text field and a
// pad that takes keyboard focus without being a text field.
ApplicationWindow {
    id: window
    required property ZarnAppMenu appMenu
    width: 520
    height: 560
    visible: false
    title: "Menu host"

    // Menus reach the tests as objects through these (their C++ types are private).
    function menuAt(index) { return bar.menuAt(index) }
    function submenuAt(menu, index) { return menu.menuAt(index) }

    menuBar: ZarnAppMenuBar {
        id: bar
        objectName: "menuBar"
        appMenu: window.appMenu
    }

    TextField {
        objectName: "field"
        x: 20
        y: 20
        width: 300
    }
    Rectangle {
        objectName: "pad"
        x: 20
        y: 90
        width: 300
        height: 120
        color: activeFocus ? "#2a4a6a" : "#333333"
        activeFocusOnTab: true
        TapHandler { onTapped: parent.forceActiveFocus() }
    }
}
