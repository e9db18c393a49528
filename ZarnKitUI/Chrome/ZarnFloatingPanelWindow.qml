import QtQuick
import QtQuick.Window

// The floating panel's window: frameless, above the app's other windows, kept off
// the task bar, with a transparent ground; its background drags it. Escape and
// losing the focus are reported to the controller.
Window {
    id: panel
    property Component content: null
    signal escapePressed()
    signal resignedKey()

    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    color: "transparent"

    onActiveChanged: {
        if (!panel.active && panel.visible)
            panel.resignedKey()
    }

    Shortcut {
        sequence: "Escape"
        onActivated: panel.escapePressed()
    }
    MouseArea {
        id: background
        property point pressedAt
        anchors.fill: parent
        onPressed: mouse => background.pressedAt = Qt.point(mouse.x, mouse.y)
        onPositionChanged: mouse => {
            if (Math.hypot(mouse.x - background.pressedAt.x, mouse.y - background.pressedAt.y)
                    >= Application.styleHints.startDragDistance)
                panel.startSystemMove()
        }
    }
    Loader {
        id: loader
        objectName: "panelContent"
        anchors.fill: parent
        sourceComponent: panel.content
    }
}
