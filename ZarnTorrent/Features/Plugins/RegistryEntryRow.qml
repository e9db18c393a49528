import QtQuick
import ZarnKitUI
import ZarnTorrent.Features.Plugins

// One entry of a loaded registry feed: its name, version, kind, digest badge, description
// and author, and the button that installs, updates or reinstalls it.
ZarnGlassCard {
    id: row
    required property string entryID
    required property string name
    required property string version
    required property string author
    required property string kindBadge
    required property bool hasSHA256
    required property string description
    required property int action
    required property string actionLabel
    required property bool isBusy
    required property InstallPluginSheetModel sheet

    readonly property color violet: Qt.rgba(169 / 255, 139 / 255, 1, 1)

    objectName: "registryRow-" + entryID
    padding: 10
    cornerRadius: 10
    implicitHeight: Math.max(texts.implicitHeight, actionButton.implicitHeight) + topPadding + bottomPadding

    // The content is shown at once anyway, so its ids cost nothing.
    // qmllint disable deferred-property-id
    contentItem: Item {
    // qmllint enable deferred-property-id
        Column {
            id: texts
            anchors.left: parent.left
            anchors.right: actionButton.left
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            spacing: 3
            Row {
                spacing: 6
                Text {
                    objectName: "entryName"
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.name
                    textFormat: Text.PlainText
                    color: ZarnGlassTokens.textPrimary
                    font.pixelSize: 11
                    font.bold: true
                }
                Text {
                    objectName: "entryVersion"
                    anchors.verticalCenter: parent.verticalCenter
                    text: "v" + row.version
                    textFormat: Text.PlainText
                    color: ZarnGlassTokens.textMuted
                    font.pixelSize: 10
                    font.family: "monospace"
                }
                Text {
                    objectName: "entryKind"
                    anchors.verticalCenter: parent.verticalCenter
                    leftPadding: 5.5
                    rightPadding: 5.5
                    topPadding: 1.5
                    bottomPadding: 1.5
                    text: row.kindBadge
                    textFormat: Text.PlainText
                    color: row.violet
                    font.pixelSize: 9
                    font.weight: Font.DemiBold
                    Rectangle {
                        z: -1
                        anchors.fill: parent
                        radius: height / 2
                        color: Qt.rgba(row.violet.r, row.violet.g, row.violet.b, 0.15)
                    }
                }
                ZarnLabel {
                    objectName: "entrySHA256"
                    visible: row.hasSHA256
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: "checkmark.seal.fill"
                    text: "SHA-256"
                    color: ZarnGlassTokens.success
                    spacing: 3
                }
            }
            Text {
                objectName: "entryDescription"
                width: parent.width
                text: row.description
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                color: ZarnGlassTokens.textSecondary
                font.pixelSize: 10
            }
            Text {
                objectName: "entryAuthor"
                width: parent.width
                text: "by " + row.author
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: ZarnGlassTokens.textMuted
                font.pixelSize: 10
            }
        }
        SheetPrimaryButton {
            id: actionButton
            objectName: "entryActionButton"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: row.actionLabel
            busy: row.isBusy
            enabled: !row.isBusy
            fontSize: 10
            fontWeight: row.action === InstallPluginSheetModel.Reinstall ? Font.Normal : Font.DemiBold
            onClicked: row.sheet.installEntry(row.entryID)
        }
    }
}
