import QtQuick
import ZarnKitUI

// A confirmation or error message; the view that shows it decides where and how long.
Item {
    id: root
    property string message
    property bool isError: false
    readonly property string symbolName: isError ? "xmark.octagon.fill" : "checkmark.seal.fill"
    readonly property color symbolColor: isError ? ZarnGlassTokens.warning : ZarnGlassTokens.success

    // Qt Quick's software renderer draws no shader effects: there the capsule draws itself
    // over a shadow of plain layers.
    readonly property bool shaded: GraphicsInfo.api !== GraphicsInfo.Software

    implicitWidth: capsule.width
    implicitHeight: capsule.height

    // The plain shadow, 4 points down.
    Item {
        visible: !root.shaded
        anchors.fill: capsule
        anchors.topMargin: 4
        anchors.bottomMargin: -4
        ZarnContinuousShape { anchors.fill: parent; anchors.margins: -1; capsule: true; fillColor: Qt.rgba(0, 0, 0, 0.12) }
        ZarnContinuousShape { anchors.fill: parent; anchors.margins: -3; capsule: true; fillColor: Qt.rgba(0, 0, 0, 0.12) }
        ZarnContinuousShape { anchors.fill: parent; anchors.margins: -5; capsule: true; fillColor: Qt.rgba(0, 0, 0, 0.12) }
    }

    Item {
        id: capsule
        visible: !root.shaded  // else drawn by the shadow effect, over its shadow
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

    // By its file: the effects' module (and the shader tools it brings) loads only where
    // the shadow is drawn, not with every window that holds a toast.
    Loader {
        id: shadow
        active: root.shaded
        anchors.fill: capsule
        source: "ZarnToastShadow.qml"
    }
    Binding {
        target: shadow.item
        property: "source"
        value: capsule
        when: shadow.item !== null
    }
}
