import QtQuick
import ZarnKitUI
import ZarnTorrent.Common
import ZarnTorrent.Features.Transfers

// The window's first row: the product's identity on the left, the global actions on the right.
Item {
    id: bar
    objectName: "topStudioToolbar"
    required property TorrentViewModel viewModel
    required property WorkspacePresenter presenter
    readonly property workspaceTexts texts: presenter.texts

    implicitHeight: row.implicitHeight + 20

    ZarnContinuousShape {
        anchors.fill: parent
        radius: 14
        fillColor: ZarnGlassTokens.surface1
        strokeColor: ZarnGlassTokens.borderSubtle
        strokeWidth: 1
    }
    Row {
        id: row
        x: 14
        y: 10
        width: parent.width - 28
        spacing: 10

        Row {
            id: identity
            spacing: 10
            anchors.verticalCenter: parent.verticalCenter
            ZarnBrandMark {
                size: 28
                style: "currentApp"
                anchors.verticalCenter: parent.verticalCenter
            }
            Column {
                spacing: 1
                anchors.verticalCenter: parent.verticalCenter
                Row {
                    spacing: 7
                    Text {
                        text: "ZarnTorrent"
                        textFormat: Text.PlainText
                        color: ZarnGlassTokens.textPrimary
                        font.pixelSize: 17
                        font.bold: true
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    WorkspacePill {
                        text: "by Halvorn"
                        color: bar.presenter.accent
                        fill: Qt.rgba(color.r, color.g, color.b, 0.16)
                        fontSize: 10.5
                        horizontalPadding: 7
                        verticalPadding: 2
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    ZarnVersionBadgeButton {
                        appName: "ZarnTorrent"
                        shortVersion: bar.presenter.shortVersion
                        buildNumber: bar.presenter.buildNumber
                        palette: "deepEmerald"
                        language: bar.viewModel.language
                        showBuild: false
                        showFeedbackButton: true
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
                Text {
                    objectName: "tagline"
                    text: bar.texts.tagline
                    textFormat: Text.PlainText
                    color: ZarnGlassTokens.textSecondary
                    font.pixelSize: 11
                    elide: Text.ElideRight
                    width: Math.min(implicitWidth, row.width - identity.x - actions.width - 60)
                }
            }
        }
        Item {
            width: Math.max(0, row.width - identity.width - actions.width - 2 * row.spacing)
            height: 1
        }
        Row {
            id: actions
            spacing: 10
            anchors.verticalCenter: parent.verticalCenter
            WorkspaceGlassButton {
                objectName: "turtleToggle"
                isActive: bar.presenter.turtleActive
                symbol: bar.presenter.turtleSymbol
                symbolColor: bar.presenter.turtleColor
                text: bar.presenter.turtleText
                tooltip: bar.texts.turtleTooltip
                onClicked: bar.viewModel.toggleAltSpeedMode()
            }
            WorkspaceGlassButton {
                objectName: "pauseAll"
                symbol: "pause.fill"
                tooltip: bar.texts.pauseAllTooltip
                onClicked: bar.viewModel.transfers.pauseAllTorrents()
            }
            WorkspaceGlassButton {
                objectName: "resumeAll"
                symbol: "play.fill"
                tooltip: bar.texts.resumeAllTooltip
                onClicked: bar.viewModel.transfers.resumeAllTorrents()
            }
            ZarnLanguageMenuButton {
                objectName: "languageMenu"
                language: bar.viewModel.language
                Accessible.name: bar.texts.language
                anchors.verticalCenter: parent.verticalCenter
                onSelect: code => bar.presenter.chooseLanguage(code)
            }
            WorkspaceGlassButton {
                objectName: "createTorrent"
                symbol: "shippingbox.fill"
                text: bar.texts.create
                tooltip: bar.texts.createTooltip
                onClicked: bar.viewModel.openCreateSheet()
            }
            WorkspacePrimaryButton {
                objectName: "addTorrent"
                symbol: "plus.circle.fill"
                text: bar.texts.addTorrent
                onClicked: bar.viewModel.intake.openAddSheet("", "")
            }
        }
    }
}
