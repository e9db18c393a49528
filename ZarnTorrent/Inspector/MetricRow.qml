import QtQuick
import QtQuick.Layouts
import ZarnKitUI

// One labelled figure of the metrics card; a long value loses its middle.
RowLayout {
    id: root
    property string label
    property string value

    Accessible.role: Accessible.StaticText
    Accessible.name: root.label + " " + root.value
    Text {
        text: root.label
        textFormat: Text.PlainText
        font.pixelSize: 10
        color: ZarnGlassTokens.textSecondary
    }
    Item { Layout.fillWidth: true }
    Text {
        objectName: "metricValue"
        Layout.maximumWidth: root.width * 0.6
        text: root.value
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
