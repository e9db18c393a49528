import QtQuick
import QtQuick.Layouts
import ZarnKitUI

// One release record: version, build and kind, date, summary and detail lines.
Item {
    id: root
    // {toVersion, heading, date, summary, details}
    property var record: ({})
    property color accent: "white"

    implicitWidth: column.implicitWidth + 20
    implicitHeight: column.implicitHeight + 20

    ZarnContinuousShape {
        anchors.fill: parent
        radius: 10
        fillColor: ZarnGlassTokens.surface1
    }
    ColumnLayout {
        id: column
        x: 10
        y: 10
        width: root.width - 20
        spacing: 5
        RowLayout {
            spacing: 8
            Text {
                text: "v" + root.record.toVersion
                textFormat: Text.PlainText
                font.pixelSize: 13
                font.family: "monospace"
                font.bold: true
                color: root.accent
            }
            Text {
                text: root.record.heading
                textFormat: Text.PlainText
                font.pixelSize: 10
                font.family: "monospace"
                color: ZarnGlassTokens.textSecondary
            }
            Item { Layout.fillWidth: true }
            Text {
                text: root.record.date
                textFormat: Text.PlainText
                font.pixelSize: 10
                font.family: "monospace"
                color: ZarnGlassTokens.textMuted
            }
        }
        Text {
            visible: root.record.summary !== ""
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: root.record.summary
            textFormat: Text.PlainText
            font.pixelSize: 12
            font.weight: Font.Medium
            color: ZarnGlassTokens.textPrimary
        }
        Repeater {
            model: root.record.details
            delegate: Text {
                required property string modelData
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: "• " + modelData
                textFormat: Text.PlainText
                font.pixelSize: 10
                color: ZarnGlassTokens.textSecondary
            }
        }
    }
}
