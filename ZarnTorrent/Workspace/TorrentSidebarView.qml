pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import ZarnKitUI
import ZarnTorrent

// The left column: the eight list filters, the pages, the categories and the system pages.
Item {
    id: sidebar
    objectName: "torrentSidebar"
    required property WorkspacePresenter presenter
    readonly property color accent: presenter.accent

    ZarnContinuousShape {
        anchors.fill: parent
        radius: 14
        fillColor: ZarnGlassTokens.surface1
        strokeColor: ZarnGlassTokens.borderSubtle
        strokeWidth: 1
    }

    Flickable {
        x: 10
        y: 10
        width: parent.width - 20
        height: parent.height - 20
        clip: true
        contentHeight: column.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        Column {
            id: column
            width: parent.width
            spacing: 5
            Repeater {
                model: sidebar.presenter.sidebarRows
                delegate: Item {
                    id: entry
                    required property var modelData
                    readonly property string kind: modelData.kind
                    width: column.width
                    implicitHeight: kind === "header" ? header.implicitHeight : kind === "divider" ? 13
                                                                              : button.implicitHeight
                    Text {
                        id: header
                        visible: entry.kind === "header"
                        leftPadding: 8
                        rightPadding: 8
                        topPadding: 2
                        text: entry.modelData.title
                        textFormat: Text.PlainText
                        color: ZarnGlassTokens.textMuted
                        font.pixelSize: 10
                        font.bold: true
                        Accessible.role: Accessible.Heading
                    }
                    Rectangle {
                        visible: entry.kind === "divider"
                        width: parent.width
                        height: 1
                        y: 6
                        color: ZarnGlassTokens.borderSubtle
                    }
                        AbstractButton {
                            id: button
                            visible: entry.kind === "filter" || entry.kind === "category"
                            width: entry.width
                            readonly property bool isFilter: entry.modelData.kind === "filter"
                            readonly property bool selected: entry.modelData.selected
                            objectName: isFilter ? "sidebarFilter" + entry.modelData.filter
                                                 : "sidebarCategory" + entry.modelData.category
                            implicitHeight: rowContent.implicitHeight + (isFilter ? 13 : 11)
                            Accessible.role: Accessible.Button
                            Accessible.name: entry.modelData.count === "" ? entry.modelData.title
                                             : entry.modelData.title + " " + entry.modelData.count
                            Accessible.checked: selected
                            onClicked: isFilter ? sidebar.presenter.tapFilter(entry.modelData.filter)
                                                : sidebar.presenter.tapCategory(entry.modelData.category)
                            background: ZarnContinuousShape {
                                radius: 8
                                fillColor: !button.selected ? "transparent"
                                         : button.isFilter ? ZarnGlassTokens.surface3 : ZarnGlassTokens.surface2
                            }
                            Item {
                                anchors.fill: parent
                                Row {
                                    id: rowContent
                                    x: 9
                                    width: parent.width - 18
                                    spacing: 8
                                    anchors.verticalCenter: parent.verticalCenter
                                    Item {
                                        width: 16
                                        height: 14
                                        anchors.verticalCenter: parent.verticalCenter
                                        ZarnSymbol {
                                            objectName: "sidebarSymbol"
                                            anchors.centerIn: parent
                                            width: button.isFilter ? 14 : 12
                                            height: width
                                            name: entry.modelData.symbol
                                            color: button.selected ? sidebar.accent
                                                 : button.isFilter ? ZarnGlassTokens.textSecondary : ZarnGlassTokens.textMuted
                                        }
                                    }
                                    Text {
                                        width: rowContent.width - 24 - count.width - rowContent.spacing
                                        text: entry.modelData.title
                                        textFormat: Text.PlainText
                                        elide: Text.ElideRight
                                        maximumLineCount: 1
                                        color: button.isFilter || button.selected ? ZarnGlassTokens.textPrimary
                                                                                  : ZarnGlassTokens.textSecondary
                                        font.pixelSize: button.isFilter ? 13 : 12
                                        font.weight: button.selected ? Font.DemiBold
                                                   : button.isFilter ? Font.Medium : Font.Normal
                                        anchors.verticalCenter: parent.verticalCenter
                                    }
                                    Text {
                                        id: count
                                        objectName: "sidebarCount"
                                        text: entry.modelData.count
                                        visible: text !== ""
                                        width: visible ? implicitWidth : 0
                                        textFormat: Text.PlainText
                                        color: button.selected ? sidebar.accent : ZarnGlassTokens.textMuted
                                        font.pixelSize: 10
                                        font.family: "DejaVu Sans Mono"
                                        anchors.verticalCenter: parent.verticalCenter
                                    }
                                }
                            }
                        }
                }
            }
        }
    }
}
