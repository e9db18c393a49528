import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import ZarnKitUI

// One quick pick: title and badge, two lines of description, the model's name.
T.AbstractButton {
    id: tile
    property string title: ""
    property string badge: ""
    property color badgeTint: ZarnGlassTokens.success
    property string description: ""
    property string modelName: ""
    property bool selected: false
    property color accent: ZarnGlassTokens.accentCyan

    padding: 11
    implicitWidth: 120
    implicitHeight: Math.max(84, implicitContentHeight + topPadding + bottomPadding)
    Accessible.name: title + ", " + modelName

    background: ZarnContinuousShape {
        objectName: "tileBackground"
        radius: 11
        fillColor: tile.selected ? Qt.rgba(tile.accent.r, tile.accent.g, tile.accent.b, 0.16) : ZarnGlassTokens.surface1
        strokeColor: tile.selected ? Qt.rgba(tile.accent.r, tile.accent.g, tile.accent.b, 0.8) : ZarnGlassTokens.borderSubtle
        strokeWidth: 1
    }
    contentItem: ColumnLayout {
        spacing: 5
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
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
                objectName: "tileBadgeText"
                leftPadding: 6.5
                rightPadding: 6.5
                topPadding: 2
                bottomPadding: 2
                text: tile.badge
                textFormat: Text.PlainText
                font.pixelSize: 10
                font.weight: Font.DemiBold
                color: tile.badgeTint
                ZarnContinuousShape {
                    anchors.fill: parent
                    z: -1
                    capsule: true
                    fillColor: Qt.rgba(tile.badgeTint.r, tile.badgeTint.g, tile.badgeTint.b, 0.15)
                }
            }
        }
        Text {
            Layout.fillWidth: true
            text: tile.description
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font.pixelSize: 11
            color: ZarnGlassTokens.textSecondary
        }
        Item { Layout.fillHeight: true }
        Text {
            Layout.fillWidth: true
            text: tile.modelName
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: 10
            font.weight: Font.Medium
            color: ZarnGlassTokens.textMuted
        }
    }
}
