import QtQuick
import ZarnTorrent.Common

// The RSS page as the workspace holds it: made when first shown, then kept, so a window
// that never opens it never pays for it. Its component is declared here, in a file without
// bound components: this Qt's Loader cannot make a bound component.
Loader {
    id: slot
    required property TorrentViewModel viewModel
    property color accent

    active: visible || item !== null
    // Unbound, the component reads the slot by its id, which the linter flags.
    // qmllint disable unqualified
    sourceComponent: RSSPage { viewModel: slot.viewModel; accent: slot.accent }
    // qmllint enable unqualified
}
