import QtQuick
import ZarnKitUI

// A small tinted capsule of a model row: price, memory or capability.
Item {
    id: chip
    property string text: ""
    property color tint: ZarnGlassTokens.textSecondary

    implicitWidth: label.implicitWidth + 12
    implicitHeight: label.implicitHeight + 4

    ZarnContinuousShape {
        anchors.fill: parent
        capsule: true
        fillColor: Qt.rgba(chip.tint.r, chip.tint.g, chip.tint.b, 0.14)
    }
    Text {
        id: label
        anchors.centerIn: parent
        text: chip.text
        textFormat: Text.PlainText
        font.pixelSize: 10
        font.weight: Font.Medium
        color: chip.tint
    }
}
