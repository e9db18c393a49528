pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ZarnKitUI

// The in-app feedback composer: a header, then the form or, after a send, the receipt.
// With `closable` it shows a close button (and answers Escape) and a "Done" button on
// the receipt, each emitting `close`; it never closes itself.
Item {
    id: root
    property string appName
    property string shortVersion
    property string palette: "deepEmerald"
    property string language: "en"
    property string baseURL: ""
    property bool closable: false
    readonly property color accent: ZarnProductPalette.accentColor(palette)
    readonly property ZarnFeedbackSheetState uiState: ZarnFeedbackSheetState {
        appName: root.appName
        shortVersion: root.shortVersion
        language: root.language
        baseURL: root.baseURL
    }

    signal close()

    function t(en: string, tr: string): string { return ZarnKit.text(en, tr, language) }

    implicitWidth: 620
    implicitHeight: 720
    LayoutMirroring.enabled: uiState.rightToLeft
    LayoutMirroring.childrenInherit: true

    Shortcut {
        enabled: root.closable
        sequence: "Escape"
        onActivated: root.close()
    }

    ZarnGroundBackground {
        anchors.fill: parent
        palette: root.palette
    }

    Flickable {
        id: scroller
        objectName: "scroller"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 40
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            x: 20
            y: 20
            width: scroller.width - 40
            spacing: 16

            RowLayout {
                objectName: "headerRow"
                spacing: 12
                ZarnBrandMark {
                    objectName: "brandMark"
                    size: 34
                    style: ZarnKit.resolveAppIdentity(root.appName) !== "" ? "app" : "currentApp"
                    app: ZarnKit.resolveAppIdentity(root.appName)
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    Text {
                        objectName: "headerTitle"
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: root.t("We continuously improve our programs by listening to you",
                                     "Sizi dinleyerek programlarımızı sürekli geliştiriyoruz")
                        textFormat: Text.PlainText
                        font.pixelSize: 16
                        font.bold: true
                        color: "white"
                    }
                    Text {
                        objectName: "headerSubtitle"
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: root.t("Spotted a bug in " + root.appName + ", have a feature wish, or a new app idea? Share your email and an optional screenshot.",
                                     root.appName + " içinde bir hata mı gördünüz, özellik öneriniz ya da yeni bir program fikriniz mi var? E-postanız ve ekran görüntüsüyle bize yazın.")
                        textFormat: Text.PlainText
                        font.pixelSize: 11
                        color: ZarnGlassTokens.textSecondary
                    }
                }
                ZarnSymbolButton {
                    objectName: "closeButton"
                    Accessible.name: root.t("Close", "Kapat")
                    visible: root.closable
                    symbol: "xmark.circle.fill"
                    symbolSize: 18
                    symbolColor: ZarnGlassTokens.textSecondary
                    onClicked: root.close()
                }
            }

            ColumnLayout {
                objectName: "composerForm"
                visible: !root.uiState.hasReceipt
                Layout.fillWidth: true
                spacing: 14

                ZarnGlassCard {
                    objectName: "kindCard"
                    Layout.fillWidth: true
                    padding: 14
                    cornerRadius: 14
                    contentItem: ColumnLayout {
                        spacing: 10
                        Text {
                            text: root.t("What is this about?", "Konu türü")
                            textFormat: Text.PlainText
                            font.pixelSize: 11
                            font.weight: Font.DemiBold
                            color: ZarnGlassTokens.textSecondary
                        }
                        GridLayout {
                            Layout.fillWidth: true
                            columns: 2
                            rowSpacing: 8
                            columnSpacing: 8
                            Repeater {
                                model: root.uiState.kinds
                                delegate: ZarnFeedbackKindChip {
                                    required property string value
                                    required property string kindTitle
                                    required property string kindSymbol
                                    objectName: "kind-" + value
                                    Layout.fillWidth: true
                                    symbol: kindSymbol
                                    title: kindTitle
                                    accent: root.accent
                                    selected: root.uiState.kind === value
                                    onClicked: root.uiState.kind = value
                                }
                            }
                        }
                    }
                }

                ZarnGlassCard {
                    objectName: "fieldsCard"
                    Layout.fillWidth: true
                    padding: 14
                    cornerRadius: 14
                    contentItem: ColumnLayout {
                        spacing: 12
                        RowLayout {
                            spacing: 10
                            ZarnFeedbackFieldBlock {
                                Layout.fillWidth: true
                                Layout.preferredWidth: 1
                                label: root.t("Your Email *", "E-posta Adresiniz *")
                                ZarnGlassInputField {
                                    objectName: "emailField"
                                    Layout.fillWidth: true
                                    placeholderText: root.t("you@example.com", "siz@ornek.com")
                                    placeholderTextColor: ZarnControlColors.placeholder
                                    text: root.uiState.email
                                    onTextEdited: root.uiState.email = text
                                }
                            }
                            ZarnFeedbackFieldBlock {
                                Layout.fillWidth: true
                                Layout.preferredWidth: 1
                                label: root.t("Name (optional)", "Adınız (opsiyonel)")
                                ZarnGlassInputField {
                                    objectName: "nameField"
                                    Layout.fillWidth: true
                                    placeholderText: root.t("Optional", "Opsiyonel")
                                    placeholderTextColor: ZarnControlColors.placeholder
                                    text: root.uiState.senderName
                                    onTextEdited: root.uiState.senderName = text
                                }
                            }
                        }
                        ZarnFeedbackFieldBlock {
                            Layout.fillWidth: true
                            label: root.t("Short Title *", "Kısa Başlık *")
                            ZarnGlassInputField {
                                objectName: "subjectField"
                                Layout.fillWidth: true
                                placeholderText: root.t("Summarize in one line…", "Konuyu tek cümlede özetleyin…")
                                placeholderTextColor: ZarnControlColors.placeholder
                                text: root.uiState.subject
                                onTextEdited: root.uiState.subject = text
                            }
                        }
                        ZarnFeedbackFieldBlock {
                            Layout.fillWidth: true
                            label: root.t("Details *", "Detaylar / Fikriniz *")
                            TextArea {
                                objectName: "messageEditor"
                                Layout.fillWidth: true
                                Layout.minimumHeight: 105
                                wrapMode: TextEdit.Wrap
                                font.pixelSize: 13
                                color: "white"
                                padding: 6
                                text: root.uiState.message
                                onTextChanged: if (text !== root.uiState.message) root.uiState.message = text
                                background: ZarnContinuousShape {
                                    radius: 8
                                    fillColor: ZarnGlassTokens.surface1
                                    strokeColor: ZarnGlassTokens.borderSubtle
                                    strokeWidth: 1
                                }
                            }
                        }
                    }
                }

                ZarnGlassCard {
                    objectName: "screenshotsCard"
                    Layout.fillWidth: true
                    padding: 14
                    cornerRadius: 14
                    contentItem: ColumnLayout {
                        spacing: 10
                        RowLayout {
                            ZarnLabel {
                                symbol: "photo.on.rectangle.angled"
                                text: root.t("Screenshots (optional, up to 5)", "Ekran Görüntüleri (opsiyonel, en fazla 5)")
                                color: "white"
                            }
                            Item { Layout.fillWidth: true }
                            ZarnGlassButtonStyle {
                                objectName: "pasteButton"
                                symbol: "doc.on.clipboard"
                                fontSize: 11
                                text: root.t("Paste Clipboard", "Panodan Yapıştır")
                                onClicked: root.uiState.pasteFromClipboard()
                            }
                            ZarnGlassButtonStyle {
                                objectName: "chooseButton"
                                symbol: "plus.circle"
                                fontSize: 11
                                text: root.t("Choose Image…", "Görsel Seç…")
                                onClicked: root.uiState.pickScreenshotsFromDisk()
                            }
                        }
                        Text {
                            objectName: "statusHint"
                            visible: root.uiState.statusHint !== ""
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            text: root.uiState.statusHint
                            textFormat: Text.PlainText
                            font.pixelSize: 10
                            color: ZarnGlassTokens.textSecondary
                        }
                        ZarnFeedbackScreenshotStrip {
                            objectName: "tileStrip"
                            visible: root.uiState.screenshots.count > 0
                            Layout.fillWidth: true
                            shots: root.uiState.screenshots
                            language: root.language
                            onRemove: id => root.uiState.removeScreenshot(id)
                        }
                    }
                }

                Control {
                    objectName: "errorBanner"
                    visible: root.uiState.errorMessage !== ""
                    Layout.fillWidth: true
                    padding: 10
                    background: ZarnContinuousShape {
                        radius: 10
                        fillColor: Qt.rgba(ZarnGlassTokens.danger.r, ZarnGlassTokens.danger.g, ZarnGlassTokens.danger.b, 0.22)
                    }
                    contentItem: RowLayout {
                        spacing: 8
                        ZarnSymbol { name: "exclamationmark.triangle.fill"; color: ZarnGlassTokens.warning; width: 12; height: 12 }
                        Text {
                            objectName: "errorText"
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            text: root.uiState.errorMessage
                            textFormat: Text.PlainText
                            font.pixelSize: 11
                            color: "white"
                        }
                    }
                }

                RowLayout {
                    objectName: "actionRow"
                    spacing: 10
                    ZarnGlassButtonStyle {
                        objectName: "browserButton"
                        symbol: "safari"
                        fontSize: 11
                        text: root.t("Open in Browser", "Tarayıcıda Aç")
                        onClicked: root.uiState.openInBrowser()
                    }
                    Item { Layout.fillWidth: true }
                    Text {
                        objectName: "versionText"
                        text: root.appName + " v" + root.shortVersion
                        textFormat: Text.PlainText
                        font.pixelSize: 10
                        font.family: "monospace"
                        color: ZarnGlassTokens.textMuted
                    }
                    ZarnAccentButton {
                        objectName: "sendButton"
                        accent: root.accent
                        busy: root.uiState.isSubmitting
                        enabled: !root.uiState.isSubmitting
                        text: root.uiState.isSubmitting ? root.t("Sending…", "Gönderiliyor…")
                                                        : root.t("Send Feedback", "Geri Bildirimi Gönder")
                        onClicked: root.uiState.submitFeedback()
                    }
                }
            }

            ZarnFeedbackReceiptCard {
                objectName: "receiptCard"
                visible: root.uiState.hasReceipt
                Layout.fillWidth: true
                uiState: root.uiState
                language: root.language
                closable: root.closable
                accent: root.accent
                onDone: root.close()
            }
        }
    }
}
