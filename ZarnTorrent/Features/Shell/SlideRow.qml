import QtQuick
import QtQuick.Controls.Basic
import ZarnKitUI
import ZarnTorrent.Common
import ZarnTorrent.Features.Shell

// One slide of the carousel: icon, name, status chip, bar with its knob and the figures.
// Clicking it focuses the torrent in the list.
Item {
    id: slide
    required property TorrentShellController shell
    required property string torrentID
    required property string name
    required property string statusLabel
    required property bool showsStatusChip
    required property string icon
    required property real progress
    required property string percentText
    required property string remainingText
    required property string thirdFigure
    required property color startColor
    required property color endColor
    readonly property real fill: Math.max(0, Math.min(1, progress))

    implicitHeight: 24
    ToolTip.visible: hover.hovered
    ToolTip.text: shell.carouselTexts.slideHelp
    ToolTip.delay: 600
    // A button for assistive technology too: the torrent's name, the help as description.
    Accessible.role: Accessible.Button
    Accessible.name: name
    Accessible.description: shell.carouselTexts.slideHelp
    Accessible.onPressAction: shell.focusTorrent(torrentID)

    HoverHandler {
        id: hover
    }
    TapHandler {
        onTapped: slide.shell.focusTorrent(slide.torrentID)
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
                name: slide.icon
                color: slide.startColor
            }
            Text {
                objectName: "slideName"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.max(110, Math.min(260, implicitWidth))
                text: slide.name
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                font.pixelSize: 12
                font.bold: true
                color: ZarnGlassTokens.textPrimary
            }
            Rectangle {
                visible: slide.showsStatusChip
                anchors.verticalCenter: parent.verticalCenter
                width: statusText.implicitWidth + 11
                height: statusText.implicitHeight + 3
                radius: height / 2
                color: Qt.rgba(slide.startColor.r, slide.startColor.g, slide.startColor.b, 0.16)
                Text {
                    id: statusText
                    anchors.centerIn: parent
                    text: slide.statusLabel
                    textFormat: Text.PlainText
                    font.pixelSize: 10
                    font.weight: Font.DemiBold
                    // Half way to white, as a pill's text: the status colour itself reads
                    // below 4.5:1 on its own tinted capsule.
                    color: Qt.tint(slide.startColor, Qt.rgba(1, 1, 1, 0.5))
                }
            }
        }
        Item {
            id: bar
            objectName: "slideBar"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(120, slide.width - title.width - figures.width - 20)
            height: 14
            readonly property real fillWidth: slide.fill > 0 ? Math.min(Math.max(8, width * slide.fill), width) : 0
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
                    GradientStop { position: 0; color: slide.startColor }
                    GradientStop { position: 1; color: slide.endColor }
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
                border.color: slide.startColor
            }
        }
        Row {
            id: figures
            spacing: 8
            anchors.verticalCenter: parent.verticalCenter
            Text {
                text: slide.percentText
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
                color: Qt.rgba(slide.startColor.r, slide.startColor.g, slide.startColor.b, 0.15)
                Text {
                    id: remaining
                    anchors.centerIn: parent
                    text: slide.remainingText
                    textFormat: Text.PlainText
                    font.family: "monospace"
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    color: slide.endColor
                }
            }
            Text {
                visible: text.length > 0
                text: slide.thirdFigure
                textFormat: Text.PlainText
                font.family: "monospace"
                font.pixelSize: 11
                font.weight: Font.Medium
                color: ZarnGlassTokens.textSecondary
            }
        }
    }
}
