pragma ComponentBehavior: Bound

import QtQuick
import ZarnKitUI
import ZarnTorrent.Features.Transfers

// What the queue shows when no transfer passes the filter.
Item {
    id: hero
    objectName: "emptyQueueHero"
    required property WorkspacePresenter presenter
    readonly property color accent: presenter.accent
    readonly property workspaceTexts texts: presenter.texts

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 40, 640)
        spacing: 16
        Item {
            width: 78
            height: 78
            anchors.horizontalCenter: parent.horizontalCenter
            Rectangle {
                anchors.fill: parent
                radius: 39
                color: Qt.rgba(hero.accent.r, hero.accent.g, hero.accent.b, 0.14)
                border.width: 1.5
                border.color: Qt.rgba(hero.accent.r, hero.accent.g, hero.accent.b, 0.35)
            }
            ZarnSymbol {
                anchors.centerIn: parent
                width: 38
                height: 38
                name: "arrow.up.arrow.down.circle.fill"
                color: hero.accent
            }
        }
        Column {
            width: parent.width
            spacing: 6
            Text {
                objectName: "heroTitle"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: hero.texts.heroTitle
                textFormat: Text.PlainText
                color: ZarnGlassTokens.textPrimary
                font.pixelSize: 17
                font.bold: true
            }
            Text {
                objectName: "heroDescription"
                width: Math.min(parent.width, 460)
                anchors.horizontalCenter: parent.horizontalCenter
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: hero.texts.heroDescription
                textFormat: Text.PlainText
                color: ZarnGlassTokens.textSecondary
                font.pixelSize: 13
            }
        }
        Row {
            spacing: 8
            anchors.horizontalCenter: parent.horizontalCenter
            Repeater {
                model: hero.presenter.featureChips
                delegate: FeatureChip {
                    required property string symbol
                    required text
                    icon: symbol
                    accent: hero.accent
                }
            }
        }
    }
}
