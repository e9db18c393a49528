import QtQuick
import QtQuick.Controls
import ZarnTorrent

// A pop-up list of fixed values bound to one setting; a stored value that matches none
// selects nothing.
ComboBox {
    id: control
    required property SettingsPagePresenter presenter
    required property int kind

    font.pixelSize: 12
    model: control.presenter.texts.choices?.[control.kind] ?? []
    currentIndex: control.presenter.view.choiceIndex?.[control.kind] ?? -1
    displayText: control.currentIndex < 0 ? "" : control.currentText
    onActivated: index => control.presenter.choose(control.kind, index)
}
