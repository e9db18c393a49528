pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import ZarnKitUI
import ZarnTorrent.Features.Transfers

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
        id: rows
        objectName: "sidebarRows"
        x: 10
        y: 10
        width: parent.width - 20
        height: parent.height - 20
        clip: true
        contentHeight: column.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: scrollBar
        Column {
            id: column
            width: parent.width
            spacing: 5
            Repeater {
                model: sidebar.presenter.sidebarRows
                delegate: Item {
                    id: entry
                    required property string kind
                    required property string title
                    required property string symbol
                    required property int filter
                    required property int category
                    required property string count
                    required property bool selected
                    width: column.width
                    implicitHeight: kind === "header" ? header.implicitHeight : kind === "divider" ? 13
                                                                              : button.implicitHeight
                    Text {
                        id: header
                        visible: entry.kind === "header"
                        leftPadding: 8
                        rightPadding: 8
                        topPadding: 2
                        // Laid out only where it shows: every row has one.
                        text: visible ? entry.title : ""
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
                            // The screen reader's "Press" clicks it, as a pointer would.
                            Accessible.onPressAction: clicked()
                            visible: entry.kind === "filter" || entry.kind === "category"
                            width: entry.width
                            readonly property bool isFilter: entry.kind === "filter"
                            readonly property bool selected: entry.selected
                            objectName: isFilter ? "sidebarFilter" + entry.filter
                                                 : "sidebarCategory" + entry.category
                            implicitHeight: rowContent.implicitHeight + (isFilter ? 13 : 11)
                            Accessible.role: Accessible.Button
                            Accessible.name: entry.count === "" ? entry.title
                                             : entry.title + " " + entry.count
                            Accessible.checked: selected
                            onClicked: isFilter ? sidebar.presenter.tapFilter(entry.filter)
                                                : sidebar.presenter.tapCategory(entry.category)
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
                                            name: entry.symbol
                                            color: button.selected ? sidebar.accent
                                                 : button.isFilter ? ZarnGlassTokens.textSecondary : ZarnGlassTokens.textMuted
                                        }
                                    }
                                    Text {
                                        // The count's implicit width: its own width follows its text
                                        // as the count changes in place.
                                        // The row's spacing before the count only while it shows.
                                        width: rowContent.width - 24
                                               - (count.visible ? count.implicitWidth + rowContent.spacing : 0)
                                        text: button.visible ? entry.title : ""
                                        textFormat: Text.PlainText
                                        // A longer title (the Turkish ones) takes a second line.
                                        wrapMode: Text.Wrap
                                        elide: Text.ElideRight
                                        maximumLineCount: 2
                                        color: button.isFilter || button.selected ? ZarnGlassTokens.textPrimary
                                                                                  : ZarnGlassTokens.textSecondary
                                        font.pixelSize: button.isFilter ? 13 : 12
                                        // One weight whether selected or not: a bolder title
                                        // took a second line when chosen ("Plugins, VPN & Proxy").
                                        font.weight: button.isFilter ? Font.Medium : Font.Normal
                                        anchors.verticalCenter: parent.verticalCenter
                                    }
                                    Text {
                                        id: count
                                        objectName: "sidebarCount"
                                        text: entry.count
                                        visible: text !== ""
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
    // Rows below the fold (the system pages at the default window size) are scrolled to, and
    // the bar in the trailing margin shows that there are more.
    ScrollBar {
        id: scrollBar
        objectName: "sidebarScrollBar"
        anchors.right: parent.right
        anchors.rightMargin: 1
        y: rows.y
        height: rows.height
        policy: rows.contentHeight > rows.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
    }
}
