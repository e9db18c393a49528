import QtQuick
import ZarnTorrent.Common
import ZarnTorrent.Features.Discover

// The Discover page as the workspace holds it: made while shown and dropped when hidden.
// Its component is declared here, in a file without bound components: this Qt's Loader
// cannot make a bound component, as the workspace's own would be.
Loader {
    id: slot
    required property TorrentViewModel viewModel

    active: visible
    // Unbound, the component reads the slot by its id, which the linter flags.
    // qmllint disable unqualified
    sourceComponent: TorrentDiscoverView { viewModel: slot.viewModel }
    // qmllint enable unqualified
}
