pragma ComponentBehavior: Bound

import QtQuick
import ZarnKitUI
import ZarnTorrent.Features.Transfers

// The unfolded list of a card's unfinished files: at most six, then a link to the files tab.
Column {
    id: list
    objectName: "remainingFilesBreakdown"
    required property TorrentRowCardPresenter presenter
    required property color accent
    required property color startColor
    required property color endColor

    spacing: 5
    topPadding: 2

    Rectangle {
        width: list.width
        height: 1
        color: ZarnGlassTokens.borderSubtle
    }
    Repeater {
        model: list.presenter.fileLines
        delegate: Row {
            id: fileRow
            required property string name
            required property real progress
            required property string percentText
            required property string remainingText
            width: list.width
            spacing: 8
            Text {
                id: fileName
                width: Math.max(100, Math.min(200, implicitWidth))
                text: fileRow.name
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                maximumLineCount: 1
                color: ZarnGlassTokens.textPrimary
                font.pixelSize: 11
                font.weight: Font.Medium
                anchors.verticalCenter: parent.verticalCenter
            }
            Item {
                id: track
                objectName: "fileBar"
                width: Math.max(0, fileRow.width - fileName.width - percent.width - left.width - 3 * fileRow.spacing)
                height: 4.5
                anchors.verticalCenter: parent.verticalCenter
                ZarnContinuousShape {
                    anchors.fill: parent
                    capsule: true
                    fillColor: Qt.rgba(1, 1, 1, 0.09)
                }
                Rectangle {
                    objectName: "fileBarFill"
                    height: parent.height
                    radius: height / 2
                    width: list.presenter.fillWidth(track.width, fileRow.progress, 4)
                    visible: width > 0
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0; color: list.startColor }
                        GradientStop { position: 1; color: list.endColor }
                    }
                }
            }
            Text {
                id: percent
                width: 34
                horizontalAlignment: Text.AlignRight
                text: fileRow.percentText
                textFormat: Text.PlainText
                color: ZarnGlassTokens.textSecondary
                font.pixelSize: 10
                font.bold: true
                font.family: "DejaVu Sans Mono"
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                id: left
                width: Math.max(82, implicitWidth)
                horizontalAlignment: Text.AlignRight
                text: fileRow.remainingText
                textFormat: Text.PlainText
                color: list.startColor
                font.pixelSize: 10
                font.family: "DejaVu Sans Mono"
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
    AbstractButtonLink {
        visible: list.presenter.overflowLinkText !== ""
        text: list.presenter.overflowLinkText
        color: list.accent
        onClicked: list.presenter.openFilesTab()
    }
}
