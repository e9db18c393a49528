import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import ZarnKitUI

// One provider choice: symbol and check mark, title, subtitle.
T.AbstractButton {
    id: tile
    property string title: ""
    property string subtitle: ""
    property string symbol: ""
    property bool selected: false
    property color accent: ZarnGlassTokens.accentCyan

    padding: 10
    implicitWidth: 100
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    Accessible.name: title

    background: ZarnContinuousShape {
        objectName: "tileBackground"
        radius: 10
        fillColor: tile.selected ? ZarnGlassTokens.surface3 : ZarnGlassTokens.surface1
        strokeColor: tile.selected ? Qt.rgba(tile.accent.r, tile.accent.g, tile.accent.b, 0.85) : ZarnGlassTokens.borderSubtle
        strokeWidth: 1
    }
    contentItem: ColumnLayout {
        spacing: 4
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            ZarnSymbol {
                name: tile.symbol
                color: tile.selected ? tile.accent : ZarnGlassTokens.textSecondary
                Layout.preferredWidth: 12
                Layout.preferredHeight: 12
            }
            Item { Layout.fillWidth: true }
            ZarnSymbol {
                objectName: "tileCheck"
                visible: tile.selected
                name: "checkmark.circle.fill"
                color: tile.accent
                Layout.preferredWidth: 12
                Layout.preferredHeight: 12
            }
        }
        Text {
            Layout.fillWidth: true
            text: tile.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: 12
            font.weight: Font.DemiBold
            color: ZarnGlassTokens.textPrimary
        }
        Text {
            Layout.fillWidth: true
            text: tile.subtitle
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: 10
            color: ZarnGlassTokens.textSecondary
        }
    }
}
