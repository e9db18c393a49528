pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import ZarnKitUI
import ZarnTorrent

// The carousel of remaining downloads: one slide at a time, advancing every 3.5 s while
// the pointer is elsewhere, with previous and next, a page indicator and a counter.
Rectangle {
    id: panel
    required property TorrentShellController shell
    readonly property var items: shell.remainingItems
    readonly property int count: items.length
    readonly property int active: shell.sliderIndex
    readonly property var item: count > 0 ? items[Math.min(active, count - 1)] : null

    implicitHeight: row.implicitHeight + 16
    radius: 12
    color: ZarnGlassTokens.surface1
    border.width: 1
    border.color: item ? Qt.rgba(item.startColor.r, item.startColor.g, item.startColor.b, 0.36) : "transparent"

    HoverHandler {
        onHoveredChanged: panel.shell.sliderHovered = hovered
    }

    Row {
        id: row
        x: 12
        y: 8
        width: parent.width - 24
        spacing: 10

        Item {
            id: slideArea
            objectName: "slideArea"
            width: row.width - (panel.count >= 2 ? controls.width + 11 + row.spacing * 2 : 0)
            height: slide.implicitHeight
            clip: true

            SlideRow {
                id: slide
                width: parent.width
                shell: panel.shell
                item: panel.item
            }
        }
        Rectangle {
            visible: panel.count >= 2
            width: 1
            height: 18
            anchors.verticalCenter: parent.verticalCenter
            color: ZarnGlassTokens.borderSubtle
        }
        Row {
            id: controls
            objectName: "carouselControls"
            visible: panel.count >= 2
            spacing: 7
            anchors.verticalCenter: parent.verticalCenter

            Rectangle {
                visible: panel.shell.leftChipText.length > 0
                anchors.verticalCenter: parent.verticalCenter
                width: chip.implicitWidth + 14
                height: chip.implicitHeight + 5
                radius: height / 2
                color: ZarnGlassTokens.surface2
                Text {
                    id: chip
                    anchors.centerIn: parent
                    text: panel.shell.leftChipText
                    textFormat: Text.PlainText
                    font.family: "monospace"
                    font.pixelSize: 10
                    font.weight: Font.DemiBold
                    color: ZarnGlassTokens.textSecondary
                }
            }
            CarouselButton {
                objectName: "previousButton"
                symbol: "chevron.left"
                help: panel.shell.carouselTexts.previousHelp
                onClicked: panel.shell.sliderStep(-1)
            }
            Row {
                objectName: "pageIndicator"
                visible: panel.shell.showsPageIndicator
                spacing: 4
                anchors.verticalCenter: parent.verticalCenter
                Repeater {
                    model: panel.shell.showsPageIndicator ? panel.items : []
                    delegate: Rectangle {
                        required property var modelData
                        required property int index
                        width: index === panel.active ? 16 : 6
                        height: 6
                        radius: 3
                        color: index === panel.active ? modelData.startColor
                                                      : Qt.rgba(modelData.startColor.r, modelData.startColor.g, modelData.startColor.b, 0.32)
                        ToolTip.visible: dotArea.containsMouse
                        ToolTip.text: modelData.name
                        MouseArea {
                            id: dotArea
                            anchors.fill: parent
                            anchors.margins: -3
                            hoverEnabled: true
                            onClicked: panel.shell.sliderSelect(parent.index)
                        }
                    }
                }
            }
            Text {
                objectName: "counter"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.max(26, implicitWidth)
                text: panel.shell.sliderCounter
                textFormat: Text.PlainText
                font.family: "monospace"
                font.pixelSize: 10
                font.bold: true
                color: panel.item ? panel.item.endColor : ZarnGlassTokens.textSecondary
            }
            CarouselButton {
                objectName: "nextButton"
                symbol: "chevron.right"
                help: panel.shell.carouselTexts.nextHelp
                onClicked: panel.shell.sliderStep(1)
            }
        }
    }
}
