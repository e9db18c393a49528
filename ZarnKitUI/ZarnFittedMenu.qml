import QtQuick
import QtQuick.Controls.Basic

// A menu as wide as its widest entry (titles and shortcuts change with the language), so no
// entry is cut off.
Menu {
    id: fitted
    width: {
        let widest = 200
        for (let i = 0; i < fitted.count; ++i) {
            const entry = fitted.itemAt(i)
            if (entry) widest = Math.max(widest, entry.implicitWidth)
        }
        return widest + fitted.leftPadding + fitted.rightPadding
    }
}
