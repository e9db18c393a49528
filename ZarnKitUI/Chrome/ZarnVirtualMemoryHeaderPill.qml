import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import ZarnKitUI

// A capsule for a window header that says virtual memory is in play, coloured by
// pressure and the memory sibling's pools; a click opens the sibling unless the
// host handles `tapped` itself (`handlesTap`).
T.AbstractButton {
    id: control
    property var summary: ({})
    property string language: "en"
    property bool handlesTap: false
    signal tapped()

    readonly property var model: ZarnChrome.headerPill(control.summary, control.language)
    readonly property color tint: model.tint

    leftPadding: 9
    rightPadding: 9
    topPadding: 4
    bottomPadding: 4
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    hoverEnabled: true
    ToolTip.visible: hovered
    ToolTip.text: model.tooltip

    contentItem: Row {
        spacing: 5
        Rectangle {
            objectName: "dot"
            width: 6
            height: 6
            radius: 3
            color: control.tint
            anchors.verticalCenter: parent.verticalCenter
        }
        ZarnSymbol {
            objectName: "symbol"
            name: control.model.symbol
            color: control.tint
            width: 10
            height: 10
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            objectName: "title"
            text: control.model.title
            textFormat: Text.PlainText
            maximumLineCount: 1
            font.family: "monospace"
            font.pixelSize: 11
            font.weight: Font.DemiBold
            color: control.tint
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    background: ZarnContinuousShape {
        capsule: true
        fillColor: Qt.rgba(control.tint.r, control.tint.g, control.tint.b, 0.2)
        strokeColor: Qt.rgba(control.tint.r, control.tint.g, control.tint.b, 0.45)
        strokeWidth: 1
    }

    ZarnSuiteCommandRunner { id: runner }

    onClicked: {
        if (control.handlesTap)
            control.tapped()
        else
            runner.launchApp("ZarnRAM")
    }
}
