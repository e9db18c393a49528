import QtQuick
import ZarnKitUI
import ZarnTorrent.Common
import ZarnTorrent.Features.Shell

// One torrent of the tray panel.
Rectangle {
    id: rowItem
    required property TorrentShellController shell
    required property string torrentID
    required property string name
    required property string percentText
    required property real progress
    required property bool showsBytesLeft
    required property string thirdLine
    required property string etaText
    required property string toggleSymbol
    required property string toggleHelp
    required property color startColor
    required property color endColor
    implicitHeight: lines.implicitHeight + 16
    radius: 8
    color: ZarnGlassTokens.surface1

    Column {
        id: lines
        x: 8
        y: 8
        width: parent.width - 16 - toggle.width - 8
        spacing: 4
        Item {
            width: parent.width
            height: 14
            Row {
                anchors.left: parent.left
                spacing: 5
                width: parent.width - percent.width - 4
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 6
                    height: 6
                    radius: 3
                    color: rowItem.startColor
                }
                Text {
                    objectName: "rowName"
                    width: parent.width - 11
                    text: rowItem.name
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    color: ZarnGlassTokens.textPrimary
                }
            }
            Text {
                id: percent
                anchors.right: parent.right
                text: rowItem.percentText
                font.pixelSize: 10
                font.bold: true
                color: ZarnGlassTokens.textPrimary
            }
        }
        ProgressCapsule {
            width: parent.width
            progress: rowItem.progress
            minimumFill: 4
            trackOpacity: 0.09
            startColor: rowItem.startColor
            endColor: rowItem.endColor
        }
        Item {
            width: parent.width
            height: 12
            Text {
                anchors.left: parent.left
                text: rowItem.thirdLine
                textFormat: Text.PlainText
                font.family: rowItem.showsBytesLeft ? ZarnFontTokens.monospacedFamily : ZarnFontTokens.family
                font.pixelSize: 10
                font.weight: rowItem.showsBytesLeft ? Font.DemiBold : Font.Medium
                color: rowItem.showsBytesLeft ? rowItem.endColor : ZarnGlassTokens.textMuted
            }
            Text {
                anchors.right: parent.right
                visible: text.length > 0
                text: rowItem.etaText
                font.family: "monospace"
                font.pixelSize: 10
                color: ZarnGlassTokens.textSecondary
            }
        }
    }
    ZarnGlassButtonStyle {
        id: toggle
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        symbol: rowItem.toggleSymbol
        Accessible.name: rowItem.toggleHelp
        onClicked: rowItem.shell.togglePauseResume(rowItem.torrentID)
    }
}
