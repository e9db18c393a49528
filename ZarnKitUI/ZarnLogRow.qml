import QtQuick
import QtQuick.Layouts
import ZarnKitUI

// One log entry: time of day, level, category and the message.
Item {
    id: root
    // {time, level, levelLabel, category, message}
    property var entry: ({})
    property color accent: "white"
    readonly property color levelColor: entry.level === "error" ? ZarnGlassTokens.danger
                                      : entry.level === "warn" ? ZarnGlassTokens.warning
                                      : entry.level === "info" ? ZarnGlassTokens.success : ZarnGlassTokens.textMuted

    implicitWidth: row.implicitWidth + 12
    implicitHeight: row.implicitHeight + 6

    ZarnContinuousShape {
        anchors.fill: parent
        radius: 6
        fillColor: ZarnGlassTokens.surface1
        opacity: 0.65
    }
    RowLayout {
        id: row
        x: 6
        y: 3
        width: root.width - 12
        spacing: 8
        Text {
            objectName: "time"
            Layout.preferredWidth: 66
            Layout.alignment: Qt.AlignTop
            text: root.entry.time
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 10
            font.family: "monospace"
            color: ZarnGlassTokens.textMuted
        }
        Text {
            objectName: "level"
            Layout.preferredWidth: 42
            Layout.alignment: Qt.AlignTop
            text: root.entry.levelLabel
            textFormat: Text.PlainText
            font.pointSize: 7.5  // 10 pixels at 96 dpi: the 9.5-point level label
            font.bold: true
            font.family: "monospace"
            color: root.levelColor
        }
        Text {
            objectName: "category"
            Layout.preferredWidth: 82
            Layout.maximumWidth: 82
            Layout.alignment: Qt.AlignTop
            text: "[" + root.entry.category + "]"
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 10
            font.family: "monospace"
            color: Qt.rgba(root.accent.r, root.accent.g, root.accent.b, 0.9)
        }
        TextEdit {
            objectName: "message"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            text: root.entry.message
            textFormat: TextEdit.PlainText
            font.pixelSize: 11
            color: ZarnGlassTokens.textPrimary
        }
    }
}
