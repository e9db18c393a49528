import QtQuick
import ZarnKitUI
import ZarnTorrent.Features.Settings

// The download folder, category subfolders and the watch folder.
SettingsCard {
    id: card
    required property SettingsPagePresenter presenter
    readonly property settingsPageTexts texts: card.presenter.texts
    readonly property settingsPageView view: card.presenter.view

    objectName: "storageAndWatchCard"
    title: card.texts.storageTitle ?? ""
    symbol: "folder.badge.gearshape"

    Item {
        width: parent.width
        implicitHeight: Math.max(folderColumn.implicitHeight, chooseButton.implicitHeight)
        Column {
            id: folderColumn
            anchors.left: parent.left
            width: parent.width - chooseButton.width - 12
            spacing: 2
            anchors.verticalCenter: parent.verticalCenter
            Text {
                text: card.texts.downloadFolder ?? ""
                textFormat: Text.PlainText
                font.pixelSize: 13
                font.weight: Font.Medium
                color: ZarnGlassTokens.textPrimary
            }
            Text {
                objectName: "downloadFolderPath"
                width: parent.width
                text: card.view.downloadFolder ?? ""
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                maximumLineCount: 1
                font.family: "monospace"
                font.pixelSize: 11
                color: ZarnGlassTokens.textSecondary
            }
        }
        ZarnGlassButtonStyle {
            id: chooseButton
            objectName: "chooseDownloadFolderButton"
            text: card.texts.choose ?? ""
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            onClicked: card.presenter.chooseDownloadFolder()
        }
    }
    SettingsSwitch {
        objectName: "smartSubfoldersSwitch"
        presenter: card.presenter
        kind: SettingsPagePresenter.SmartSubfolders
        title: card.texts.smartSubfolders ?? ""
    }
    Rectangle {
        width: parent.width
        height: 1
        color: ZarnGlassTokens.borderSubtle
    }
    SettingsSwitch {
        objectName: "watchFolderSwitch"
        presenter: card.presenter
        kind: SettingsPagePresenter.WatchFolderEnabled
        title: card.texts.watchFolderEnabled ?? ""
    }
    Item {
        width: parent.width
        implicitHeight: watchButton.implicitHeight
        Text {
            objectName: "watchFolderPath"
            anchors.left: parent.left
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            width: parent.width - watchButton.width - 12
            text: card.view.watchFolder ?? ""
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            maximumLineCount: 1
            font.family: "monospace"
            font.pixelSize: 11
            color: ZarnGlassTokens.textSecondary
            anchors.verticalCenter: parent.verticalCenter
        }
        ZarnGlassButtonStyle {
            id: watchButton
            objectName: "selectWatchFolderButton"
            text: card.texts.selectWatchFolder ?? ""
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            onClicked: card.presenter.chooseWatchFolder()
        }
    }
    SettingsSwitch {
        objectName: "deleteWatchedSwitch"
        presenter: card.presenter
        kind: SettingsPagePresenter.DeleteWatchedFiles
        title: card.texts.deleteWatchedFiles ?? ""
        enabled: card.view.switches?.[SettingsPagePresenter.WatchFolderEnabled] ?? false
    }
}
