pragma ComponentBehavior: Bound

import QtQuick
import ZarnKitUI
import ZarnTorrent.Features.Settings

// The global limits, the seeding ratio and the hourly turtle schedule.
SettingsCard {
    id: card
    required property SettingsPagePresenter presenter
    readonly property settingsPageTexts texts: card.presenter.texts
    readonly property settingsPageView view: card.presenter.view
    readonly property bool scheduleOn: card.view.switches?.[SettingsPagePresenter.SpeedSchedule] ?? false

    objectName: "bandwidthAndScheduleCard"
    title: card.texts.bandwidthTitle ?? ""
    symbol: "speedometer"

    Row {
        spacing: 20
        Repeater {
            model: [
                { caption: card.texts.downloadLimit ?? "", kind: SettingsPagePresenter.DownloadLimit, width: 145, name: "downloadLimitChoice" },
                { caption: card.texts.uploadLimit ?? "", kind: SettingsPagePresenter.UploadLimit, width: 145, name: "uploadLimitChoice" },
                { caption: card.texts.seedingRatio ?? "", kind: SettingsPagePresenter.SeedingRatio, width: 130, name: "seedingRatioChoice" }
            ]
            delegate: Column {
                id: limitColumn
                required property var modelData
                spacing: 4
                Text {
                    text: limitColumn.modelData.caption
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    color: ZarnGlassTokens.textSecondary
                }
                SettingsChoice {
                    objectName: limitColumn.modelData.name
                    width: limitColumn.modelData.width
                    presenter: card.presenter
                    kind: limitColumn.modelData.kind
                    Accessible.name: limitColumn.modelData.caption
                }
            }
        }
    }
    Rectangle {
        width: parent.width
        height: 1
        color: ZarnGlassTokens.borderSubtle
    }
    SettingsSwitch {
        objectName: "scheduleSwitch"
        presenter: card.presenter
        kind: SettingsPagePresenter.SpeedSchedule
        title: card.view.scheduleTitle ?? ""
    }
    Row {
        objectName: "scheduleHoursRow"
        visible: card.scheduleOn
        spacing: 16
        SettingsStepper {
            objectName: "startHourStepper"
            presenter: card.presenter
            kind: SettingsPagePresenter.ScheduleStartHour
            fontSize: 11
        }
        SettingsStepper {
            objectName: "endHourStepper"
            presenter: card.presenter
            kind: SettingsPagePresenter.ScheduleEndHour
            fontSize: 11
        }
    }
}
