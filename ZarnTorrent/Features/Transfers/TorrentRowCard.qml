pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import ZarnKitUI
import ZarnTorrent.Common
import ZarnTorrent.Features.Transfers

// One transfer of the queue: badge, name and flags, status line, progress bar, stats,
// the optional list of unfinished files, the action strip and the context menu.
Item {
    id: card
    required property TorrentViewModel viewModel
    required property string torrentID
    required property bool isSelected
    required property TorrentRowUIState rowState
    required property color accent
    // The ellipsis menu's accessible name.
    property string moreActionsName: ""
    // The row's roles: everything the card shows of its torrent.
    required property string name
    required property string badgeSymbol
    required property string statusLabel
    required property color progressColor
    required property bool showsLock
    required property string lockTooltip
    required property bool showsSequential
    required property string limitBadge
    required property string limitTooltip
    required property string sizeSummary
    required property string remainingPill
    required property string swarmText
    required property string etaText
    required property string percentText
    required property string percentLeftText
    required property string downloadRate
    required property bool downloadMoving
    required property string uploadRate
    required property bool uploadMoving
    required property string filesToggleText
    required property string healthScore
    required property color healthColor
    required property string healthTooltip
    required property string ratioText
    required property string categoryLabel
    required property color startColor
    required property color endColor
    required property real progress
    required property bool running
    readonly property TorrentRowCardPresenter presenter: TorrentRowCardPresenter {
        viewModel: card.viewModel
        torrentID: card.torrentID
        running: card.running
        menusShown: contextMenu.shown || strip.menuShown
        filesShown: card.filesShown
    }
    readonly property color upload: Qt.rgba(92 / 255, 196 / 255, 1, 1)
    readonly property string mono: "DejaVu Sans Mono"
    // A card leaving the list outlives its row's state by a moment.
    readonly property bool filesShown: rowState?.showRemainingFiles ?? false
    readonly property bool showsFiles: filesShown && presenter.fileLines.count > 0
    // A hovered card leaving the list has no window to show a tooltip in.
    readonly property bool inWindow: Window.window !== null

    objectName: "torrentRowCard"
    implicitHeight: content.implicitHeight + 24
    Accessible.role: Accessible.ListItem
    Accessible.name: card.name + ", " + card.statusLabel
    Accessible.selected: isSelected

    ZarnContinuousShape {
        objectName: "cardBackground"
        anchors.fill: parent
        radius: 12
        fillColor: card.isSelected ? ZarnGlassTokens.surface3 : ZarnGlassTokens.surface1
        strokeColor: card.isSelected ? Qt.rgba(card.accent.r, card.accent.g, card.accent.b, 0.65)
                                     : ZarnGlassTokens.borderSubtle
        strokeWidth: card.isSelected ? 1.3 : 1
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.RightButton
        onClicked: contextMenu.popup()
    }
    TorrentCommandsMenu {
        id: contextMenu
        objectName: "cardContextMenu"
        host: card
        entries: card.presenter.contextMenu
        onChosen: command => card.presenter.run(command)
    }

    Column {
        id: content
        x: 12
        y: 12
        width: card.width - 24
        spacing: 8

        // Header: badge, name and status lines, action strip.
        Item {
            width: content.width
            height: Math.max(badge.height, texts.implicitHeight, strip.implicitHeight)
            Item {
                id: badge
                objectName: "statusIconBadge"
                width: 34
                height: 34
                ZarnContinuousShape {
                    anchors.fill: parent
                    radius: 9
                    fillColor: Qt.rgba(card.progressColor.r, card.progressColor.g, card.progressColor.b, 0.16)
                }
                ZarnSymbol {
                    objectName: "statusSymbol"
                    anchors.centerIn: parent
                    width: 16
                    height: 16
                    name: card.badgeSymbol
                    color: card.progressColor
                }
            }
            Column {
                id: texts
                x: badge.width + 10
                width: strip.x - x - 4
                spacing: 3
                Row {
                    spacing: 6
                    width: texts.width
                    Text {
                        objectName: "torrentName"
                        width: Math.min(implicitWidth, texts.width - flags.width - 6)
                        text: card.name
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                        color: ZarnGlassTokens.textPrimary
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                    }
                    Row {
                        id: flags
                        spacing: 6
                        anchors.verticalCenter: parent.verticalCenter
                        ShownPart {
                            shown: card.showsLock
                            anchors.verticalCenter: parent.verticalCenter
                            part: Component {
                                ZarnSymbol {
                                    objectName: "lockFlag"
                                    name: "lock.fill"
                                    color: ZarnGlassTokens.warning
                                    width: 10
                                    height: 10
                                    Accessible.name: card.lockTooltip
                                    HoverHandler { id: lockHover }
                                    ToolTip.visible: lockHover.hovered && card.inWindow
                                    ToolTip.text: card.lockTooltip
                                }
                            }
                        }
                        ShownPart {
                            shown: card.showsSequential
                            part: Component {
                                WorkspacePill {
                                    objectName: "sequentialPill"
                                    text: "SEQ"
                                    color: card.accent
                                    fill: Qt.rgba(color.r, color.g, color.b, 0.16)
                                    fontSize: 9
                                    weight: Font.Bold
                                    monospaced: true
                                    horizontalPadding: 5
                                }
                            }
                        }
                        ShownPart {
                            shown: card.limitBadge !== ""
                            part: Component {
                                WorkspacePill {
                                    objectName: "limitBadge"
                                    text: card.limitBadge
                                    color: ZarnGlassTokens.warning
                                    fill: Qt.rgba(color.r, color.g, color.b, 0.16)
                                    fontSize: 9
                                    weight: Font.Bold
                                    monospaced: true
                                    horizontalPadding: 5
                                    HoverHandler { id: limitHover }
                                    ToolTip.visible: limitHover.hovered && card.inWindow
                                    ToolTip.text: card.limitTooltip
                                }
                            }
                        }
                    }
                }
                Row {
                    spacing: 10
                    WorkspacePill {
                        objectName: "statusPill"
                        text: card.statusLabel
                        color: card.progressColor
                        horizontalPadding: 6.5
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        objectName: "sizeSummary"
                        text: card.sizeSummary
                        textFormat: Text.PlainText
                        color: ZarnGlassTokens.textSecondary
                        font.pixelSize: 11
                        font.family: card.mono
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    ShownPart {
                        shown: card.remainingPill !== ""
                        anchors.verticalCenter: parent.verticalCenter
                        part: Component {
                            WorkspacePill {
                                objectName: "remainingPill"
                                text: card.remainingPill
                                color: card.startColor
                                fontSize: 10.5
                                monospaced: true
                                verticalPadding: 1
                            }
                        }
                    }
                    Text {
                        text: "·"
                        color: ZarnGlassTokens.textMuted
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        objectName: "swarmText"
                        text: card.swarmText
                        textFormat: Text.PlainText
                        color: ZarnGlassTokens.textSecondary
                        font.pixelSize: 11
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        visible: text !== ""
                        text: card.etaText
                        textFormat: Text.PlainText
                        color: card.accent
                        font.pixelSize: 11
                        font.family: card.mono
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
            }
            TorrentRowActionButtons {
                id: strip
                x: parent.width - width
                presenter: card.presenter
                moreActionsName: card.moreActionsName
            }
        }

        // Progress bar: 8 high, a fill of at least 5 for a begun transfer.
        Item {
            id: bar
            objectName: "progressBar"
            width: content.width
            height: 8
            ZarnContinuousShape {
                anchors.fill: parent
                radius: 4
                fillColor: Qt.rgba(1, 1, 1, 0.10)
                strokeColor: Qt.rgba(1, 1, 1, 0.08)
                strokeWidth: 0.75
            }
            Rectangle {
                objectName: "progressFill"
                height: parent.height
                radius: 4
                width: card.presenter.fillWidth(bar.width, card.progress, 5)
                visible: width > 0
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: card.startColor }
                    GradientStop { position: 1; color: card.endColor }
                }
            }
        }

        // Stats row.
        Item {
            width: content.width
            height: stats.implicitHeight
            Row {
                id: stats
                spacing: 12
                Row {
                    spacing: 5
                    anchors.verticalCenter: parent.verticalCenter
                    Text {
                        objectName: "percentText"
                        text: card.percentText
                        textFormat: Text.PlainText
                        color: ZarnGlassTokens.textPrimary
                        font.pixelSize: 11
                        font.bold: true
                        font.family: card.mono
                    }
                    Text {
                        visible: text !== ""
                        text: card.percentLeftText
                        textFormat: Text.PlainText
                        color: ZarnGlassTokens.textMuted
                        font.pixelSize: 10
                        font.family: card.mono
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
                Row {
                    spacing: 4
                    anchors.verticalCenter: parent.verticalCenter
                    ZarnSymbol {
                        name: "arrow.down"
                        color: card.accent
                        width: 10
                        height: 10
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        text: card.downloadRate
                        textFormat: Text.PlainText
                        color: card.downloadMoving ? ZarnGlassTokens.textPrimary : ZarnGlassTokens.textMuted
                        font.pixelSize: 11
                        font.weight: Font.Medium
                        font.family: card.mono
                    }
                }
                Row {
                    spacing: 4
                    anchors.verticalCenter: parent.verticalCenter
                    ZarnSymbol {
                        name: "arrow.up"
                        color: card.upload
                        width: 10
                        height: 10
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        text: card.uploadRate
                        textFormat: Text.PlainText
                        color: card.uploadMoving ? ZarnGlassTokens.textPrimary : ZarnGlassTokens.textMuted
                        font.pixelSize: 11
                        font.weight: Font.Medium
                        font.family: card.mono
                    }
                }
                ShownPart {
                    shown: card.filesToggleText !== ""
                    anchors.verticalCenter: parent.verticalCenter
                    part: Component {
                        AbstractButton {
                            // The screen reader's "Press" clicks it, as a pointer would.
                            Accessible.onPressAction: clicked()
                            objectName: "remainingFilesToggle"
                            Accessible.name: card.filesToggleText
                            onClicked: card.rowState.showRemainingFiles = !card.rowState.showRemainingFiles
                            background: ZarnContinuousShape {
                                capsule: true
                                fillColor: Qt.rgba(card.startColor.r, card.startColor.g, card.startColor.b, 0.14)
                            }
                            contentItem: Row {
                                spacing: 4
                                leftPadding: 6.5
                                rightPadding: 6.5
                                topPadding: 2
                                bottomPadding: 2
                                ZarnSymbol {
                                    name: "doc.on.doc.fill"
                                    color: card.startColor
                                    width: 9
                                    height: 9
                                    anchors.verticalCenter: parent.verticalCenter
                                }
                                Text {
                                    text: card.filesToggleText
                                    textFormat: Text.PlainText
                                    color: card.startColor
                                    font.pixelSize: 10
                                    font.weight: Font.DemiBold
                                }
                                ZarnSymbol {
                                    name: card.filesShown ? "chevron.up" : "chevron.down"
                                    color: card.startColor
                                    width: 9
                                    height: 9
                                    anchors.verticalCenter: parent.verticalCenter
                                }
                            }
                        }
                    }
                }
            }
            Row {
                x: parent.width - width
                spacing: 12
                anchors.verticalCenter: parent.verticalCenter
                Item {
                    id: health
                    objectName: "healthPill"
                    readonly property color tint: card.healthColor
                    implicitWidth: healthRow.implicitWidth + 12
                    implicitHeight: healthRow.implicitHeight + 4
                    anchors.verticalCenter: parent.verticalCenter
                    Accessible.name: card.healthTooltip
                    HoverHandler { id: healthHover }
                    ToolTip.visible: healthHover.hovered && card.inWindow
                    ToolTip.text: card.healthTooltip
                    ZarnContinuousShape {
                        anchors.fill: parent
                        capsule: true
                        fillColor: Qt.rgba(health.tint.r, health.tint.g, health.tint.b, 0.14)
                    }
                    Row {
                        id: healthRow
                        anchors.centerIn: parent
                        spacing: 4
                        Rectangle {
                            objectName: "healthDot"
                            width: 6
                            height: 6
                            radius: 3
                            color: health.tint
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Text {
                            text: card.healthScore
                            textFormat: Text.PlainText
                            // Lightened as a pill's text is, to read on the tinted capsule.
                            color: Qt.tint(health.tint, Qt.rgba(1, 1, 1, 0.5))
                            font.pixelSize: 10
                            font.bold: true
                            font.family: card.mono
                        }
                    }
                }
                Text {
                    objectName: "ratioText"
                    text: card.ratioText
                    textFormat: Text.PlainText
                    color: ZarnGlassTokens.textSecondary
                    font.pixelSize: 11
                    font.family: card.mono
                    anchors.verticalCenter: parent.verticalCenter
                }
                WorkspacePill {
                    text: card.categoryLabel
                    color: ZarnGlassTokens.textMuted
                    fill: ZarnGlassTokens.surface1
                    weight: Font.Medium
                    verticalPadding: 2
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
        }

        // Made when unfolded: a folded card holds no file rows.
        ShownPart {
            shown: card.showsFiles
            width: content.width
            part: Component {
                RemainingFilesBreakdown {
                    width: parent.width
                    presenter: card.presenter
                    accent: card.accent
                    startColor: card.startColor
                    endColor: card.endColor
                }
            }
        }
    }
}
