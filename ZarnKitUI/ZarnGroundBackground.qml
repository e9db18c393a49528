import ZarnKitUI

// The ground of windows and sheets, behind their content; it takes no clicks.
ZarnGroundPainter {
    enabled: false
    z: -1
}
