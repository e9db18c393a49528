import QtQuick
import ZarnKitUI

// A small label: the text in full colour on a capsule of the same colour, faintly.
Item {
    id: pill
    property string text
    property color color: ZarnGlassTokens.textSecondary
    property color fill: Qt.rgba(color.r, color.g, color.b, 0.14)
    // The text takes the colour half way to white: a status colour at full strength on its own
    // tinted capsule reads below 4.5:1.
    readonly property color textColor: Qt.tint(color, Qt.rgba(1, 1, 1, 0.5))
    property real fontSize: 10
    property int weight: Font.DemiBold
    property bool monospaced: false
    property real horizontalPadding: 6
    property real verticalPadding: 1.5

    implicitWidth: label.implicitWidth + 2 * horizontalPadding
    implicitHeight: label.implicitHeight + 2 * verticalPadding
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    ZarnContinuousShape {
        anchors.fill: parent
        capsule: true
        fillColor: pill.fill
    }
    Text {
        id: label
        anchors.centerIn: parent
        text: pill.text
        textFormat: Text.PlainText
        color: pill.textColor
        font.pixelSize: Math.round(pill.fontSize)
        font.weight: pill.weight
        font.family: pill.monospaced ? ZarnFontTokens.monospacedFamily : ZarnFontTokens.family
    }
}
