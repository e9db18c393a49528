import QtQuick
import QtTest
import ZarnKitUI

// The suite status widgets: pixels of each state (kept in the gallery), and the
// strip's commands against stub sibling command lines.
TestCase {
    id: testCase
    name: "ChromeWidgets"
    width: 800
    height: 700
    when: windowShown
    visible: true

    readonly property var background: [0x20, 0x20, 0x20]

    function keep(image, name) { image.save(testSupport.galleryDir + "/" + name + ".png") }
    function channel(image, x, y) { return [image.red(x, y), image.green(x, y), image.blue(x, y)] }
    function rgb(colour) { return [colour.r * 255, colour.g * 255, colour.b * 255] }
    function over(base, colour, alpha) { return base.map((b, i) => b * (1 - alpha) + colour[i] * alpha) }
    function compareColour(actual, expected, tolerance, what) {
        for (let i = 0; i < 3; ++i)
            verify(Math.abs(actual[i] - expected[i]) <= tolerance,
                   what + ": got " + actual + ", expected " + expected.map(v => Math.round(v)))
    }
    function centre(item, scene, image) {
        const p = item.mapToItem(scene, item.width / 2, item.height / 2)
        return channel(image, Math.floor(p.x), Math.floor(p.y))
    }

    Component {
        id: barScene
        Rectangle {
            width: 240; height: 30; color: "#202020"
            property alias bar: bar
            ZarnCompactProgressBar { id: bar; x: 20; y: 12; width: 200; tint: ZarnGlassTokens.success }
        }
    }

    function test_compactProgressBar_data() {
        return [{ tag: "0", ratio: 0, fill: 0 },
                { tag: "0.001", ratio: 0.001, fill: 4 },
                { tag: "0.5", ratio: 0.5, fill: 100 },
                { tag: "1.7", ratio: 1.7, fill: 200 },
                { tag: "nan", ratio: NaN, fill: 0 }]
    }
    function test_compactProgressBar(data) {
        const scene = createTemporaryObject(barScene, testCase)
        scene.bar.ratio = data.ratio
        waitForRendering(scene)
        const image = grabImage(scene.bar)
        keep(image, "ZarnCompactProgressBar-" + data.tag)
        compare(image.width, 200)
        compare(image.height, 5)
        compare(findChild(scene.bar, "fill").width, data.fill)
        const track = over(background, [255, 255, 255], 0.10)
        const tint = rgb(ZarnGlassTokens.success)
        if (data.fill > 0)
            compareColour(channel(image, 2, 2), tint, 12, "fill start")
        else
            compareColour(channel(image, 2, 2), track, 6, "empty start")
        if (data.fill > 8)
            compareColour(channel(image, data.fill - 3, 2), tint, 12, "fill end")
        if (data.fill < 190)
            compareColour(channel(image, 195, 2), track, 6, "track end")
    }

    Component {
        id: bannerScene
        Rectangle {
            width: 620; height: 170; color: "#202020"
            property alias banner: banner
            ZarnOffloadProgressBanner { id: banner; x: 10; y: 10; width: 600 }
        }
    }

    function progress(state) {
        return {
            isRunning: state === "running",
            isCompletedSummary: state === "done",
            stepIndex: state === "done" ? 4 : 3, totalSteps: 4,
            fractionCompleted: state === "running" ? 0.625 : state === "done" ? 1 : 0.004,
            phaseTitleEN: "Swap Wave", phaseTitleTR: "Swap Dalgası",
            detailEN: "Pushing idle pages to the swap files, then verifying what came back from each one",
            detailTR: "",
            allocatedBytes: 2500000000, targetBytes: 4000000000,
            livePressure: state === "stopped" ? "warning" : "normal"
        }
    }

    function test_offloadBanner_data() {
        const rows = []
        for (const state of ["running", "stopped", "done"])
            for (const size of ["regular", "compact"])
                rows.push({ tag: state + "-" + size, state: state, compact: size === "compact" })
        return rows
    }
    function test_offloadBanner(data) {
        const scene = createTemporaryObject(bannerScene, testCase)
        const banner = scene.banner
        banner.compact = data.compact
        banner.canCancel = true
        banner.canDismiss = true
        banner.progress = progress(data.state)
        waitForRendering(scene)
        const image = grabImage(scene)
        keep(grabImage(banner), "ZarnOffloadProgressBanner-" + data.state + "-" + (data.compact ? "compact" : "regular"))
        const accent = { running: ZarnGlassTokens.accentViolet, stopped: ZarnGlassTokens.warning,
                         done: ZarnGlassTokens.success }[data.state]
        compare(banner.accent, accent)
        compare(findChild(banner, "steps").visible, !data.compact)
        compare(findChild(banner, "cancel").visible, data.state === "running")
        compare(findChild(banner, "dismiss").visible, data.state !== "running")
        compare(findChild(banner, "bytes").visible, data.state === "running")
        compare(findChild(banner, "percent").text, { running: "63%", stopped: "0%", done: "100%" }[data.state])
        const bar = findChild(banner, "bar")
        compare(bar.height, data.compact ? 5 : 7)
        const fill = findChild(banner, "barFill")
        compare(fill.width, data.state === "stopped" ? 6 : Math.max(6, bar.width * banner.progress.fractionCompleted))
        // The fill's trailing end is the full accent.
        const end = fill.mapToItem(scene, fill.width - 3, fill.height / 2)
        compareColour(channel(image, Math.floor(end.x), Math.floor(end.y)), rgb(accent), 30, "fill end")
        // The spinner draws in the accent while running.
        const spinner = findChild(banner, "spinner")
        compare(spinner.visible, data.state === "running")
        if (spinner.visible) {
            const corner = spinner.mapToItem(scene, 0, 0)
            let inked = 0
            for (let y = 0; y < spinner.height; ++y)
                for (let x = 0; x < spinner.width; ++x) {
                    const c = channel(image, Math.floor(corner.x) + x, Math.floor(corner.y) + y)
                    if (c.every((v, i) => Math.abs(v - rgb(accent)[i]) <= 40)) ++inked
                }
            verify(inked >= 10, "accent pixels in the spinner: " + inked)
        }
        // The banner's ground: the accent at 0.12 over the window.
        const ground = banner.mapToItem(scene, 4, banner.height / 2)
        compareColour(channel(image, Math.floor(ground.x), Math.floor(ground.y)), over(background, rgb(accent), 0.12), 4,
                      "banner ground")
    }

    function test_bannerHostileFractions() {
        const scene = createTemporaryObject(bannerScene, testCase)
        const banner = scene.banner
        for (const [fraction, percent, fill] of [[NaN, false, 0], [1e300, true, 1], [-Infinity, true, 0]]) {
            const p = progress("running")
            p.fractionCompleted = fraction
            banner.progress = p
            const bar = findChild(banner, "bar")
            compare(findChild(banner, "percent").visible, percent, "percent of " + fraction)
            compare(findChild(banner, "barFill").width, fill * bar.width, "fill of " + fraction)
        }
    }

    Component {
        id: pillScene
        Rectangle {
            width: 360; height: 40; color: "#202020"
            property alias pill: pill
            ZarnVirtualMemoryHeaderPill { id: pill; x: 10; y: 8; handlesTap: true }
        }
    }
    SignalSpy { id: taps; signalName: "tapped" }

    function test_headerPill_data() {
        return [{ tag: "cyan", summary: { pressureLevel: "normal", swapTotalBytes: 2150000000 },
                  colour: ZarnGlassTokens.accentCyan, title: "VM: Swap 0 B / 2.15 GB" },
                { tag: "violet", summary: { pressureLevel: "warning", activeDiskPoolCount: 1, diskPoolVirtualBytes: 4000000000 },
                  colour: ZarnGlassTokens.accentViolet, title: "VM: Pool 4.00 GB" },
                { tag: "warning", summary: { pressureLevel: "warning" }, colour: ZarnGlassTokens.warning, title: "VM ON" },
                { tag: "critical", summary: { pressureLevel: "critical", activeDiskPoolCount: 1, diskPoolVirtualBytes: 4000000000 },
                  colour: ZarnGlassTokens.danger, title: "VM: Pool 4.00 GB" }]
    }
    function test_headerPill(data) {
        const scene = createTemporaryObject(pillScene, testCase)
        scene.pill.summary = data.summary
        waitForRendering(scene)
        const image = grabImage(scene)
        keep(grabImage(scene.pill), "ZarnVirtualMemoryHeaderPill-" + data.tag)
        compare(findChild(scene.pill, "title").text, data.title)
        compareColour(centre(findChild(scene.pill, "dot"), scene, image), rgb(data.colour), 10, "dot")
        // The capsule: the tint at 0.2 over the window, left of the dot.
        const fillAt = scene.pill.mapToItem(scene, 5, scene.pill.height / 2)
        compareColour(channel(image, Math.floor(fillAt.x), Math.floor(fillAt.y)), over(background, rgb(data.colour), 0.2), 5,
                      "capsule fill")
        // A host handler takes the click instead of opening the memory app.
        taps.target = scene.pill
        taps.clear()
        mouseClick(scene.pill)
        compare(taps.count, 1)
    }

    Component {
        id: cardScene
        Rectangle {
            width: 640; height: 360; color: "#202020"
            property alias card: card
            ZarnVirtualMemoryGaugeCard { id: card; x: 10; y: 10; width: 620; sourceApp: "ZarnTorrent"; accentColor: "#47e6c1" }
        }
    }

    Component {
        id: narrowScene
        Rectangle {
            width: 330; height: 520; color: "#202020"
            property alias card: card
            ZarnVirtualMemoryGaugeCard { id: card; x: 10; y: 10; width: 310; sourceApp: "ZarnTorrent"; accentColor: "#47e6c1" }
        }
    }

    // On a narrow card the header stacks: the badges wrap and the memory app's buttons
    // go under them at the leading edge; the gauges and pills take one column.
    function test_gaugeCardNarrow() {
        verify(testSupport.placeSiblingCLI("zarnram-cli", "#!/bin/sh\nexit 0\n"))
        const scene = createTemporaryObject(narrowScene, testCase)
        verify(testSupport.placeSiblingCLI("zarnram-cli", ""))
        scene.card.summary = { pressureLevel: "normal", physicalTotalBytes: 16000000000, physicalUsedBytes: 12100000000,
                               swapTotalBytes: 2000000000, swapUsedBytes: 500000000, frozenAppCount: 2,
                               isZarnRAMRunning: true }
        waitForRendering(scene)
        keep(grabImage(scene.card), "ZarnVirtualMemoryGaugeCard-narrow")
        const header = findChild(scene.card, "header")
        const badges = findChild(scene.card, "badges")
        const actions = findChild(scene.card, "actions")
        verify(actions.visible)
        compare(actions.x, badges.x)
        verify(actions.y >= badges.y + badges.height, "buttons under the badges")
        verify(badges.height > findChild(scene.card, "stateChip").height * 2, "the badges wrap")
        verify(actions.x + actions.width <= header.width)
        verify(header.stacked)
        compare(findChild(scene.card, "gauges").columns, 1)
        compare(findChild(scene.card, "statPills").columns, 1)

        // Wide enough for the badges, the gap and the buttons on one line: side by side.
        scene.width = 1100
        scene.card.width = 1080
        waitForRendering(scene)
        verify(!header.stacked)
        fuzzyCompare(actions.y + actions.height / 2, badges.y + badges.height / 2, 1)
        verify(actions.x > badges.x + 8)
    }

    function test_gaugeCard_data() {
        return [{ tag: "standby", summary: { pressureLevel: "normal" }, colour: ZarnGlassTokens.success, chip: "STANDBY" },
                { tag: "active", summary: { pressureLevel: "normal", physicalTotalBytes: 16000000000, physicalUsedBytes: 12100000000,
                                            swapTotalBytes: 2000000000, swapUsedBytes: 500000000, swapFileCount: 2,
                                            activeDiskPoolCount: 1, diskPoolVirtualBytes: 8000000000, diskPoolActualDiskBytes: 2000000000,
                                            diskPoolNames: ["scratch"], frozenAppCount: 2, isZarnRAMRunning: true },
                  colour: ZarnGlassTokens.accentViolet, chip: "ACTIVE" }]
    }
    function test_gaugeCard(data) {
        const scene = createTemporaryObject(cardScene, testCase)
        scene.card.summary = data.summary
        waitForRendering(scene)
        const image = grabImage(scene)
        keep(grabImage(scene.card), "ZarnVirtualMemoryGaugeCard-" + data.tag)
        compare(findChild(scene.card, "stateChip").text, data.chip)
        compare(findChild(scene.card, "liveChip").visible, data.tag === "active")
        compareColour(centre(findChild(scene.card, "titleSymbol"), scene, image), rgb(data.colour), 40, "title symbol")
        // The two gauges sit side by side at this width.
        const gauges = findChild(scene.card, "gauges")
        compare(gauges.columns, 2)
        if (data.tag === "active") {
            const physical = findChild(scene.card, "gaugeBar0")
            const start = physical.mapToItem(scene, 3, 3)
            compareColour(channel(image, Math.floor(start.x), Math.floor(start.y)), [0x47, 0xe6, 0xc1], 30, "physical gauge")
            const virtualBar = findChild(scene.card, "gaugeBar1")
            const vstart = virtualBar.mapToItem(scene, 3, 3)
            compareColour(channel(image, Math.floor(vstart.x), Math.floor(vstart.y)), rgb(data.colour), 30, "virtual gauge")
        }
    }
}
