import QtQuick
import QtQuick.Templates as T
import ZarnKitUI

// A prominent button tinted with the palette's accent; while `busy`, a spinner leads the text.
T.Button {
    id: control
    property color accent: "white"
    property bool busy: false
    property real fontSize: 13

    leftPadding: 14
    rightPadding: 14
    topPadding: 7
    bottomPadding: 7
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    opacity: enabled ? (down ? 0.8 : 1) : 0.6

    contentItem: Row {
        spacing: 6
        ZarnSpinner {
            objectName: "busySpinner"
            visible: control.busy
            running: control.busy
            color: "white"
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: control.text
            textFormat: Text.PlainText
            maximumLineCount: 1
            font.pixelSize: control.fontSize
            font.weight: Font.DemiBold
            color: "white"
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    background: ZarnContinuousShape {
        radius: 7
        fillColor: control.accent
    }
}
