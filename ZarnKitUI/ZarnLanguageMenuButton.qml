import QtQuick
import QtQml.Models
import QtQuick.Controls
import QtQuick.Templates as T
import ZarnKitUI

// A globe and the language's short code on a glass capsule, opening the language menu.
T.AbstractButton {
    id: control
    // The screen reader's "Press" clicks it, as a pointer would.
    Accessible.onPressAction: clicked()
    // Code of the language in force, as the caller knows it.
    property string language: "en"
    readonly property ZarnLanguagePickerState uiState: ZarnLanguagePickerState {
        onSelected: code => control.select(code)
    }
    readonly property string systemMenuLabel: uiState.systemMenuLabel(language)
    readonly property var languages: ZarnKit.sortedLanguages()
    readonly property var languageItems: languages.map(l => ({
        "code": l.code, "displayName": l.displayName,
        "marked": !uiState.isFollowingSystem && l.code === language }))
    readonly property alias menu: menu

    // Called with the language a choice puts in force.
    signal select(string code)

    function chooseSystem() { uiState.chooseSystem() }
    function chooseLanguage(code: string) { uiState.chooseLanguage(code) }

    leftPadding: 8
    rightPadding: 8
    topPadding: 4
    bottomPadding: 4
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    width: implicitWidth  // never stretched or squeezed horizontally
    focusPolicy: Qt.NoFocus
    ToolTip.visible: hovered && !menu.visible
    ToolTip.text: ZarnKit.text("Language", "Dil", language)
    Component.onCompleted: uiState.syncFromDefaults()
    onVisibleChanged: if (visible) uiState.syncFromDefaults()
    onClicked: menu.popup(control, 0, control.height)

    contentItem: Row {
        spacing: 4
        ZarnSymbol {
            name: "globe"
            color: ZarnGlassTokens.textPrimary
            width: 11
            height: 11
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: ZarnKit.shortCode(control.language)
            textFormat: Text.PlainText
            font.pixelSize: 11
            font.weight: Font.DemiBold
            color: ZarnGlassTokens.textPrimary
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    background: ZarnContinuousShape {
        capsule: true
        fillColor: ZarnGlassTokens.surface2
        strokeColor: ZarnGlassTokens.borderSubtle
        strokeWidth: 1
    }

    // The languages' entries are made when the menu first opens, not with the button.
    property bool entriesWanted: false

    // As wide as its widest entry: "System Language (<name>)" with its mark.
    ZarnFittedMenu {
        id: menu
        objectName: "languageMenu"
        onAboutToShow: control.entriesWanted = true
        MenuItem {
            objectName: "systemItem"
            text: control.systemMenuLabel
            icon.source: control.uiState.isFollowingSystem ? "symbols/checkmark.svg" : ""
            onTriggered: control.chooseSystem()
        }
        MenuSeparator {}
    }
    Instantiator {
        active: control.entriesWanted
        model: control.languageItems
        delegate: MenuItem {
            required property var modelData
            text: modelData.displayName
            icon.source: modelData.marked ? "symbols/checkmark.svg" : ""
        }
        onObjectAdded: (index, object) => {
            menu.insertItem(index + 2, object)
            object.triggered.connect(() => control.chooseLanguage(control.languageItems[index].code))
        }
        onObjectRemoved: (index, object) => menu.removeItem(object)
    }
}
