import QtQuick
import ZarnKitUI

// One card of the settings page: the header (title, symbol, and an optional trailing status
// in a bold monospaced caption) above the card's rows.
ZarnGlassCard {
    id: card
    property string title
    property string symbol
    property color accent: ZarnGlassTokens.textPrimary
    property string status: ""
    property string statusSymbol: ""
    property color statusColor: card.accent
    property real rowSpacing: 12
    default property alias rows: body.data

    padding: 16
    cornerRadius: 14

    implicitHeight: layout.implicitHeight + card.topPadding + card.bottomPadding

    Column {
        id: layout
        x: card.leftPadding
        y: card.topPadding
        width: card.availableWidth
        spacing: card.rowSpacing
        Item {
            width: parent.width
            implicitHeight: Math.max(header.implicitHeight, statusRow.implicitHeight)
            ZarnLabel {
                id: header
                objectName: "cardTitle"
                anchors.left: parent.left
                headline: true
                symbol: card.symbol
                text: card.title
                color: card.accent
                anchors.verticalCenter: parent.verticalCenter
            }
            Row {
                id: statusRow
                visible: card.status !== ""
                spacing: 4
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                ZarnSymbol {
                    visible: card.statusSymbol !== ""
                    name: card.statusSymbol
                    color: card.statusColor
                    width: 11
                    height: 11
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    objectName: "cardStatus"
                    text: card.status
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    textFormat: Text.PlainText
                    font.family: "monospace"
                    font.pixelSize: 11
                    font.bold: true
                    color: card.statusColor
                }
            }
        }
        Column {
            id: body
            width: parent.width
            spacing: card.rowSpacing
        }
    }
}
