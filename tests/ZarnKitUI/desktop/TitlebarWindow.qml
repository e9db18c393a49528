import QtQuick
import QtQuick.Controls.Basic
import ZarnKitUI

// A configured window: a header bar with a title, a sidebar clearance, and a button
// and a text field either of which may hold the focus when the window opens.
ZarnUnifiedTitlebarWindow {
    id: window
    property bool fieldFirst: false
    width: 600
    height: 400
    x: 100
    y: 100
    color: "#202020"
    visible: false

    ZarnUnifiedHeaderBar {
        objectName: "header"
        width: parent.width
        minHeight: 52
        trailingPadding: 12
        verticalPadding: 8
        backgroundColor: "#2c2c2c"
        contentItem: Item {
            objectName: "headerContent"
            implicitWidth: 100
            implicitHeight: 20
            Text {
                text: "Header"
                color: "white"
            }
        }
    }
    ZarnSidebarTitlebarClearance {
        objectName: "sidebar"
        x: 0
        y: 0
        width: 200
        extraTop: 6
        contentItem: Item {
            implicitHeight: 10
        }
    }
    Column {
        x: 220
        y: 120
        spacing: 8
        Button {
            objectName: "firstButton"
            text: "First"
            focus: !window.fieldFirst
        }
        TextField {
            objectName: "field"
            width: 200
            focus: window.fieldFirst
        }
    }
}
