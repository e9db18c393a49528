import QtQuick
import ZarnKitUI
import ZarnTorrent.Features.RSS

// One matched item of the last manual check, with its download button.
Rectangle {
    id: row
    required property RSSPagePresenter presenter
    required property string id
    required property string title
    required property string source
    property string downloadText

    objectName: "rssItemRow"
    width: parent ? parent.width : 400
    implicitHeight: Math.max(texts.implicitHeight, downloadButton.implicitHeight) + 16
    radius: 8
    color: ZarnGlassTokens.surface1

    Column {
        id: texts
        x: 8
        width: row.width - downloadButton.width - 24
        spacing: 2
        anchors.verticalCenter: parent.verticalCenter
        Text {
            objectName: "itemTitle"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            width: parent.width
            text: row.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: 11
            font.weight: Font.DemiBold
            color: ZarnGlassTokens.textPrimary
        }
        Text {
            objectName: "itemSource"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            width: parent.width
            text: row.source
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 10
            color: ZarnGlassTokens.textMuted
        }
    }
    ZarnGlassButtonStyle {
        id: downloadButton
        objectName: "itemDownload"
        text: row.downloadText
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        onClicked: row.presenter.download(row.id)
    }
}
