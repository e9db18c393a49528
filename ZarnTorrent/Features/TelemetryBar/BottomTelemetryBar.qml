pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ZarnKitUI
import ZarnTorrent.Common
import ZarnTorrent.Features.TelemetryBar

// The status strip at the foot of the window: total speeds and their history, then the
// proxy, VPN, sleep, cache, peers, DHT and port indicators (each only when it applies).
Item {
    id: root
    required property TorrentViewModel viewModel
    property color accent: ZarnProductPalette.accentColor("deepEmerald")
    readonly property color uploadBlue: Qt.rgba(92 / 255, 196 / 255, 1, 1)
    readonly property telemetryIndicators indicators: presenter.indicators

    implicitWidth: row.implicitWidth + 28
    implicitHeight: row.implicitHeight + 18

    TelemetryBarPresenter { id: presenter; viewModel: root.viewModel }

    ZarnContinuousShape {
        anchors.fill: parent
        radius: 12
        fillColor: ZarnGlassTokens.surface1
        strokeColor: ZarnGlassTokens.borderSubtle
        strokeWidth: 1
    }

    component Indicator: Row {
        id: indicator
        property telemetryIndicator info
        property bool monospacedDigits: true
        property bool bold: false
        property bool symbolOnly: false
        visible: indicator.info.present
        spacing: 4
        Accessible.role: Accessible.StaticText
        Accessible.name: indicator.info.text || indicator.info.tooltip
        ZarnSymbol {
            name: indicator.info.symbol
            color: indicator.info.color
            width: 11
            height: 11
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            visible: !indicator.symbolOnly
            text: indicator.info.text
            textFormat: Text.PlainText
            font.pixelSize: 10
            font.bold: indicator.bold
            Binding on font.family { when: indicator.monospacedDigits; value: "monospace" }
            color: indicator.info.color
            anchors.verticalCenter: parent.verticalCenter
        }
        HoverHandler { id: hover }
        ToolTip.visible: hover.hovered && indicator.info.tooltip !== ""
        ToolTip.text: indicator.info.tooltip
    }

    RowLayout {
        id: row
        x: 14
        y: 9
        width: parent.width - 28
        spacing: 14

        Row {
            spacing: 10
            Row {
                spacing: 4
                ZarnSymbol { name: "arrow.down"; color: root.accent; width: 9; height: 9; anchors.verticalCenter: parent.verticalCenter }
                Text {
                    objectName: "totalDownload"
                    text: presenter.downloadRateText
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    font.family: "monospace"
                    color: ZarnGlassTokens.textPrimary
                }
            }
            Row {
                spacing: 4
                ZarnSymbol { name: "arrow.up"; color: root.uploadBlue; width: 9; height: 9; anchors.verticalCenter: parent.verticalCenter }
                Text {
                    objectName: "totalUpload"
                    text: presenter.uploadRateText
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    font.family: "monospace"
                    color: ZarnGlassTokens.textPrimary
                }
            }
        }

        Item {
            implicitWidth: 110 + 12
            implicitHeight: 18 + 4
            ZarnContinuousShape { anchors.fill: parent; radius: 6; fillColor: ZarnGlassTokens.surface2 }
            ZarnDualSparklineView {
                objectName: "barSparkline"
                x: 6
                y: 2
                width: 110
                height: 18
                downloadSamples: presenter.downloadHistory
                uploadSamples: presenter.uploadHistory
                downloadColor: root.accent
                uploadColor: root.uploadBlue
            }
        }

        Item { Layout.fillWidth: true }

        Row {
            objectName: "statusGroup"
            spacing: 11
            AbstractButton {
                // The screen reader's "Press" clicks it, as a pointer would.
                Accessible.onPressAction: clicked()
                objectName: "proxyIndicator"
                visible: root.indicators.proxy.present
                implicitWidth: contentItem.implicitWidth
                implicitHeight: contentItem.implicitHeight
                Accessible.name: root.indicators.proxy.tooltip
                contentItem: Indicator { info: root.indicators.proxy; bold: true }
                onClicked: root.viewModel.transfers.selectedFilter = TorrentTransferList.SidebarFilter.Plugins
            }
            Indicator { objectName: "vpnIndicator"; info: root.indicators.vpn; bold: true }
            Indicator { objectName: "sleepIndicator"; info: root.indicators.sleepGuard; symbolOnly: true }
            Indicator { objectName: "cacheIndicator"; info: root.indicators.cache }
            Indicator { objectName: "peersIndicator"; info: root.indicators.peers; monospacedDigits: false }
            Indicator { objectName: "dhtIndicator"; info: root.indicators.dht }
            Indicator { objectName: "portIndicator"; info: root.indicators.port }
        }
    }
}
