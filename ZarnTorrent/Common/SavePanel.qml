import QtQuick
import QtQuick.Dialogs
import ZarnKitUI
import ZarnTorrent.Common

// A save panel: "Save" on its button, the file's own type offered before all files, and a
// typed name (Return or the button) saved in the folder shown.
FileDialog {
    id: panel
    required property string language
    // The file type offered first, as "Torrent (*.torrent)".
    property string fileType
    fileMode: FileDialog.SaveFile
    acceptLabel: ZarnKit.text("Save", "Kaydet", language)
    nameFilters: [fileType, ZarnKit.text("All Files (*)", "Tüm Dosyalar (*)", language)]
    onVisibleChanged: if (panel.visible) FilePanels.adopt(panel)
}
