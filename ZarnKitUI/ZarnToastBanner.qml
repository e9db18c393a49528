import QtQuick
import ZarnKitUI

// A confirmation or error message; the view that shows it decides where and how long.
Item {
    id: root
    property string message
    property bool isError: false
    readonly property string symbolName: isError ? "xmark.octagon.fill" : "checkmark.seal.fill"
    readonly property color symbolColor: isError ? ZarnGlassTokens.warning : ZarnGlassTokens.success

    implicitWidth: capsule.width
    implicitHeight: capsule.height

    Item {
        id: capsule
        visible: false  // drawn by the shadow effect, over its shadow
        width: row.implicitWidth + 32
        height: row.implicitHeight + 20

        ZarnContinuousShape {
            anchors.fill: parent
            capsule: true
            fillColor: Qt.rgba(0, 0, 0, 0.84)
            strokeColor: ZarnGlassTokens.borderSubtle
            strokeWidth: 1
        }
        Row {
            id: row
            x: 16
            y: 10
            spacing: 8
            ZarnSymbol {
                objectName: "toastSymbol"
                name: root.symbolName
                color: root.symbolColor
                width: 16
                height: 16
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                text: root.message
                textFormat: Text.PlainText
                font.pixelSize: 12
                font.weight: Font.Medium
                color: "white"
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    ZarnToastShadow {
        anchors.fill: capsule
        source: capsule
    }
}
