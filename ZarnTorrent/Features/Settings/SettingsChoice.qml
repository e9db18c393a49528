import QtQuick
import QtQuick.Controls
import ZarnTorrent.Features.Settings

// A pop-up list of fixed values bound to one setting; a stored value that matches none
// selects nothing.
ComboBox {
    id: control
    required property SettingsPagePresenter presenter
    required property int kind
    readonly property settingsPageTexts texts: control.presenter.texts
    readonly property settingsPageView view: control.presenter.view

    font.pixelSize: 12
    model: control.texts.choices?.[control.kind] ?? []
    currentIndex: control.view.choiceIndex?.[control.kind] ?? -1
    displayText: control.currentIndex < 0 ? "" : control.currentText
    onActivated: index => control.presenter.choose(control.kind, index)
}
