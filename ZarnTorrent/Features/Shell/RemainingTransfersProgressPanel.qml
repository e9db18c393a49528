pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import ZarnKitUI
import ZarnTorrent.Common
import ZarnTorrent.Features.Shell

// The carousel of remaining downloads: one slide at a time, advancing every 3.5 s while
// the pointer is elsewhere, with previous and next, a page indicator and a counter.
Rectangle {
    id: panel
    required property TorrentShellController shell
    readonly property KeyedListModel items: shell.remainingItems
    readonly property int count: items.count
    readonly property int active: shell.sliderIndex
    readonly property string activeID: shell.sliderItemID
    property string shownID: ""
    // A new slide comes in and the shown one leaves; the direction picks both edges.
    signal slideChanged(string entering, string leaving, bool backward)
    onActiveIDChanged: {
        const leaving = shownID
        shownID = activeID
        slideChanged(activeID, leaving, shell.sliderBackward)
    }
    Component.onCompleted: shownID = activeID

    implicitHeight: row.implicitHeight + 16
    radius: 12
    color: ZarnGlassTokens.surface1
    border.width: 1
    border.color: count > 0 ? Qt.rgba(shell.sliderStartColor.r, shell.sliderStartColor.g, shell.sliderStartColor.b, 0.36)
                            : "transparent"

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
            height: 24
            clip: true

            // The shown slide and the one leaving, each moving and fading over 0.28 s.
            Repeater {
                model: panel.shell.carouselSlides
                delegate: SlideRow {
                    id: slide
                    width: slideArea.width
                    shell: panel.shell
                    x: torrentID === panel.shownID ? 0 : slideArea.width
                    opacity: torrentID === panel.shownID ? 1 : 0
                    visible: opacity > 0

                    ParallelAnimation {
                        id: move
                        property real fromX: 0
                        property real toX: 0
                        property real toOpacity: 1
                        NumberAnimation {
                            target: slide; property: "x"; from: move.fromX; to: move.toX
                            duration: 280; easing.type: Easing.InOutQuad
                        }
                        NumberAnimation {
                            target: slide; property: "opacity"; to: move.toOpacity
                            duration: 280; easing.type: Easing.InOutQuad
                        }
                    }
                    Connections {
                        target: panel
                        function onSlideChanged(entering: string, leaving: string, backward: bool) {
                            const w = slideArea.width
                            move.stop()
                            if (slide.torrentID === entering) {
                                move.fromX = backward ? -w : w
                                move.toX = 0
                                move.toOpacity = 1
                                slide.opacity = 0
                                move.start()
                            } else if (slide.torrentID === leaving) {
                                move.fromX = slide.x
                                move.toX = backward ? w : -w
                                move.toOpacity = 0
                                move.start()
                            } else {
                                slide.opacity = 0
                            }
                        }
                    }
                }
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
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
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
                    model: panel.shell.showsPageIndicator ? panel.items : null
                    delegate: Rectangle {
                        required property int index
                        required property string name
                        required property color startColor
                        width: index === panel.active ? 16 : 6
                        height: 6
                        radius: 3
                        color: index === panel.active ? startColor : Qt.rgba(startColor.r, startColor.g, startColor.b, 0.32)
                        ToolTip.visible: dotArea.containsMouse
                        ToolTip.text: name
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
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                textFormat: Text.PlainText
                font.family: "monospace"
                font.pixelSize: 10
                font.bold: true
                color: panel.count > 0 ? panel.shell.sliderEndColor : ZarnGlassTokens.textSecondary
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
