import QtQuick
import QtQuick.Templates as T
import ZarnKitUI

// The suite's light primary pill.
T.Button {
    id: control
    // The screen reader's "Press" clicks it, as a pointer would.
    Accessible.onPressAction: clicked()

    leftPadding: 14
    rightPadding: 14
    topPadding: 7
    bottomPadding: 7
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    scale: control.down ? 0.98 : 1
    Behavior on scale { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }

    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        maximumLineCount: 1
        font.pixelSize: 13
        font.weight: Font.DemiBold
        color: Qt.rgba(0, 0, 0, 0.9)
    }

    background: ZarnContinuousShape {
        radius: 9
        fillColor: control.down ? Qt.rgba(1, 1, 1, 0.82) : Qt.rgba(1, 1, 1, 0.96)
        Behavior on fillColor { ColorAnimation { duration: 120; easing.type: Easing.OutQuad } }
    }
}
