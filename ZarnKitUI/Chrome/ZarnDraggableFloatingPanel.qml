import QtQuick
import QtQuick.Window
import ZarnKitUI

// A floating panel that moves itself when its background is dragged (a press on a
// control moves it too once the drag passes 4 points, and that control is then not
// clicked); text fields, sliders, scroll bars and items with `zarnTracksDrag` keep
// their own drags. The host picks the content and reacts to the drag's phases.
Window {
    id: panel
    signal dragBegan(rect frame)
    signal dragMoved(rect frame)
    signal dragEnded(point origin)
    signal dragCancelled()
    signal escapePressed()
    readonly property bool dragging: filter.dragging

    function resetDragState(notifyCancelled: bool) { filter.resetDragState(notifyCancelled) }

    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint

    ZarnPanelDragFilter {
        id: filter
        window: panel
        onDragBegan: frame => panel.dragBegan(frame)
        onDragMoved: frame => panel.dragMoved(frame)
        onDragEnded: origin => panel.dragEnded(origin)
        onDragCancelled: panel.dragCancelled()
        onEscapePressed: panel.escapePressed()
    }
}
