pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import ZarnKitUI
import ZarnTorrent.Common
import ZarnTorrent.Features.Transfers

// The transfer list: a filter field, the sort menu, "Clear Done", then one card per listed
// transfer (keyed by id, made as they scroll into view) or the empty-queue hero.
Item {
    id: column
    objectName: "queueColumn"
    required property TorrentViewModel viewModel
    required property WorkspacePresenter presenter
    readonly property TorrentTransferList transfers: viewModel.transfers
    readonly property workspaceTexts texts: presenter.texts

    ZarnContinuousShape {
        anchors.fill: parent
        radius: 14
        fillColor: ZarnGlassTokens.surface1
        strokeColor: ZarnGlassTokens.borderSubtle
        strokeWidth: 1
    }

    Item {
        x: 12
        y: 12
        width: parent.width - 24
        height: parent.height - 24
        Row {
            id: header
            width: parent.width
            spacing: 8
            Item {
                width: header.width - sort.width - (clearDone.visible ? clearDone.width + header.spacing : 0) - header.spacing
                height: filterRow.implicitHeight + 12
                anchors.verticalCenter: parent.verticalCenter
                ZarnContinuousShape {
                    anchors.fill: parent
                    radius: 8
                    fillColor: ZarnControlColors.fieldFill
                }
                Row {
                    id: filterRow
                    x: 10
                    y: 6
                    width: parent.width - 20
                    spacing: 6
                    ZarnSymbol {
                        name: "magnifyingglass"
                        color: ZarnGlassTokens.textMuted
                        width: 12
                        height: 12
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    TextField {
                        objectName: "queueFilterField"
                        width: filterRow.width - 18
                        text: column.transfers.searchQuery
                        placeholderText: column.texts.filterPlaceholder
                        placeholderTextColor: ZarnControlColors.placeholder
                        color: ZarnGlassTokens.textPrimary
                        font.pixelSize: 13
                        padding: 0
                        background: null
                        selectByMouse: true
                        Accessible.name: column.texts.filterPlaceholder
                        onTextEdited: column.transfers.searchQuery = text
                    }
                }
            }
            ComboBox {
                id: sort
                objectName: "sortMenu"
                width: 128
                model: column.presenter.sortLabels
                currentIndex: column.transfers.sortOrder
                Accessible.name: column.texts.sortOrder
                anchors.verticalCenter: parent.verticalCenter
                onActivated: index => column.transfers.sortOrder = index
            }
            WorkspaceGlassButton {
                id: clearDone
                objectName: "clearDone"
                visible: column.presenter.clearDoneVisible
                symbol: "checkmark.circle.badge.xmark"
                symbolSize: 10
                fontSize: 10
                text: column.texts.clearDone
                tooltip: column.texts.clearDoneTooltip
                anchors.verticalCenter: parent.verticalCenter
                onClicked: column.transfers.clearCompleted()
            }
        }

        ListView {
            id: list
            objectName: "queueList"
            y: header.height + 10
            width: parent.width
            height: parent.height - y
            visible: count > 0
            clip: true
            spacing: 10
            model: column.transfers.rows
            reuseItems: false
            // Cards are made as they scroll into view, none ahead: each costs a few hundred KiB
            // and its share of the first frame.
            cacheBuffer: 0
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            delegate: TorrentRowCard {
                id: rowCard
                required property string id
                width: list.width
                viewModel: column.viewModel
                torrentID: id
                isSelected: column.transfers.selectedID === id
                rowState: column.presenter.rowState(id)
                accent: column.presenter.accent
                moreActionsName: column.texts.cardActions
                TapHandler {
                    acceptedButtons: Qt.LeftButton
                    onSingleTapped: column.presenter.selectRow(rowCard.id)
                    onDoubleTapped: column.presenter.revealRow(rowCard.id)
                }
            }
        }
        EmptyQueueHero {
            y: header.height + 10
            width: parent.width
            height: parent.height - y
            visible: list.count === 0
            presenter: column.presenter
        }
    }
}
