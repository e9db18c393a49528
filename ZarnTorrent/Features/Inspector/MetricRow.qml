import QtQuick
import QtQuick.Layouts
import ZarnKitUI

// One labelled figure of the metrics card; a long figure loses its middle.
RowLayout {
    id: root
    property string title
    property string figure

    Accessible.role: Accessible.StaticText
    Accessible.name: root.title + " " + root.figure
    Text {
        text: root.title
        textFormat: Text.PlainText
        font.pixelSize: 10
        color: ZarnGlassTokens.textSecondary
    }
    Item { Layout.fillWidth: true }
    Text {
        objectName: "metricValue"
        Layout.maximumWidth: root.width * 0.6
        text: root.figure
        textFormat: Text.PlainText
        maximumLineCount: 1
        elide: Text.ElideMiddle
        horizontalAlignment: Text.AlignRight
        font.pixelSize: 10
        font.weight: Font.Medium
        font.family: "monospace"
        color: ZarnGlassTokens.textPrimary
    }
}
