import QtQuick
import QtTest
import ZarnKitUI

// Pixels of the glass components, drawn by Mesa; each grab is kept in the gallery.
TestCase {
    id: testCase
    name: "GlassComponents"
    width: 800
    height: 700
    when: windowShown
    visible: true  // a TestCase is hidden by default; these draw

    Component { id: groundComponent; ZarnGroundBackground { width: 640; height: 420 } }
    Component {
        id: cardOnGround
        Item {
            width: 640; height: 420
            property alias card: card
            ZarnGroundBackground { anchors.fill: parent; palette: "deepEmerald" }
            ZarnGlassCard { id: card; x: 100; y: 100; width: 300; height: 200; padding: 16; cornerRadius: 14 }
        }
    }
    Component {
        id: buttonOnSolid
        Rectangle {
            width: 240; height: 80; color: "#202020"
            property alias button: button
            property alias primary: primary
            ZarnGlassButtonStyle { id: button; x: 20; y: 20; text: "Refresh" }
            ZarnPrimaryButtonStyle { id: primary; x: 130; y: 20; text: "Add" }
        }
    }
    Component {
        id: toastOnSolid
        Rectangle {
            width: 360; height: 90; color: "#404040"
            property alias toast: toast
            ZarnToastBanner { id: toast; x: 20; y: 16; message: "Saved" }
        }
    }

    Component {
        id: inputComponent
        Rectangle {
            width: 240
            height: 60
            color: "#202020"
            property alias input: input
            ZarnGlassInputField {
                id: input
                x: 20
                y: 14
                width: 200
                cornerRadius: 7
                horizontalPadding: 12
                verticalPadding: 5
                text: "magnet:?xt=urn:btih:…"
            }
        }
    }

    Component {
        id: drawnOnSolid
        Rectangle {
            width: 200; height: 80; color: "#000000"
            property alias shape: shape
            property alias symbol: symbol
            ZarnContinuousShape { id: shape; x: 10; y: 10; width: 60; height: 40; radius: 8; fillColor: "#ff0000" }
            ZarnSymbol { id: symbol; x: 150; y: 20; width: 24; height: 24; name: "pause.circle.fill"; color: "#00ff00" }
        }
    }

    function keep(image, name) {
        image.save(testSupport.galleryDir + "/" + name + ".png")  // throws when it cannot
    }
    function channel(image, x, y) { return [image.red(x, y), image.green(x, y), image.blue(x, y)] }
    function compareColour(actual, expected, tolerance, what) {
        for (let i = 0; i < 3; ++i)
            verify(Math.abs(actual[i] - expected[i]) <= tolerance,
                   what + ": got " + actual + ", expected " + expected.map(v => Math.round(v)))
    }
    function rgb(colour) { return [colour.r * 255, colour.g * 255, colour.b * 255] }
    function over(base, colour, alpha) { return base.map((b, i) => b * (1 - alpha) + colour[i] * alpha) }
    function mix(a, b, t) { return a.map((v, i) => v + (b[i] - v) * t) }

    function test_groundStopsOfEveryPalette_data() {
        return ZarnProductPalette.allCases.map(p => ({ tag: p, palette: p }))
    }
    function test_groundStopsOfEveryPalette(data) {
        const ground = createTemporaryObject(groundComponent, testCase, { palette: data.palette })
        waitForRendering(ground)
        const image = grabImage(ground)
        keep(image, "ZarnGroundBackground-" + data.palette)
        compare(image.width, 640)
        compare(image.height, 420)
        const stops = ZarnProductPalette.groundStops(data.palette).map(rgb)
        // All of it under the scrim (black at 0.45) that keeps the texts above it readable.
        const scrimmed = colour => over(colour, [0, 0, 0], 0.45)
        // Top-leading: the lightest stop under the glow's white at 0.09.
        compareColour(channel(image, 0, 0), scrimmed(over(stops[0], [255, 255, 255], 0.09)), 3, "top-left")
        // Bottom-trailing, beyond the glow: the darkest stop.
        compareColour(channel(image, 639, 419), scrimmed(stops[2]), 3, "bottom-right")
        // Top-trailing: the diagonal gradient projected onto that corner, past the glow.
        const t = (640 * 640) / (640 * 640 + 420 * 420)
        compareColour(channel(image, 639, 0), scrimmed(mix(stops[1], stops[2], (t - 0.5) / 0.5)), 3, "top-right")
    }

    Component {
        id: groundOverButton
        Item {
            width: 200; height: 100
            property alias area: area
            MouseArea { id: area; anchors.fill: parent }
            ZarnGroundBackground { anchors.fill: parent }  // in front, yet the click goes through
        }
    }
    SignalSpy { id: clicks; signalName: "clicked" }

    function test_groundTakesNoClicks() {
        const scene = createTemporaryObject(groundOverButton, testCase)
        clicks.target = scene.area
        waitForRendering(scene)
        mouseClick(scene, 100, 50)
        compare(clicks.count, 1)
    }

    function test_cardFillIsTheGroundUnderWhiteAt006() {
        const scene = createTemporaryObject(cardOnGround, testCase)
        scene.card.visible = false
        waitForRendering(scene)
        const bare = grabImage(scene)
        scene.card.visible = true
        waitForRendering(scene)
        const withCard = grabImage(scene)
        keep(withCard, "ZarnGlassCard-onGround")
        for (const [x, y] of [[250, 200], [120, 150], [380, 280]])
            compareColour(channel(withCard, x, y), over(channel(bare, x, y), [255, 255, 255], 0.06), 2, "card at " + x + "," + y)
        // The 1-point stroke inside the edge: white at 0.14 over the fill.
        const edge = channel(withCard, 100, 200)
        compareColour(edge, over(over(channel(bare, 100, 200), [255, 255, 255], 0.06), [255, 255, 255], 0.14), 3, "card stroke")
    }

    function test_glassButtonAtRestActiveAndPressed() {
        const scene = createTemporaryObject(buttonOnSolid, testCase)
        const button = scene.button
        waitForRendering(scene)
        const bg = [0x20, 0x20, 0x20]
        const midY = Math.floor(button.height / 2)
        let image = grabImage(button)
        keep(image, "ZarnGlassButtonStyle-rest")
        const restFill = over(bg, [255, 255, 255], 0.10)
        compareColour(channel(image, 4, midY), restFill, 2, "rest fill")
        compareColour(channel(image, 0, midY), over(restFill, [255, 255, 255], 0.14), 3, "rest stroke")

        button.isActive = true
        waitForRendering(scene)
        image = grabImage(button)
        keep(image, "ZarnGlassButtonStyle-active")
        const activeFill = over(bg, [255, 255, 255], 0.16)
        compareColour(channel(image, 4, midY), activeFill, 2, "active fill")
        compareColour(channel(image, 0, midY), over(activeFill, [255, 255, 255], 0.28), 3, "active stroke")

        button.isActive = false
        mousePress(button, button.width / 2, midY)
        compare(button.opacity, 0.78)  // at once: no animation
        waitForRendering(scene)
        image = grabImage(button)
        keep(image, "ZarnGlassButtonStyle-pressed")
        compareColour(channel(image, 4, midY), mix(bg, restFill, 0.78), 3, "pressed fill")
        mouseRelease(button, button.width / 2, midY)
        compare(button.opacity, 1)
    }

    function test_primaryButtonPressedScaleAndFill() {
        const scene = createTemporaryObject(buttonOnSolid, testCase)
        const primary = scene.primary
        waitForRendering(scene)
        const midY = Math.floor(primary.height / 2)
        let image = grabImage(primary)
        keep(image, "ZarnPrimaryButtonStyle-rest")
        compareColour(channel(image, 4, midY), over([0x20, 0x20, 0x20], [255, 255, 255], 0.96), 2, "rest fill")
        mousePress(primary, primary.width / 2, midY)
        tryCompare(primary, "scale", 0.98, 2000)
        wait(200)
        waitForRendering(scene)
        image = grabImage(scene)
        keep(image, "ZarnPrimaryButtonStyle-pressed")
        const p = primary.mapToItem(scene, 6, midY)
        compareColour(channel(image, Math.round(p.x), Math.round(p.y)), over([0x20, 0x20, 0x20], [255, 255, 255], 0.82), 3, "pressed fill")
        mouseRelease(primary, primary.width / 2, midY)
        tryCompare(primary, "scale", 1, 2000)
    }

    // The kit's drawn items paint again on every change of what they show and of their size,
    // and show nothing at no size.
    function test_drawnItemsFollowTheirProperties() {
        const scene = createTemporaryObject(drawnOnSolid, testCase)
        waitForRendering(scene)
        let image = grabImage(scene)
        keep(image, "ZarnContinuousShape-ZarnSymbol-before")
        compareColour(channel(image, 40, 30), [255, 0, 0], 2, "shape's fill")
        compareColour(channel(image, 100, 30), [0, 0, 0], 2, "right of the shape")
        compareColour(channel(image, 162, 24), [0, 255, 0], 8, "symbol's disc")
        compareColour(channel(image, 159, 32), [0, 0, 0], 8, "symbol's pause bar, cut out")

        scene.shape.fillColor = "#0000ff"
        scene.shape.width = 120
        scene.symbol.color = "#ffffff"
        scene.symbol.name = "checkmark.seal.fill"
        scene.symbol.name = "pause.circle.fill"
        waitForRendering(scene)
        image = grabImage(scene)
        keep(image, "ZarnContinuousShape-ZarnSymbol-after")
        compareColour(channel(image, 40, 30), [0, 0, 255], 2, "shape's new fill")
        compareColour(channel(image, 100, 30), [0, 0, 255], 2, "shape's new width")
        compareColour(channel(image, 162, 24), [255, 255, 255], 8, "symbol's new colour")
        compareColour(channel(image, 159, 32), [0, 0, 0], 8, "symbol's pause bar after the change")

        scene.shape.height = 0
        waitForRendering(scene)
        image = grabImage(scene)
        compareColour(channel(image, 40, 30), [0, 0, 0], 2, "shape of no height")
    }

    Component {
        id: drawnPairs
        Rectangle {
            width: 200; height: 80; color: "#000000"
            property alias shapeA: shapeA
            property alias shapeB: shapeB
            property alias symbolA: symbolA
            property alias symbolB: symbolB
            ZarnContinuousShape { id: shapeA; x: 10; y: 10; width: 40; height: 24; radius: 6; fillColor: "#ff0000" }
            ZarnContinuousShape { id: shapeB; x: 60; y: 10; width: 40; height: 24; radius: 6; fillColor: "#ff0000" }
            ZarnSymbol { id: symbolA; x: 110; y: 10; width: 24; height: 24; name: "pause.circle.fill"; color: "#00ff00" }
            ZarnSymbol { id: symbolB; x: 150; y: 10; width: 24; height: 24; name: "pause.circle.fill"; color: "#00ff00" }
        }
    }

    // Items alike draw one image between them: each still shows its own properties when
    // one of them changes, and again when it changes back.
    function test_drawnItemsAlikeKeepTheirOwnLooks() {
        const scene = createTemporaryObject(drawnPairs, testCase)
        waitForRendering(scene)
        let image = grabImage(scene)
        compareColour(channel(image, 30, 22), [255, 0, 0], 2, "first shape")
        compareColour(channel(image, 80, 22), [255, 0, 0], 2, "second shape")
        compareColour(channel(image, 122, 14), [0, 255, 0], 8, "first symbol's disc")
        compareColour(channel(image, 162, 14), [0, 255, 0], 8, "second symbol's disc")

        scene.shapeB.fillColor = "#0000ff"
        scene.symbolB.color = "#ffffff"
        waitForRendering(scene)
        image = grabImage(scene)
        compareColour(channel(image, 30, 22), [255, 0, 0], 2, "first shape, the second changed")
        compareColour(channel(image, 80, 22), [0, 0, 255], 2, "second shape's new fill")
        compareColour(channel(image, 122, 14), [0, 255, 0], 8, "first symbol, the second changed")
        compareColour(channel(image, 162, 14), [255, 255, 255], 8, "second symbol's new colour")

        scene.shapeB.fillColor = "#ff0000"
        scene.symbolB.color = "#00ff00"
        scene.shapeA.width = 30
        waitForRendering(scene)
        image = grabImage(scene)
        compareColour(channel(image, 80, 22), [255, 0, 0], 2, "second shape back to red")
        compareColour(channel(image, 162, 14), [0, 255, 0], 8, "second symbol back to green")
        compareColour(channel(image, 35, 22), [255, 0, 0], 2, "first shape, narrower")
        compareColour(channel(image, 45, 22), [0, 0, 0], 2, "past the narrower first shape")
    }

    Component {
        id: stretchedAndWhole
        Rectangle {
            id: ground
            property var shape
            width: shape.big[0] + 20; height: shape.big[1] + shape.whole[1] + 30; color: "#000000"
            property alias big: big
            property alias whole: whole
            ZarnContinuousShape {
                id: big
                x: 10; y: 10; width: ground.shape.big[0]; height: ground.shape.big[1]
                radius: ground.shape.radius; capsule: ground.shape.capsule
                fillColor: "#ff0000"; strokeColor: "#00ff00"; strokeWidth: ground.shape.stroke
            }
            ZarnContinuousShape {
                id: whole
                x: 10; y: big.y + big.height + 10; width: ground.shape.whole[0]; height: ground.shape.whole[1]
                radius: ground.shape.radius; capsule: ground.shape.capsule
                fillColor: "#ff0000"; strokeColor: "#00ff00"; strokeWidth: ground.shape.stroke
            }
        }
    }

    // A surface larger than its corners is drawn as its corners and a repeated middle: every
    // pixel must be where a whole drawing puts it. `whole` is small enough to be drawn whole;
    // `reach` is how far its corners reach in from each edge.
    function test_largeSurfacesMatchAWholeDrawing_data() {
        return [{ tag: "card", big: [300, 120], whole: [44, 44], reach: 20, radius: 12, capsule: false, stroke: 2 },
                { tag: "bar", big: [300, 8], whole: [20, 8], reach: 8, radius: 4, capsule: false, stroke: 0.75 },
                { tag: "capsule", big: [200, 24], whole: [30, 24], reach: 13, radius: 0, capsule: true, stroke: 1 },
                { tag: "tall", big: [40, 200], whole: [40, 44], reach: 20, radius: 12, capsule: false, stroke: 1.3 }]
    }
    function test_largeSurfacesMatchAWholeDrawing(data) {
        const scene = createTemporaryObject(stretchedAndWhole, testCase, { shape: data })
        waitForRendering(scene)
        const image = grabImage(scene)
        keep(image, "ZarnContinuousShape-stretched-" + data.tag)
        // Where a big pixel's colour is in the whole drawing: its corners as they are, the middle
        // of either axis as the whole drawing's middle.
        const place = (v, big, whole) => v < data.reach ? v : v >= big - data.reach ? v - (big - whole) : Math.floor(whole / 2)
        const samples = size => {
            const near = Math.min(data.reach + 3, size)
            const list = []
            for (let v = 0; v < near; ++v) list.push(v, size - 1 - v)
            list.push(Math.floor(size / 2))
            return list
        }
        const [w, h] = data.big
        for (const y of samples(h)) {
            for (const x of samples(w)) {
                const expected = channel(image, 10 + place(x, w, data.whole[0]), scene.whole.y + place(y, h, data.whole[1]))
                compareColour(channel(image, 10 + x, 10 + y), expected, 2, "pixel " + x + "," + y)
            }
        }
    }

    function test_toastSymbolColours_data() {
        return [{ tag: "success", isError: false, colour: ZarnGlassTokens.success },
                { tag: "error", isError: true, colour: ZarnGlassTokens.warning }]
    }
    function test_toastSymbolColours(data) {
        const scene = createTemporaryObject(toastOnSolid, testCase)
        scene.toast.isError = data.isError
        waitForRendering(scene)
        const image = grabImage(scene)
        keep(image, "ZarnToastBanner-" + data.tag)
        compare(scene.toast.symbolName, data.isError ? "xmark.octagon.fill" : "checkmark.seal.fill")
        // The symbol's layout slot: 16 points in from the capsule's leading edge, centred.
        const capsuleHeight = scene.toast.implicitHeight
        const x = scene.toast.x + 16 + 8
        const y = scene.toast.y + capsuleHeight / 2 - 8 + 2
        compareColour(channel(image, Math.round(x), Math.round(y)), rgb(data.colour), 8, "symbol colour")
        // Below the capsule the shadow darkens the ground.
        const below = channel(image, Math.round(scene.toast.x + scene.toast.width / 2), Math.round(scene.toast.y + capsuleHeight + 3))
        verify(below[0] < 0x40, "shadow under the capsule: " + below)
    }

    function test_inputFieldChrome() {
        const field = createTemporaryObject(inputComponent, testCase)
        verify(field)
        waitForRendering(field)
        keep(grabImage(field), "ZarnGlassInputField-rest")
        compare(field.input.leftPadding, 12)
        compare(field.input.topPadding, 5)
        compare(field.input.color, ZarnGlassTokens.textPrimary)
    }
}
