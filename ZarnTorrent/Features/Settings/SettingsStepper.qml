import QtQuick
import ZarnKitUI
import ZarnTorrent.Features.Settings

// A stepper bound to one whole-number setting: its title carries the value, and a step
// past either end of the range is not offered.
Row {
    id: root
    required property SettingsPagePresenter presenter
    required property int kind
    readonly property settingsPageView view: root.presenter.view
    readonly property int value: root.view.stepperValues?.[root.kind] ?? 0
    readonly property var range: root.view.stepperRanges?.[root.kind] ?? ({from: 0, to: 0, step: 1})
    property real fontSize: 12

    spacing: 8
    Text {
        objectName: "stepperTitle"
        text: root.view.stepperTitles?.[root.kind] ?? ""
        textFormat: Text.PlainText
        font.pixelSize: root.fontSize
        color: ZarnGlassTokens.textPrimary
        anchors.verticalCenter: parent.verticalCenter
    }
    ZarnGlassButtonStyle {
        objectName: "stepDown"
        text: "−"
        topPadding: 2
        bottomPadding: 2
        enabled: root.value - root.range.step >= root.range.from
        Accessible.name: "−"
        onClicked: root.presenter.setStepper(root.kind, root.value - root.range.step)
    }
    ZarnGlassButtonStyle {
        objectName: "stepUp"
        text: "+"
        topPadding: 2
        bottomPadding: 2
        enabled: root.value + root.range.step <= root.range.to
        Accessible.name: "+"
        onClicked: root.presenter.setStepper(root.kind, root.value + root.range.step)
    }
}
