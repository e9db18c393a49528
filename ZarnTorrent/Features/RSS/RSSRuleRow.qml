import QtQuick
import QtQuick.Controls
import ZarnKitUI
import ZarnTorrent.Features.RSS

// One configured rule: its switch, name, address, patterns and last outcome, and delete.
Rectangle {
    id: row
    required property RSSPagePresenter presenter
    required property string id
    required property string name
    required property string feedURL
    required property bool isEnabled
    required property string include
    required property string exclude
    required property string outcome
    required property bool outcomeIsError
    property color accent: ZarnGlassTokens.textPrimary

    objectName: "rssRuleRow"
    width: parent ? parent.width : 400
    implicitHeight: content.implicitHeight + 20
    radius: 9
    color: ZarnGlassTokens.surface1

    Row {
        id: content
        x: 10
        y: 10
        width: row.width - 20
        spacing: 10
        CheckBox {
            id: enabledBox
            objectName: "ruleEnabled"
            checked: row.isEnabled
            Accessible.name: row.name
            anchors.verticalCenter: parent.verticalCenter
            onToggled: row.presenter.setRuleEnabled(row.id, enabledBox.checked)
        }
        Column {
            width: content.width - enabledBox.width - deleteButton.width - 20
            spacing: 2
            anchors.verticalCenter: parent.verticalCenter
            Text {
                objectName: "ruleName"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                width: parent.width
                text: row.name
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: ZarnGlassTokens.textPrimary
            }
            Text {
                objectName: "ruleURL"
                width: parent.width
                text: row.feedURL
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.family: "monospace"
                font.pixelSize: 10
                color: ZarnGlassTokens.textMuted
            }
            Row {
                spacing: 8
                Text {
                    objectName: "ruleInclude"
                    visible: row.include !== ""
                    text: row.include
                    textFormat: Text.PlainText
                    font.family: "monospace"
                    font.pixelSize: 10
                    color: row.accent
                }
                Text {
                    objectName: "ruleExclude"
                    visible: row.exclude !== ""
                    text: row.exclude
                    textFormat: Text.PlainText
                    font.family: "monospace"
                    font.pixelSize: 10
                    color: ZarnGlassTokens.warning
                }
                Text {
                    objectName: "ruleOutcome"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    visible: row.outcome !== ""
                    text: row.outcome
                    textFormat: Text.PlainText
                    font.pixelSize: 10
                    color: row.outcomeIsError ? ZarnGlassTokens.danger : ZarnGlassTokens.textSecondary
                }
            }
        }
        ZarnGlassButtonStyle {
            id: deleteButton
            objectName: "ruleDelete"
            symbol: "trash"
            anchors.verticalCenter: parent.verticalCenter
            Accessible.name: "trash"
            onClicked: row.presenter.deleteRule(row.id)
        }
    }
}
