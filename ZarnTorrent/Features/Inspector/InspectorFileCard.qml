pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ZarnKitUI
import ZarnTorrent.Features.Inspector

// One file of the Files tab: state symbol, path and percentage; sizes, state line and
// the actions its state allows; a priority menu; a bar with a 4-point minimum.
Item {
    id: root
    required property string id
    required property var fileID
    required property string path
    required property string symbol
    required property color symbolColor
    required property color textColor
    required property string percentText
    required property string sizeText
    required property string stateText
    required property color stateColor
    required property bool stateMonospaced
    required property bool skipped
    required property real fraction
    required property bool showsStream
    required property bool showsReveal
    required property bool showsOpen
    required property int priority
    property InspectorPresenter presenter
    property var actions
    property color accent
    property string torrentID
    property inspectorFilesTab tab

    objectName: "fileCard_" + root.id
    implicitHeight: column.implicitHeight + 16
    Accessible.role: Accessible.ListItem
    Accessible.name: root.path

    ZarnContinuousShape { anchors.fill: parent; radius: 8; fillColor: ZarnGlassTokens.surface1 }
    Column {
        id: column
        x: 8
        y: 8
        width: parent.width - 16
        spacing: 5
        RowLayout {
            width: parent.width
            spacing: 6
            ZarnSymbol { objectName: "stateSymbol"; name: root.symbol; color: root.symbolColor; width: 10; height: 10 }
            Text {
                objectName: "filePath"
                Layout.fillWidth: true
                text: root.path
                textFormat: Text.PlainText
                wrapMode: Text.WrapAnywhere
                maximumLineCount: 2
                elide: Text.ElideMiddle
                font.pixelSize: 12
                font.weight: Font.Medium
                color: root.textColor
            }
            Text {
                objectName: "filePercent"
                text: root.percentText
                textFormat: Text.PlainText
                font.pixelSize: 11
                font.bold: true
                font.family: "monospace"
                color: root.textColor
            }
        }
        RowLayout {
            width: parent.width
            spacing: 6
            Column {
                spacing: 1.5
                Text {
                    objectName: "sizeText"
                    text: root.sizeText
                    textFormat: Text.PlainText
                    font.pixelSize: 10
                    font.family: "monospace"
                    color: ZarnGlassTokens.textSecondary
                }
                Text {
                    objectName: "stateText"
                    text: root.stateText
                    textFormat: Text.PlainText
                    font.pixelSize: 10
                    font.weight: root.skipped ? Font.Medium : Font.DemiBold
                    Binding on font.family { when: root.stateMonospaced; value: "monospace" }
                    color: root.stateColor
                }
            }
            Item { Layout.fillWidth: true }
            ZarnGlassButtonStyle {
                objectName: "streamButton"
                visible: root.showsStream
                symbol: "play.tv.fill"
                fontSize: 10.5
                leftPadding: 6
                rightPadding: 6
                Accessible.name: root.tab.streamTooltip
                ToolTip.visible: hovered
                ToolTip.text: root.tab.streamTooltip
                onClicked: root.actions?.streamMediaFileID(root.torrentID, Number(root.fileID), true)
            }
            ZarnGlassButtonStyle {
                objectName: "revealButton"
                visible: root.showsReveal
                symbol: "folder"
                fontSize: 10
                leftPadding: 6
                rightPadding: 6
                Accessible.name: root.tab.revealTooltip
                ToolTip.visible: hovered
                ToolTip.text: root.tab.revealTooltip
                onClicked: root.actions?.revealFileID(root.torrentID, Number(root.fileID))
            }
            ZarnGlassButtonStyle {
                objectName: "openButton"
                visible: root.showsOpen
                symbol: "arrow.up.right.square"
                fontSize: 10
                leftPadding: 6
                rightPadding: 6
                Accessible.name: root.tab.openTooltip
                ToolTip.visible: hovered
                ToolTip.text: root.tab.openTooltip
                onClicked: root.actions?.openDownloadedFileID(root.torrentID, Number(root.fileID))
            }
            InspectorMenuPicker {
                objectName: "priorityMenu"
                implicitWidth: 78
                model: root.presenter ? root.presenter.priorityLabels : []
                // The snapshot's priority; a choice shows with the next publish.
                currentIndex: root.priority
                Accessible.name: root.path
                onActivated: index => {
                    root.actions?.setFilePriorityID(root.torrentID, Number(root.fileID), index)
                    currentIndex = Qt.binding(() => root.priority)
                }
            }
        }
        Item {
            id: bar
            objectName: "fileBar"
            width: parent.width
            height: 5
            ZarnContinuousShape { anchors.fill: parent; capsule: true; fillColor: Qt.rgba(1, 1, 1, 0.09) }
            Rectangle {
                objectName: "fileFill"
                readonly property real fill: {
                    void root.fraction
                    return root.presenter ? root.presenter.fileFillWidth(Number(root.fileID), bar.width) : 0
                }
                visible: fill > 0
                width: fill
                height: bar.height
                radius: height / 2
                color: Qt.rgba(ZarnGlassTokens.textMuted.r, ZarnGlassTokens.textMuted.g, ZarnGlassTokens.textMuted.b, 0.45)
                gradient: root.skipped ? null : statusGradient
                Gradient {
                    id: statusGradient
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: root.tab.statusStart }
                    GradientStop { position: 1; color: root.tab.statusColor }
                }
            }
        }
    }
}
