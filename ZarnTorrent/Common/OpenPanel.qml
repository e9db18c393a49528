import QtQuick
import QtQuick.Dialogs
import ZarnTorrent.Common

// A panel that opens one file; "/" or "~" typed in it opens its location field.
FileDialog {
    id: panel
    fileMode: FileDialog.OpenFile
    onVisibleChanged: if (panel.visible) FilePanels.adopt(panel)
}
