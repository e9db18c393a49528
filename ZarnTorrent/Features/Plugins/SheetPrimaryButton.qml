import QtQuick
import ZarnKitUI

// The primary pill with a leading symbol, or a small spinner in its place while `busy`.
ZarnPrimaryButtonStyle {
    id: control
    property string symbol: ""
    property bool busy: false
    property real fontSize: 11
    property int fontWeight: Font.DemiBold

    leftPadding: 12
    rightPadding: 12
    topPadding: 6
    bottomPadding: 6
    opacity: enabled ? 1 : 0.45
    Accessible.name: text

    // The content is shown at once anyway, so its ids cost nothing.
    // qmllint disable deferred-property-id
    contentItem: Item {
    // qmllint enable deferred-property-id
        implicitWidth: control.busy ? spinner.implicitWidth : label.implicitWidth
        implicitHeight: Math.max(label.implicitHeight, spinner.implicitHeight)
        Row {
            id: label
            visible: !control.busy
            anchors.centerIn: parent
            spacing: 5
            ZarnSymbol {
                visible: control.symbol !== ""
                name: control.symbol
                color: Qt.rgba(0, 0, 0, 0.9)
                width: control.fontSize + 1
                height: control.fontSize + 1
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                text: control.text
                textFormat: Text.PlainText
                maximumLineCount: 1
                font.pixelSize: control.fontSize
                font.weight: control.fontWeight
                color: Qt.rgba(0, 0, 0, 0.9)
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        ZarnSpinner {
            id: spinner
            objectName: "spinner"
            visible: control.busy
            running: control.busy
            anchors.centerIn: parent
            width: 12
            height: 12
            color: Qt.rgba(0, 0, 0, 0.75)
        }
    }
}
