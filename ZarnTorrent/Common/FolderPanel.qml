import QtQuick
import QtQuick.Dialogs
import ZarnTorrent.Common

// A folder panel that accepts the folder it shows, unless a folder in it is picked.
FolderDialog {
    id: panel
    onVisibleChanged: if (panel.visible) FilePanels.adopt(panel)
}
