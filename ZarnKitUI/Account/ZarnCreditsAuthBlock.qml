import QtQuick
import QtQuick.Layouts
import ZarnKitUI

// Connecting to a credits account: sign-in through the browser, a device code or a
// pasted connection code. Every route is one call on the account; the block shows what
// the account publishes while it runs, and no error of its own.
ColumnLayout {
    id: block
    property ZarnCreditsAccount account
    property color accent: ZarnGlassTokens.accentCyan
    property string language: "en"
    property bool compact: false
    readonly property ZarnCreditsAuthUIState uiState: ZarnCreditsAuthUIState { account: block.account }
    readonly property bool signedIn: account !== null && account.isSignedIn
    readonly property bool signingIn: account !== null && account.isSigningIn
    readonly property bool hasDeviceCode: account !== null && account.hasPendingDeviceSignIn
    readonly property string connectURL: account ? account.pendingConnectURL : ""
    readonly property string portalHost: "account.halvorn.com"

    function t(en: string, tr: string): string { return ZarnKit.text(en, tr, language) }

    spacing: 8

    MouseArea {
        objectName: "switchAccountRow"
        visible: block.signedIn
        Layout.fillWidth: true
        implicitHeight: switchRow.implicitHeight
        onClicked: block.uiState.showReconnectOptions = !block.uiState.showReconnectOptions
        RowLayout {
            id: switchRow
            anchors.fill: parent
            spacing: 6
            ZarnSymbol {
                objectName: "switchChevron"
                name: block.uiState.showReconnectOptions ? "chevron.down" : "chevron.right"
                color: ZarnGlassTokens.textSecondary
                width: 10
                height: 10
            }
            Text {
                text: block.t("Switch Account", "Hesap Değiştir")
                textFormat: Text.PlainText
                font.pixelSize: 11
                font.weight: Font.Medium
                color: ZarnGlassTokens.textSecondary
            }
            Item { Layout.fillWidth: true }
        }
    }

    ColumnLayout {
        objectName: "authButtons"
        visible: !block.signedIn || block.uiState.showReconnectOptions
        Layout.fillWidth: true
        spacing: 8

        ZarnPrimaryButtonStyle {
            objectName: "browserSignInButton"
            enabled: !block.signingIn
            text: block.t("Sign In via Browser ↗", "Tarayıcı Üzerinden Giriş Yap ↗")
            onClicked: block.account.startOneClickSignIn()
        }
        RowLayout {
            objectName: "statusRow"
            visible: block.signingIn
            Layout.fillWidth: true
            spacing: 8
            ZarnSpinner { running: visible; color: "white" }
            Text {
                objectName: "statusText"
                text: block.hasDeviceCode ? block.t("Waiting for device approval in browser…", "Tarayıcıda cihaz onayı bekleniyor…")
                                          : block.t("Complete sign-in in your browser…", "Tarayıcıda oturum açmayı tamamlayın…")
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: ZarnGlassTokens.textSecondary
            }
            Item { Layout.fillWidth: true }
            ZarnGlassButtonStyle {
                objectName: "openBrowserButton"
                visible: !block.hasDeviceCode && block.connectURL !== ""
                text: block.t("Open Browser ↗", "Tarayıcıda Aç ↗")
                onClicked: block.uiState.openURL(block.connectURL)
            }
            ZarnGlassButtonStyle {
                objectName: "cancelButton"
                text: block.t("Cancel", "İptal")
                onClicked: block.account.cancelPendingSignIn()
            }
        }
        RowLayout {
            objectName: "deviceCodeRow"
            visible: block.hasDeviceCode
            spacing: 8
            Text {
                objectName: "userCode"
                text: block.account ? block.account.deviceUserCode : ""
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.bold: true
                font.family: "monospace"
                color: block.accent
                leftPadding: 10
                rightPadding: 10
                topPadding: 5
                bottomPadding: 5
                ZarnContinuousShape { z: -1; anchors.fill: parent; radius: 8; fillColor: ZarnGlassTokens.surface2; strokeWidth: 0 }
            }
            ZarnGlassButtonStyle {
                objectName: "copyButton"
                text: block.uiState.copiedCode ? block.t("Copied", "Kopyalandı") : block.t("Copy", "Kopyala")
                onClicked: block.uiState.copyCode()
            }
            ZarnGlassButtonStyle {
                objectName: "openDeviceButton"
                visible: block.uiState.deviceOpenURL !== ""
                text: block.t("Open ↗", "Aç ↗")
                onClicked: block.uiState.openURL(block.uiState.deviceOpenURL)
            }
        }
        MouseArea {
            objectName: "otherOptionsRow"
            Layout.fillWidth: true
            implicitHeight: otherRow.implicitHeight
            onClicked: block.uiState.showOtherOptions = !block.uiState.showOtherOptions
            RowLayout {
                id: otherRow
                anchors.fill: parent
                spacing: 5
                ZarnSymbol {
                    name: block.uiState.showOtherOptions ? "chevron.down" : "chevron.right"
                    color: ZarnGlassTokens.textMuted
                    width: 9.5
                    height: 9.5
                }
                Text {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: block.t("Other sign-in options (Device Code, Connection Code)", "Diğer giriş yöntemleri (Cihaz Kodu, Bağlantı Kodu)")
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    font.weight: Font.Medium
                    color: ZarnGlassTokens.textSecondary
                }
            }
        }
        ZarnFlowLayout {
            objectName: "otherOptions"
            visible: block.uiState.showOtherOptions
            Layout.fillWidth: true
            spacing: 7
            lineSpacing: 7
            ZarnGlassButtonStyle {
                objectName: "deviceCodeButton"
                symbol: "qrcode"
                enabled: !block.signingIn
                text: block.t("Device Code", "Cihaz Koduyla Bağlan")
                onClicked: block.account.startDeviceSignIn()
            }
            ZarnGlassButtonStyle {
                id: connectionCodeButton
                objectName: "connectionCodeButton"
                symbol: "key.fill"
                isActive: block.uiState.showManualToken
                text: block.t("Connection Code", "Bağlantı Kodu Gir")
                onClicked: block.uiState.showManualToken = !block.uiState.showManualToken
            }
        }
        RowLayout {
            objectName: "connectionCodeRow"
            visible: block.uiState.showOtherOptions && block.uiState.showManualToken
            Layout.fillWidth: true
            spacing: 6
            ZarnSecretField {
                objectName: "tokenField"
                Layout.fillWidth: true
                horizontalPadding: 8
                verticalPadding: 6
                // Named by the button that shows it: the row has no label of its own.
                label: connectionCodeButton.text
                placeholderText: block.t("Paste " + block.portalHost + " connection code (hvc_…)…",
                                         block.portalHost + " bağlantı kodunu yapıştırın (hvc_…)…")
                text: block.uiState.manualTokenInput
                onTextEdited: block.uiState.manualTokenInput = text
            }
            ZarnPrimaryButtonStyle {
                objectName: "saveTokenButton"
                enabled: block.uiState.canSaveToken
                text: block.t("Save", "Kaydet")
                onClicked: block.uiState.saveManualToken()
            }
        }
    }
}
