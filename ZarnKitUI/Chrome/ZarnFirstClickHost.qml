import QtQuick

// Hosts content that acts on the first click even while its window is not the
// active one, and that never starts a window move. X11 hands that click to the
// window as it is; this container keeps the content out of any drag area behind it.
MouseArea {
    id: host
    default property alias content: container.data
    // Takes the presses the content leaves, so that none reaches a drag area below.
    acceptedButtons: Qt.LeftButton
    hoverEnabled: false
    Item {
        id: container
        anchors.fill: parent
    }
}
