import QtQuick
import ZarnTorrent.Common
import ZarnTorrent.Features.Plugins

// The Plug-ins page as the workspace holds it: made while shown and dropped when hidden,
// so its page state starts afresh each time. Its component is declared here, in a file
// without bound components: this Qt's Loader cannot make a bound component.
Loader {
    id: slot
    required property TorrentViewModel viewModel

    active: visible
    // Unbound, the component reads the slot by its id, which the linter flags.
    // qmllint disable unqualified
    sourceComponent: TorrentPluginsView { viewModel: slot.viewModel }
    // qmllint enable unqualified
}
