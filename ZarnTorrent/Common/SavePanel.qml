import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import ZarnKitUI
import ZarnTorrent.Common

// A save panel: "Save" on its button, the file's own type offered before all files, and a
// typed name (Return or the button) saved in the folder shown. A name that is there
// already, once its type is added, is replaced only when the user says so; "Cancel" there
// goes back to the panel. The answer comes as saved(file), with its type, or cancelled().
FileDialog {
    id: panel
    required property string language
    // The file type offered first, as "Torrent (*.torrent)".
    property string fileType
    // The types the file is saved as (".torrent"); a name without any gets the first.
    property alias extensions: target.extensions
    signal saved(url file)
    signal cancelled()

    fileMode: FileDialog.SaveFile
    acceptLabel: ZarnKit.text("Save", "Kaydet", language)
    nameFilters: [fileType, ZarnKit.text("All Files (*)", "Tüm Dosyalar (*)", language)]
    onVisibleChanged: if (panel.visible) FilePanels.adopt(panel)
    onAccepted: target.check(selectedFile)
    onRejected: panel.cancelled()

    SaveTarget {
        id: target
        onChecked: (file, name, folder, replaces) => {
            if (!replaces) {
                panel.saved(file)
                return
            }
            replaceDialog.file = file
            replaceDialog.name = name
            replaceDialog.folder = folder
            replaceDialog.open()
        }
    }

    Popup {
        id: replaceDialog
        objectName: "replaceDialog"
        property url file
        property string name
        property url folder
        readonly property string title: ZarnKit.text("“%1” already exists. Do you want to replace it?",
                                                     "“%1” zaten var. Değiştirmek istiyor musunuz?",
                                                     panel.language).arg(name)
        readonly property string replaceText: ZarnKit.text("Replace", "Değiştir", panel.language)
        readonly property string cancelText: ZarnKit.text("Cancel", "İptal", panel.language)
        // Answered once: by a button, or as a cancel when closed any other way.
        property bool answered: false

        function answer(replace: bool) {
            if (answered) return
            answered = true
            close()
            if (replace) {
                panel.saved(file)
                return
            }
            // Back to the panel, on the same name, for another one.
            panel.currentFolder = folder
            panel.selectedFile = file
            panel.open()
        }

        parent: (panel.parentWindow as Window)?.contentItem ?? null
        anchors.centerIn: parent
        modal: true
        // Opened from the keyboard too, it takes the focus: Escape cancels.
        focus: true
        closePolicy: Popup.CloseOnEscape
        onAboutToShow: answered = false
        onClosed: answer(false)
        padding: 20
        background: Rectangle {
            radius: 14
            color: "#0d1f24"
            border.color: ZarnGlassTokens.borderSubtle
        }
        Column {
            spacing: 12
            Accessible.role: Accessible.Dialog
            Accessible.name: replaceDialog.title
            Text {
                objectName: "replaceDialogTitle"
                text: replaceDialog.title
                textFormat: Text.PlainText
                color: ZarnGlassTokens.textPrimary
                font.pixelSize: 14
                font.bold: true
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                width: Math.min(implicitWidth, 460)
            }
            Text {
                text: ZarnKit.text("A file with this name is already in the folder. Replacing it writes over what it holds.",
                                   "Klasörde bu adda bir dosya zaten var. Değiştirmek, içindekilerin üzerine yazar.",
                                   panel.language)
                textFormat: Text.PlainText
                color: ZarnGlassTokens.textSecondary
                font.pixelSize: 12
                wrapMode: Text.WordWrap
                width: Math.min(implicitWidth, 460)
            }
            Row {
                spacing: 8
                Button {
                    // The screen reader's "Press" clicks it, as a pointer would.
                    Accessible.onPressAction: clicked()
                    objectName: "replaceExistingFile"
                    text: ZarnKit.controlText(replaceDialog.replaceText)
                    Accessible.name: replaceDialog.replaceText
                    palette.buttonText: "#ff6b6b"
                    onClicked: replaceDialog.answer(true)
                }
                Button {
                    Accessible.onPressAction: clicked()
                    objectName: "keepExistingFile"
                    text: ZarnKit.controlText(replaceDialog.cancelText)
                    Accessible.name: replaceDialog.cancelText
                    onClicked: replaceDialog.answer(false)
                }
            }
        }
    }
}
