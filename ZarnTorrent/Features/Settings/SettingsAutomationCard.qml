import QtQuick
import QtQuick.Controls
import ZarnKitUI
import ZarnTorrent.Features.Settings

// Power, clipboard, download order, launcher progress with its legend, the live tile,
// notices, the quit confirmation and the login entry.
SettingsCard {
    id: card
    required property SettingsPagePresenter presenter
    readonly property settingsPageTexts texts: card.presenter.texts
    readonly property settingsPageView view: card.presenter.view

    objectName: "automationCard"
    title: card.texts.automationTitle ?? ""
    symbol: "sparkles"
    rowSpacing: 10

    SettingsSwitch {
        objectName: "preventSleepSwitch"
        presenter: card.presenter
        kind: SettingsPagePresenter.PreventSleep
        title: card.texts.preventSleep ?? ""
    }
    SettingsSwitch {
        objectName: "clipboardSwitch"
        presenter: card.presenter
        kind: SettingsPagePresenter.ClipboardMagnets
        title: card.texts.clipboardMagnets ?? ""
    }
    SettingsSwitch {
        objectName: "sequentialSwitch"
        presenter: card.presenter
        kind: SettingsPagePresenter.SequentialByDefault
        title: card.texts.sequentialByDefault ?? ""
    }
    Column {
        width: parent.width
        spacing: legendRow.visible ? 6 : 0
        SettingsSwitch {
            id: launcherSwitch
            objectName: "launcherProgressSwitch"
            presenter: card.presenter
            kind: SettingsPagePresenter.LauncherProgress
            title: card.texts.launcherProgress ?? ""
        }
        Row {
            id: legendRow
            objectName: "launcherLegend"
            visible: launcherSwitch.checked
            x: 22
            spacing: 10
            Repeater {
                model: card.presenter.legend
                delegate: Row {
                    id: dot
                    required property string label
                    required property color color
                    spacing: 4
                    Rectangle {
                        width: 7
                        height: 7
                        radius: 3.5
                        color: dot.color
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        text: dot.label
                        textFormat: Text.PlainText
                        font.pixelSize: 10
                        color: ZarnGlassTokens.textSecondary
                    }
                }
            }
        }
    }
    SettingsSwitch {
        objectName: "liveTileSwitch"
        presenter: card.presenter
        kind: SettingsPagePresenter.LiveTile
        title: card.texts.liveTile ?? ""
    }
    SettingsSwitch {
        objectName: "completionNoticeSwitch"
        presenter: card.presenter
        kind: SettingsPagePresenter.CompletionNotice
        title: card.texts.completionNotice ?? ""
    }
    SettingsSwitch {
        objectName: "confirmQuitSwitch"
        presenter: card.presenter
        kind: SettingsPagePresenter.ConfirmQuit
        title: card.texts.confirmQuit ?? ""
    }
    Switch {
        id: loginSwitch
        objectName: "launchAtLoginSwitch"
        width: parent.width
        text: card.texts.launchAtLogin ?? ""
        font.pixelSize: 12
        checked: card.view.launchAtLogin ?? false
        Accessible.name: loginSwitch.text
        onToggled: card.presenter.setLaunchAtLogin(loginSwitch.checked)
        contentItem: Text {
            leftPadding: loginSwitch.indicator.width + loginSwitch.spacing
            text: loginSwitch.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: loginSwitch.font
            color: ZarnGlassTokens.textPrimary
            verticalAlignment: Text.AlignVCenter
        }
    }
}
