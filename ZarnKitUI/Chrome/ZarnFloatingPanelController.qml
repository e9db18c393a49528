import QtQuick
import QtQuick.Window
import ZarnKitUI

// Shows a component in a floating panel: centred on the screen under the pointer
// (raised, its bottom kept clear of the screen's edge) or at a given origin. Escape
// hides it, and so does losing the focus when `dismissOnResignKey` is set; every hide
// emits `dismissed`. The panel window is made by the first show and reused; each
// show builds its content afresh.
QtObject {
    id: controller
    property size size: Qt.size(360, 240)
    property bool dismissOnResignKey: false
    property ZarnFloatingPanelWindow panel: null
    readonly property bool isVisible: controller.panel !== null && controller.panel.visible
    signal dismissed()

    readonly property Component panelComponent: Component {
        ZarnFloatingPanelWindow {}
    }

    function resignedKey() {
        if (controller.dismissOnResignKey)
            controller.hide()
    }

    // `anchor`: a point for the panel's top-left corner, or null to centre it (when
    // `centeredOnActiveScreen`) or leave it where it was.
    function show(centeredOnActiveScreen: bool, anchor: var, content: Component) {
        if (controller.panel === null) {
            controller.panel = controller.panelComponent.createObject(null) as ZarnFloatingPanelWindow
            controller.panel.escapePressed.connect(controller.hide)
            controller.panel.resignedKey.connect(controller.resignedKey)
        }
        const p = controller.panel
        // A fresh view tree at every show.
        p.content = null
        p.content = content
        p.width = controller.size.width
        p.height = controller.size.height
        if (anchor) {
            p.x = anchor.x
            p.y = anchor.y
        } else if (centeredOnActiveScreen) {
            const origin = ZarnChrome.floatingPanelOrigin(controller.size.width, controller.size.height)
            if (origin) {
                p.x = origin.x
                p.y = origin.y
            }
        }
        p.show()
        p.raise()
        p.requestActivate()
    }

    function toggle(centeredOnActiveScreen: bool, anchor: var, content: Component) {
        if (controller.isVisible)
            controller.hide()
        else
            controller.show(centeredOnActiveScreen, anchor, content)
    }

    function hide() {
        if (controller.panel !== null)
            controller.panel.hide()
        controller.dismissed()
    }
}
