import QtQuick
import QtQuick.Controls
import ZarnKitUI
import ZarnTorrent.Features.Settings

// A switch bound to one setting through the page's state object.
Switch {
    id: control
    required property SettingsPagePresenter presenter
    required property int kind
    property string title
    readonly property settingsPageView view: control.presenter.view

    width: parent ? parent.width : implicitWidth
    text: control.title
    font.pixelSize: 12
    checked: control.view.switches?.[control.kind] ?? false
    Accessible.name: control.title
    onToggled: control.presenter.setSwitch(control.kind, control.checked)
    contentItem: Text {
        leftPadding: control.indicator.width + control.spacing
        text: control.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: control.font
        color: control.enabled ? ZarnGlassTokens.textPrimary : ZarnGlassTokens.textMuted
        verticalAlignment: Text.AlignVCenter
    }
}
