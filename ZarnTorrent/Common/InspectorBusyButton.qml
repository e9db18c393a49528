import QtQuick
import ZarnKitUI

// A glass button whose symbol gives way to a small spinner while its action runs.
ZarnGlassButtonStyle {
    id: control
    property bool busy: false
    property color spinnerColor: ZarnGlassTokens.textPrimary

    Accessible.name: control.text
    contentItem: Item {
        implicitWidth: children[0].implicitWidth
        implicitHeight: children[0].implicitHeight
        Row {
            anchors.centerIn: parent
            spacing: 5
            ZarnSymbol {
                visible: !control.busy && control.symbol !== ""
                name: control.symbol
                color: ZarnGlassTokens.textPrimary
                width: control.fontSize
                height: control.fontSize
                anchors.verticalCenter: parent.verticalCenter
            }
            ZarnSpinner {
                objectName: "busySpinner"
                visible: control.busy
                running: control.busy
                color: control.spinnerColor
                scale: 0.7
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                text: control.text
                textFormat: Text.PlainText
                maximumLineCount: 1
                font.pixelSize: control.fontSize
                font.weight: Font.Medium
                color: ZarnGlassTokens.textPrimary
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
}
