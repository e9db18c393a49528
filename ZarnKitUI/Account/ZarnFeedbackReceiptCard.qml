import QtQuick
import QtQuick.Layouts
import QtQuick.Controls
import ZarnKitUI

// What the composer shows after a send: the thanks, the service's words, the reference.
ZarnGlassCard {
    id: card
    property ZarnFeedbackSheetState uiState
    property string language: "en"
    property bool closable: false
    property color accent: "white"
    signal done()

    function t(en: string, tr: string): string { return ZarnKit.text(en, tr, language) }

    padding: 20
    cornerRadius: 14
    contentItem: ColumnLayout {
        spacing: 12
        RowLayout {
            spacing: 8
            ZarnSymbol { name: "checkmark.seal.fill"; color: ZarnGlassTokens.success; width: 22; height: 22 }
            Text {
                objectName: "receiptTitle"
                text: card.t("Thank you for sharing!", "Zaman ayırıp yazdığınız için teşekkürler!")
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: "white"
            }
        }
        Text {
            objectName: "receiptMessage"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: card.uiState ? card.uiState.receiptMessage : ""
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: ZarnGlassTokens.textSecondary
        }
        RowLayout {
            spacing: 10
            Label {
                objectName: "reference"
                text: card.t("Reference", "Takip Kodu") + ": " + (card.uiState ? card.uiState.receiptReference : "")
                textFormat: Text.PlainText
                font.pixelSize: 11
                font.family: "monospace"
                font.bold: true
                color: "white"
                leftPadding: 10
                rightPadding: 10
                topPadding: 5
                bottomPadding: 5
                background: ZarnContinuousShape { radius: 8; fillColor: ZarnGlassTokens.surface2 }
            }
            Text {
                objectName: "attachments"
                visible: card.uiState !== null && card.uiState.receiptAttachments >= 1
                text: "\u{1F4F7} " + (card.uiState ? card.uiState.receiptAttachments.toFixed(0) : "")
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: ZarnGlassTokens.textSecondary
            }
        }
        RowLayout {
            Layout.topMargin: 4
            ZarnGlassButtonStyle {
                objectName: "anotherButton"
                text: card.t("Send Another Note", "Yeni Bildirim Gönder")
                fontSize: 11
                onClicked: card.uiState.resetForAnotherNote()
            }
            Item { Layout.fillWidth: true }
            ZarnAccentButton {
                objectName: "doneButton"
                visible: card.closable
                accent: card.accent
                text: card.t("Done", "Tamam")
                onClicked: card.done()
            }
        }
    }
}
