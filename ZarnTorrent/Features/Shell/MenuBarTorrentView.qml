pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import ZarnKitUI
import ZarnTorrent.Common
import ZarnTorrent.Features.Shell

// The tray panel: rates, the remaining downloads, up to eight torrents with a pause or
// resume button each, turtle mode, pause or resume all, opening the window, quitting.
Item {
    id: view
    required property TorrentShellController shell
    readonly property color accent: ZarnProductPalette.accentColor("deepEmerald")
    implicitWidth: 330
    implicitHeight: content.implicitHeight + 28

    ZarnGroundBackground {
        anchors.fill: parent
        palette: "deepEmerald"
    }

    Column {
        id: content
        x: 14
        y: 14
        width: parent.width - 28
        spacing: 12

        Row {
            width: parent.width
            spacing: 8
            ZarnBrandMark {
                size: 20
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "ZarnTorrent"
                font.pixelSize: 14
                font.bold: true
                color: ZarnGlassTokens.textPrimary
            }
            Item {
                width: parent.width - 20 - 16 - turtle.width - 100
                height: 1
            }
            WorkspaceGlassButton {
                id: turtle
                objectName: "turtleButton"
                isActive: view.shell.altSpeedEnabled
                symbol: view.shell.turtleSymbol
                symbolColor: view.shell.altSpeedEnabled ? ZarnGlassTokens.warning : view.accent
                tooltip: view.shell.turtleHelp
                onClicked: view.shell.toggleAltSpeedMode()
            }
        }

        Rectangle {
            width: parent.width
            height: summary.implicitHeight + 20
            radius: 10
            color: ZarnGlassTokens.surface2
            Column {
                id: summary
                x: 10
                y: 10
                width: parent.width - 20
                spacing: 7
                Item {
                    width: parent.width
                    height: 16
                    Row {
                        anchors.left: parent.left
                        spacing: 4
                        ZarnSymbol { width: 14; height: 14; name: "arrow.down.circle.fill"; color: view.accent }
                        Text {
                            objectName: "downloadRate"
                            text: view.shell.downloadRateText
                            font.family: "monospace"
                            font.pixelSize: 12
                            font.bold: true
                            color: ZarnGlassTokens.textPrimary
                        }
                    }
                    Row {
                        anchors.right: parent.right
                        spacing: 4
                        ZarnSymbol { width: 14; height: 14; name: "arrow.up.circle.fill"; color: Qt.rgba(92 / 255, 196 / 255, 1, 1) }
                        Text {
                            objectName: "uploadRate"
                            text: view.shell.uploadRateText
                            font.family: "monospace"
                            font.pixelSize: 12
                            font.bold: true
                            color: ZarnGlassTokens.textPrimary
                        }
                    }
                }
                Column {
                    visible: view.shell.summary.showsRemaining
                    width: parent.width
                    spacing: 4
                    Item {
                        width: parent.width
                        height: 14
                        Row {
                            anchors.left: parent.left
                            spacing: 6
                            Text {
                                objectName: "remainingCount"
                                text: view.shell.summary.countText
                                font.pixelSize: 11
                                font.bold: true
                                color: ZarnGlassTokens.textPrimary
                            }
                            Text {
                                visible: text.length > 0
                                text: view.shell.summary.bytesText
                                font.family: "monospace"
                                font.pixelSize: 11
                                color: view.accent
                            }
                        }
                        Text {
                            anchors.right: parent.right
                            text: view.shell.summary.percentText
                            font.family: "monospace"
                            font.pixelSize: 11
                            font.bold: true
                            color: ZarnGlassTokens.textSecondary
                        }
                    }
                    ProgressCapsule {
                        width: parent.width
                        progress: view.shell.summary.progress
                        minimumFill: 5
                        trackOpacity: 0.1
                        startColor: view.accent
                        endColor: Qt.rgba(94 / 255, 239 / 255, 208 / 255, 1)
                    }
                }
            }
        }

        Text {
            objectName: "emptyText"
            visible: view.shell.queueEmpty
            width: parent.width
            topPadding: 12
            bottomPadding: 12
            horizontalAlignment: Text.AlignHCenter
            text: view.shell.emptyText
            font.pixelSize: 12
            color: ZarnGlassTokens.textSecondary
        }

        ListView {
            id: list
            objectName: "trayList"
            visible: !view.shell.queueEmpty
            width: parent.width
            height: Math.min(contentHeight, 270)
            clip: true
            spacing: 6
            interactive: contentHeight > height
            model: view.shell.trayRows
            ScrollBar.vertical: ScrollBar {
                objectName: "trayScrollBar"
                policy: view.shell.showsScrollIndicators ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }
            delegate: TrayTorrentRow {
                width: list.width
                shell: view.shell
            }
        }

        Rectangle {
            width: parent.width
            height: 1
            color: ZarnGlassTokens.borderSubtle
        }

        Row {
            width: parent.width
            spacing: 8
            WorkspacePrimaryButton {
                id: open
                objectName: "openButton"
                symbol: "macwindow"
                width: parent.width - pauseAll.width - quit.width - 16
                text: view.shell.openText
                onClicked: view.shell.openMainWindow()
            }
            ZarnGlassButtonStyle {
                id: pauseAll
                objectName: "pauseAllButton"
                symbol: view.shell.footerSymbol
                Accessible.name: view.shell.footerHelp
                onClicked: view.shell.pauseOrResumeAll()
            }
            ZarnGlassButtonStyle {
                id: quit
                objectName: "quitButton"
                symbol: "power"
                Accessible.name: view.shell.quitTitle
                onClicked: view.shell.quit()
            }
        }
    }
}
