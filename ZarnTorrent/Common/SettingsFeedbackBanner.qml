import QtQuick
import ZarnKitUI
import ZarnTorrent.Common

// A settings action's outcome, present while its snapshot is; dismissing clears only it.
ActionFeedbackBanner {
    id: banner
    property var source: ({})
    visible: Object.keys(banner.source ?? {}).length > 0
    width: parent ? parent.width : implicitWidth
    snapshot: banner.source ?? ({})
    dismissible: true
    accent: ZarnProductPalette.accentColor("deepEmerald")
    // Read out as one alert: the headline, then a line per step.
    Accessible.role: Accessible.AlertMessage
    Accessible.name: banner.source?.headline ?? ""
    Accessible.description: (banner.source?.steps ?? []).map(step => step.label).join("\n")
}
