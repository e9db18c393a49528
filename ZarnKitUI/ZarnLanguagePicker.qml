import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ZarnKitUI

// A labelled pop-up picker of "System Language" or one language, for settings forms.
RowLayout {
    id: root
    property string title: ""
    property string language: "en"
    property bool showTitle: true
    readonly property ZarnLanguagePickerState uiState: ZarnLanguagePickerState {
        onSelected: code => root.select(code)
    }
    readonly property string shownTitle: title !== "" ? title : ZarnKit.text("Language", "Dil", language)
    // "system" or a language code.
    readonly property string selection: uiState.isFollowingSystem ? "system" : language
    readonly property var entries: {
        const list = [{ "text": uiState.systemMenuLabel(language), "value": "system", "divider": false },
                      { "text": "", "value": "", "divider": true }]
        for (const l of ZarnKit.sortedLanguages())
            list.push({ "text": l.displayName, "value": l.code, "divider": false })
        return list
    }
    readonly property alias comboBox: combo

    signal select(string code)

    function choose(value: string) {
        if (value === "system")
            uiState.chooseSystem()
        else if (value !== "")
            uiState.chooseLanguage(value)
    }

    spacing: 8
    Component.onCompleted: uiState.syncFromDefaults()
    onVisibleChanged: if (visible) uiState.syncFromDefaults()

    Label {
        visible: root.showTitle
        text: root.shownTitle
        textFormat: Text.PlainText
    }
    ComboBox {
        id: combo
        model: root.entries
        textRole: "text"
        valueRole: "value"
        currentIndex: Math.max(0, indexOfValue(root.selection))
        implicitWidth: root.showTitle ? implicitContentWidth + leftPadding + rightPadding : 260
        Layout.fillWidth: !root.showTitle
        Layout.minimumWidth: root.showTitle ? -1 : 190
        Layout.maximumWidth: root.showTitle ? 100000 : 260
        Layout.alignment: Qt.AlignHCenter
        delegate: MenuItem {
            required property var modelData
            required property int index
            width: ListView.view ? ListView.view.width : implicitWidth
            text: modelData.divider ? "" : modelData.text
            enabled: !modelData.divider
            height: modelData.divider ? 9 : implicitHeight
            highlighted: ListView.isCurrentItem
        }
        onActivated: index => root.choose(valueAt(index))
    }
}
