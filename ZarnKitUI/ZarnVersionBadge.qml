import QtQuick
import ZarnKitUI

// "v1.4.2", or "v1.4.2 (87)" with the build, on a glass capsule.
Item {
    id: root
    property string shortVersion
    property string buildNumber
    property bool showBuild: false
    readonly property string text: "v" + shortVersion + (showBuild ? " (" + buildNumber + ")" : "")

    implicitWidth: label.implicitWidth + 14
    implicitHeight: label.implicitHeight + 5

    ZarnContinuousShape {
        anchors.fill: parent
        capsule: true
        fillColor: ZarnGlassTokens.surface2
        strokeColor: ZarnGlassTokens.borderSubtle
        strokeWidth: 1
    }
    Text {
        id: label
        x: 7
        y: 2.5
        text: root.text
        textFormat: Text.PlainText
        font.pixelSize: 10
        font.weight: Font.DemiBold
        font.family: "monospace"
        color: ZarnGlassTokens.textSecondary
    }
}
