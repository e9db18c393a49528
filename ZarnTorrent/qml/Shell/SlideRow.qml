import QtQuick
import QtQuick.Controls.Basic
import ZarnKitUI
import ZarnTorrent

// One slide of the carousel: icon, name, status chip, bar with its knob and the figures.
// Clicking it focuses the torrent in the list.
Item {
    id: slide
    required property TorrentShellController shell
    required property var item
    readonly property real progress: item ? Math.max(0, Math.min(1, item.progress)) : 0

    implicitHeight: 24
    ToolTip.visible: hover.hovered
    ToolTip.text: shell.carouselTexts.slideHelp
    ToolTip.delay: 600

    HoverHandler {
        id: hover
    }
    TapHandler {
        onTapped: if (slide.item) slide.shell.focusTorrent(slide.item.id)
    }

    Row {
        anchors.fill: parent
        spacing: 10
        Row {
            id: title
            spacing: 6
            anchors.verticalCenter: parent.verticalCenter
            ZarnSymbol {
                anchors.verticalCenter: parent.verticalCenter
                width: 13
                height: 13
                name: slide.item ? slide.item.icon : ""
                color: slide.item ? slide.item.startColor : "transparent"
            }
            Text {
                objectName: "slideName"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.max(110, Math.min(260, implicitWidth))
                text: slide.item ? slide.item.name : ""
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                font.pixelSize: 12
                font.bold: true
                color: ZarnGlassTokens.textPrimary
            }
            Rectangle {
                visible: slide.item !== null && slide.item.showsStatusChip
                anchors.verticalCenter: parent.verticalCenter
                width: statusText.implicitWidth + 11
                height: statusText.implicitHeight + 3
                radius: height / 2
                color: slide.item ? Qt.rgba(slide.item.startColor.r, slide.item.startColor.g, slide.item.startColor.b, 0.16) : "transparent"
                Text {
                    id: statusText
                    anchors.centerIn: parent
                    text: slide.item ? slide.item.statusLabel : ""
                    textFormat: Text.PlainText
                    font.pixelSize: 10
                    font.weight: Font.DemiBold
                    color: slide.item ? slide.item.startColor : "transparent"
                }
            }
        }
        Item {
            id: bar
            objectName: "slideBar"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(120, slide.width - title.width - figures.width - 20)
            height: 14
            readonly property real fillWidth: slide.progress > 0 ? Math.min(Math.max(8, width * slide.progress), width) : 0
            readonly property real knobCentre: Math.min(Math.max(fillWidth, 5.5), width - 5.5)
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                height: 8
                radius: 4
                color: Qt.rgba(1, 1, 1, 0.11)
                border.width: 0.75
                border.color: Qt.rgba(1, 1, 1, 0.08)
            }
            Rectangle {
                objectName: "slideFill"
                anchors.verticalCenter: parent.verticalCenter
                width: bar.fillWidth
                height: 8
                radius: 4
                visible: width > 0
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: slide.item ? slide.item.startColor : "transparent" }
                    GradientStop { position: 1; color: slide.item ? slide.item.endColor : "transparent" }
                }
            }
            Rectangle {
                objectName: "slideKnob"
                x: bar.knobCentre - 5.5
                anchors.verticalCenter: parent.verticalCenter
                width: 11
                height: 11
                radius: 5.5
                color: "white"
                border.width: 2
                border.color: slide.item ? slide.item.startColor : "transparent"
            }
        }
        Row {
            id: figures
            spacing: 8
            anchors.verticalCenter: parent.verticalCenter
            Text {
                text: slide.item ? slide.item.percentText : ""
                textFormat: Text.PlainText
                font.family: "monospace"
                font.pixelSize: 12
                font.bold: true
                color: ZarnGlassTokens.textPrimary
            }
            Rectangle {
                width: remaining.implicitWidth + 14
                height: remaining.implicitHeight + 4
                radius: height / 2
                color: slide.item ? Qt.rgba(slide.item.startColor.r, slide.item.startColor.g, slide.item.startColor.b, 0.15) : "transparent"
                Text {
                    id: remaining
                    anchors.centerIn: parent
                    text: slide.item ? slide.item.remainingText : ""
                    textFormat: Text.PlainText
                    font.family: "monospace"
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    color: slide.item ? slide.item.endColor : "transparent"
                }
            }
            Text {
                visible: text.length > 0
                text: slide.item ? slide.item.thirdFigure : ""
                textFormat: Text.PlainText
                font.family: "monospace"
                font.pixelSize: 11
                font.weight: Font.Medium
                color: ZarnGlassTokens.textSecondary
            }
        }
    }
}
