import QtQuick
import ZarnKitUI
import ZarnTorrent.Common

// The one open panel for .torrent files (the File menu, the header and the add sheet): it
// starts in the download folder each time.
OpenPanel {
    id: picker
    required property TorrentViewModel viewModel
    title: ZarnKit.text("Select .torrent File", ".torrent Dosyası Seç", viewModel.language)
    nameFilters: ["Torrent (*.torrent)"]

    function present() {
        picker.openAtStart(picker.viewModel.intake)
    }
}
