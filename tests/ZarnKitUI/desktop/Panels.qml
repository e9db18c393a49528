import QtQuick
import QtQuick.Window
import ZarnKitUI

// A floating panel controller and a draggable panel holding a click target and a
// tear-off region; every callback is recorded.
Item {
    id: root
    property int dismissals: 0
    property var dragEvents: []
    property var tearOffEvents: []
    property point dropPoint
    readonly property ZarnFloatingPanelController controller: controller
    readonly property ZarnDraggableFloatingPanel dragPanel: dragPanel

    function showCentred() { controller.show(true, null, panelContent) }
    function showAt(x: real, y: real) { controller.show(true, Qt.point(x, y), panelContent) }

    ZarnFloatingPanelController {
        id: controller
        size: Qt.size(400, 300)
        onDismissed: root.dismissals += 1
    }
    Component {
        id: panelContent
        Rectangle {
            objectName: "floatingContent"
            color: "#334455"
        }
    }

    ZarnDraggableFloatingPanel {
        id: dragPanel
        objectName: "dragPanel"
        x: 300
        y: 300
        width: 400
        height: 240
        color: "#223344"
        visible: false
        onDragBegan: root.dragEvents = root.dragEvents.concat(["began"])
        onDragMoved: {
            if (root.dragEvents[root.dragEvents.length - 1] !== "moved")
                root.dragEvents = root.dragEvents.concat(["moved"])
        }
        onDragEnded: root.dragEvents = root.dragEvents.concat(["ended"])
        onDragCancelled: root.dragEvents = root.dragEvents.concat(["cancelled"])
        onEscapePressed: root.dragEvents = root.dragEvents.concat(["escape"])

        MouseArea {
            id: target
            objectName: "clickTarget"
            property int clicks: 0
            x: 40
            y: 40
            width: 120
            height: 80
            onClicked: target.clicks += 1
        }
        ZarnTearOffDragRegion {
            objectName: "tearOff"
            x: 220
            y: 40
            width: 120
            height: 80
            onTearOffStateChanged: outside => root.tearOffEvents = root.tearOffEvents.concat([outside])
            onTearOffDropped: point => {
                root.tearOffEvents = root.tearOffEvents.concat(["dropped"])
                root.dropPoint = point
            }
        }
    }
}
