import QtQuick
import ZarnKitUI
import ZarnTorrent.Common

// A settings action's outcome, present while its snapshot is; dismissing clears only it.
ActionFeedbackBanner {
    id: banner
    property actionFeedbackValue source
    visible: banner.source.present
    width: parent ? parent.width : implicitWidth
    snapshot: banner.source
    dismissible: true
    accent: ZarnProductPalette.accentColor("deepEmerald")
    // Read out as one alert: the headline, then a line per step.
    Accessible.role: Accessible.AlertMessage
    Accessible.name: banner.source.headline
    Accessible.description: Array.from(banner.source.steps, step => step.label).join("\n")
}
