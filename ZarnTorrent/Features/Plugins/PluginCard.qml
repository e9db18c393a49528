pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import ZarnKitUI
import ZarnTorrent.Common
import ZarnTorrent.Features.Plugins

// One plug-in: who it is, its health, its permissions and controls, the execution-trust
// banner of a script plug-in, the last test and, expanded, its configuration form.
ZarnGlassCard {
    id: card
    required property var host
    required property string id
    required property string name
    required property string versionText
    required property string kindText
    required property color kindColor
    required property string authorText
    required property bool isBuiltIn
    required property bool isEnabled
    required property string symbolName
    required property string description
    required property string healthText
    required property color healthColor
    required property KeyedListModel permissions
    required property bool hasFiles
    required property int trustState
    required property string trustTitle
    required property string lastTested
    required property bool hasFields
    required property bool expanded
    required property bool testing
    required property KeyedListModel fields
    required property string secretsNote
    readonly property var presenter: host.presenter
    readonly property pluginsPageTexts texts: host.texts
    readonly property color accent: host.accent

    objectName: "pluginCard"
    padding: 14
    cornerRadius: 13
    Accessible.role: Accessible.Grouping
    Accessible.name: name

    // The content is shown at once anyway, so its ids cost nothing.
    // qmllint disable deferred-property-id
    contentItem: ColumnLayout {
    // qmllint enable deferred-property-id
        spacing: 10
        RowLayout {
            spacing: 12
            Layout.fillWidth: true
            Item {
                Layout.alignment: Qt.AlignTop
                implicitWidth: 38; implicitHeight: 38
                ZarnContinuousShape {
                    anchors.fill: parent; radius: 10
                    fillColor: card.isEnabled ? Qt.rgba(card.accent.r, card.accent.g, card.accent.b, 0.18) : ZarnGlassTokens.surface2
                }
                ZarnSymbol {
                    anchors.centerIn: parent; width: 16; height: 16
                    name: card.symbolName
                    color: card.isEnabled ? card.accent : ZarnGlassTokens.textSecondary
                }
            }
            ColumnLayout {
                spacing: 4
                Layout.fillWidth: true
                Row {
                    spacing: 6
                    Text {
                        objectName: "pluginName"
                        text: card.name; textFormat: Text.PlainText
                        font.pixelSize: 14; font.bold: true; color: ZarnGlassTokens.textPrimary
                    }
                    Text {
                        text: card.versionText; textFormat: Text.PlainText
                        font.pixelSize: 10; font.family: "DejaVu Sans Mono"; color: ZarnGlassTokens.textMuted
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    WorkspacePill {
                        objectName: "kindBadge"
                        text: card.kindText; color: card.kindColor
                        fill: Qt.rgba(card.kindColor.r, card.kindColor.g, card.kindColor.b, 0.15)
                        fontSize: 9.5
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        visible: card.authorText !== ""
                        text: card.authorText; textFormat: Text.PlainText
                        font.pixelSize: 10; color: ZarnGlassTokens.textMuted
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Item {
                        objectName: "healthBadge"
                        visible: card.healthText !== ""
                        implicitWidth: healthRow.implicitWidth + 14
                        implicitHeight: healthRow.implicitHeight + 4
                        anchors.verticalCenter: parent.verticalCenter
                        ZarnContinuousShape {
                            anchors.fill: parent; capsule: true
                            fillColor: Qt.rgba(card.healthColor.r, card.healthColor.g, card.healthColor.b, 0.14)
                        }
                        Row {
                            id: healthRow
                            anchors.centerIn: parent
                            spacing: 4
                            Rectangle { width: 6; height: 6; radius: 3; color: card.healthColor; anchors.verticalCenter: parent.verticalCenter }
                            Text {
                                text: card.healthText; textFormat: Text.PlainText
                                font.pixelSize: 10; font.weight: Font.DemiBold; font.family: "DejaVu Sans Mono"
                                color: card.healthColor
                            }
                        }
                    }
                }
                Text {
                    Layout.fillWidth: true
                    text: card.description; textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font.pixelSize: 11; color: ZarnGlassTokens.textSecondary
                }
                RowLayout {
                    objectName: "externalMetaRow"
                    visible: !card.isBuiltIn
                    spacing: 6
                    Layout.topMargin: 2
                    Layout.fillWidth: true
                    Repeater {
                        model: card.permissions
                        WorkspacePill {
                            required property string label
                            required property color tint
                            objectName: "permissionChip"
                            text: label; color: tint
                            fontSize: 9; monospaced: true; horizontalPadding: 5.5
                        }
                    }
                    Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
                    WorkspaceGlassButton {
                        objectName: "filesButton"
                        visible: card.hasFiles
                        symbol: "folder"; text: card.texts.files
                        onClicked: card.presenter.revealManifest(card.id)
                    }
                    WorkspaceGlassButton {
                        objectName: "exportButton"
                        symbol: "square.and.arrow.up"; symbolColor: card.accent; text: card.texts.export
                        onClicked: card.presenter.exportPlugin(card.id)
                    }
                    WorkspaceGlassButton {
                        objectName: "uninstallButton"
                        symbol: "trash"; symbolColor: ZarnGlassTokens.danger; text: card.texts.uninstall
                        onClicked: card.presenter.requestUninstall(card.id)
                    }
                }
            }
            RowLayout {
                Layout.alignment: Qt.AlignTop
                spacing: 8
                WorkspaceGlassButton {
                    objectName: "configureButton"
                    visible: card.hasFields
                    symbol: card.expanded ? "chevron.up" : "slider.horizontal.3"
                    text: card.expanded ? card.texts.hide : card.texts.configure
                    onClicked: card.presenter.toggleConfigure(card.id)
                }
                InspectorBusyButton {
                    objectName: "testButton"
                    visible: !card.hasFields
                    busy: card.testing
                    enabled: !busy
                    symbol: "bolt.horizontal.circle"
                    text: busy ? "" : card.texts.test
                    Accessible.name: card.texts.test
                    onClicked: card.presenter.testPlugin(card.id)
                }
                Switch {
                    objectName: "enableSwitch"
                    checked: card.isEnabled
                    Accessible.name: card.name
                    onToggled: {
                        const wanted = checked
                        checked = Qt.binding(() => card.isEnabled)
                        card.presenter.setEnabled(card.id, wanted)
                    }
                }
            }
        }

        // Execution trust: 1 trusted, 2 awaiting approval, 3 changed on disk.
        RowLayout {
            objectName: "executionTrustBanner"
            visible: card.trustState !== 0
            Layout.fillWidth: true
            spacing: 10
            ZarnSymbol {
                name: card.trustState === 1 ? "checkmark.shield.fill" : "exclamationmark.shield.fill"
                color: card.trustState === 1 ? ZarnGlassTokens.success : ZarnGlassTokens.warning
                width: 14; height: 14
            }
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Text {
                    objectName: "trustTitle"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    text: card.trustTitle; textFormat: Text.PlainText
                    font.pixelSize: 11; font.bold: true
                    color: card.trustState === 1 ? ZarnGlassTokens.success : ZarnGlassTokens.warning
                }
                Text {
                    visible: card.trustState !== 1
                    text: card.texts.trustHint; textFormat: Text.PlainText
                    font.pixelSize: 10; color: ZarnGlassTokens.textSecondary
                }
            }
            WorkspaceGlassButton {
                objectName: "inspectCodeButton"
                visible: card.trustState !== 1 && card.hasFiles
                text: card.texts.inspectCode
                onClicked: card.presenter.revealManifest(card.id)
            }
            WorkspacePrimaryButton {
                objectName: "approveButton"
                visible: card.trustState > 1
                text: card.texts.approve
                onClicked: card.presenter.setTrust(card.id, true)
            }
            WorkspaceGlassButton {
                objectName: "revokeButton"
                visible: card.trustState === 1
                text: card.texts.revoke
                onClicked: card.presenter.setTrust(card.id, false)
            }
        }

        Row {
            objectName: "lastTestLine"
            visible: card.lastTested !== ""
            spacing: 6
            ZarnSymbol { name: "checkmark.seal.fill"; color: card.accent; width: 10; height: 10; anchors.verticalCenter: parent.verticalCenter }
            Text {
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                text: card.lastTested; textFormat: Text.PlainText
                font.pixelSize: 11; font.family: "DejaVu Sans Mono"; color: ZarnGlassTokens.textPrimary
            }
        }

        Rectangle { visible: card.expanded; Layout.fillWidth: true; height: 1; color: ZarnGlassTokens.borderSubtle }

        // Configuration form.
        ColumnLayout {
            objectName: "pluginConfigForm"
            visible: card.expanded
            Layout.fillWidth: true
            spacing: 10
            // Keyed by field: an input stays the same object, with its focus and text, while
            // the card or the plug-in list is published again.
            Repeater {
                model: card.expanded ? card.fields : null
                RowLayout {
                    id: fieldRow
                    required property string id
                    required property string label
                    required property string kind
                    required property string prompt
                    required property string value
                    required property bool toggleOn
                    required property string secretText
                    required property bool secretSaved
                    required property var choices
                    objectName: "fieldEditorRow"
                    spacing: 10
                    Layout.fillWidth: true
                    ColumnLayout {
                        visible: fieldRow.kind !== "toggle"
                        Layout.preferredWidth: 210
                        spacing: 2
                        Text {
                            text: fieldRow.label; textFormat: Text.PlainText
                            font.pixelSize: 11; font.weight: Font.Medium; color: ZarnGlassTokens.textSecondary
                        }
                        Row {
                            visible: fieldRow.kind === "secret" && fieldRow.secretSaved
                            spacing: 4
                            ZarnSymbol { name: "lock.fill"; color: ZarnGlassTokens.success; width: 9; height: 9 }
                            Text {
                                objectName: "savedSecretBadge"
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                                text: card.texts.savedInKeyring; textFormat: Text.PlainText
                                font.pixelSize: 10; color: ZarnGlassTokens.success
                            }
                        }
                    }
                    TextField {
                        objectName: "fieldEditor"
                        visible: fieldRow.kind === "text" || fieldRow.kind === "number"
                        Layout.fillWidth: true
                        text: fieldRow.value
                        placeholderText: fieldRow.prompt
                        Accessible.name: fieldRow.label
                        Accessible.description: fieldRow.prompt
                        font.family: "DejaVu Sans Mono"; font.pixelSize: 11
                        onTextEdited: card.presenter.setFieldValue(card.id, fieldRow.id, text)
                    }
                    ZarnSecretField {
                        id: secretEditor
                        objectName: "secretEditor"
                        visible: fieldRow.kind === "secret"
                        Layout.fillWidth: true
                        horizontalPadding: 8
                        verticalPadding: 7
                        cornerRadius: 6
                        focusColor: card.accent
                        font.family: "DejaVu Sans Mono"; font.pixelSize: 11
                        text: fieldRow.secretText
                        label: fieldRow.label
                        placeholderText: fieldRow.prompt
                        onTextEdited: card.presenter.setSecretValue(card.id, fieldRow.id, text)
                        Connections {
                            target: card.presenter
                            function onDraftSecretsCleared(pluginID: string) {
                                if (pluginID === card.id)
                                    secretEditor.clear()
                            }
                        }
                    }
                    CheckBox {
                        objectName: "toggleEditor"
                        visible: fieldRow.kind === "toggle"
                        text: fieldRow.label
                        font.pixelSize: 11
                        checked: fieldRow.toggleOn
                        onToggled: card.presenter.setFieldValue(card.id, fieldRow.id, checked ? "true" : "false")
                    }
                    Item { visible: fieldRow.kind === "choice"; Layout.fillWidth: true }
                    Row {
                        objectName: "choiceEditor"
                        visible: fieldRow.kind === "choice"
                        Layout.preferredWidth: 220
                        spacing: 2
                        Repeater {
                            model: fieldRow.choices
                            WorkspaceGlassButton {
                                required property string modelData
                                text: modelData
                                isActive: modelData === fieldRow.value
                                onClicked: card.presenter.setFieldValue(card.id, fieldRow.id, modelData)
                            }
                        }
                    }
                }
            }
            RowLayout {
                spacing: 10
                Layout.topMargin: 4
                WorkspacePrimaryButton {
                    objectName: "saveConfigButton"
                    symbol: "checkmark.circle.fill"; text: card.texts.save
                    onClicked: card.presenter.saveConfiguration(card.id)
                }
                InspectorBusyButton {
                    objectName: "testPluginButton"
                    busy: card.testing
                    enabled: !busy
                    symbol: "bolt.horizontal.circle"
                    text: busy ? "" : card.texts.testPlugin
                    Accessible.name: card.texts.testPlugin
                    onClicked: card.presenter.saveAndTest(card.id)
                }
                Item { Layout.fillWidth: true }
                Row {
                    visible: card.secretsNote !== ""
                    spacing: 4
                    ZarnSymbol { name: "key.fill"; color: ZarnGlassTokens.textMuted; width: 9; height: 9; anchors.verticalCenter: parent.verticalCenter }
                    Text {
                        objectName: "secretsNote"
                        text: card.secretsNote; textFormat: Text.PlainText
                        font.pixelSize: 10; color: ZarnGlassTokens.textMuted
                    }
                }
            }
        }
    }
}
