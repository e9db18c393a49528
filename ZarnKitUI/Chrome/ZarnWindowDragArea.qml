import QtQuick
import QtQuick.Window
import ZarnKitUI

// Behind a custom header: dragging it moves the window (by the window manager) and a
// double click does what the desktop's title-bar setting says. The move starts once
// the press has travelled the drag distance, so that the window manager's grab does
// not swallow the second click of a double click.
MouseArea {
    id: area
    property point pressedAt
    property bool moving: false

    acceptedButtons: Qt.LeftButton

    onPressed: mouse => {
        area.pressedAt = Qt.point(mouse.x, mouse.y)
        area.moving = false
    }
    onPositionChanged: mouse => {
        if (!area.pressed || area.moving || !area.Window.window)
            return
        const distance = Math.hypot(mouse.x - area.pressedAt.x, mouse.y - area.pressedAt.y)
        if (distance >= Application.styleHints.startDragDistance) {
            area.moving = true
            area.Window.window.startSystemMove()
        }
    }
    onReleased: area.moving = false
    onDoubleClicked: ZarnChrome.titlebarDoubleClick(area.Window.window)
}
