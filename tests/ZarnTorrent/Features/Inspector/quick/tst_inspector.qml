import QtQuick
import QtTest
import ZarnKitUI
import ZarnTorrent

// The inspector over a fed view model: the empty hint, the header, the tabs and their
// conditions, the piece map's numbers as pixels, and a grab of each for the gallery.
TestCase {
    id: testCase
    name: "Inspector"
    width: 360
    height: 1000
    when: windowShown
    visible: true

    readonly property TorrentViewModel vm: inspectorFixture.viewModel

    Component {
        id: scene
        Rectangle {
            property alias inspector: inspector
            color: "#101418"
            width: 352; height: 980
            TorrentInspectorView { id: inspector; x: 10; y: 10; width: 332; height: 960; viewModel: testCase.vm }
        }
    }

    function init() {
        inspectorFixture.setLanguage("en")
        inspectorFixture.select("")
        vm.transfers.selectedFilter = TorrentTransferList.SidebarFilter.All
        vm.transfers.inspectorTab = TorrentTransferList.InspectorTab.Overview
    }

    function child(root, name) {
        const found = findChild(root, name)
        verify(found !== null, "no " + name)
        return found
    }

    function keep(root, name) {
        waitForRendering(root)
        const image = grabImage(root)
        image.save(inspectorFixture.galleryDir + "/" + name + ".png")
        return image
    }

    function test_emptyInspector() {
        inspectorFixture.show("none")
        const root = createTemporaryObject(scene, testCase)
        verify(child(root, "emptyInspector").visible)
        compare(child(root, "emptyText").text, "Select a torrent to inspect piece map, files, peers, and trackers.")
        keep(root, "inspector-empty")
        inspectorFixture.setLanguage("tr")
        compare(child(root, "emptyText").text, "Parça haritası, dosyalar, eşler ve izleyicileri incelemek için bir torrent seçin.")
    }

    function test_headerAndPills() {
        inspectorFixture.show("downloading")
        const root = createTemporaryObject(scene, testCase)
        verify(!child(root, "emptyInspector").visible)
        // Outside text is plain: the markup in the name stays as typed.
        compare(child(root, "torrentName").text, "Debian <b>netinst</b> & friends")
        compare(child(root, "torrentName").textFormat, Text.PlainText)
        compare(child(root, "shortHash").text, "0123456789abcdef…")
        compare(child(root, "statusLabel").text, "Downloading")
        compare(child(root, "tabPill0").title, "Overview")
        verify(child(root, "tabPill0").selected)
        mouseClick(child(root, "tabPill1"))
        compare(vm.transfers.inspectorTab, TorrentTransferList.InspectorTab.Files)
        // Again: nothing changes.
        mouseClick(child(root, "tabPill1"))
        compare(vm.transfers.inspectorTab, TorrentTransferList.InspectorTab.Files)
        inspectorFixture.setLanguage("tr")
        compare([0, 1, 2, 3].map(i => child(root, "tabPill" + i).title), ["Özet", "Dosyalar", "Eşler", "İzleyiciler"])
    }

    function test_overview() {
        inspectorFixture.show("downloading")
        const root = createTemporaryObject(scene, testCase)
        compare(child(root, "percentText").text, "42.1%")
        compare(child(root, "remainingShare").text, "(57.9% left)")
        compare(child(root, "pieceCounter").text, "120 / 300")
        compare(child(root, "metric_ratio").figure, "0.01×")
        compare(child(root, "metric_saveFolder").figure, "Downloads")
        const bar = child(root, "progressBar")
        fuzzyCompare(child(bar, "fill").width, bar.width * 0.421, 0.01)
        keep(root, "inspector-overview")

        // The piece map of the overview, 308 − 12 = 296 points wide: 29 columns.
        const map = child(root, "pieceMap")
        compare(map.columns, 29)
        fuzzyCompare(map.cellWidth, (296 - 56) / 29, 1e-9)
        compare(map.drawnCells, 300)
    }

    // The bar follows the torrent's progress as it changes and as the selection moves.
    function test_overviewBarFollowsProgressAndSelection() {
        inspectorFixture.show("two")
        inspectorFixture.select("small")
        const root = createTemporaryObject(scene, testCase)
        const bar = child(root, "progressBar")
        const fill = () => child(bar, "fill")
        for (const step of [{id: "small", progress: 0.185}, {id: "small", progress: 1}, {id: "small", progress: 0.5}]) {
            inspectorFixture.setProgress(step.id, step.progress)
            tryVerify(() => Math.abs(fill().width - bar.width * step.progress) < 0.5, 5000,
                      "the bar at " + step.progress + ": " + fill().width + " of " + bar.width)
        }
        inspectorFixture.setProgress("dl", 0)
        inspectorFixture.select("dl")
        tryVerify(() => !fill().visible, 5000, "a torrent at 0% shows an empty bar: " + fill().width)
        inspectorFixture.setProgress("dl", 0.75)
        tryVerify(() => Math.abs(fill().width - bar.width * 0.75) < 0.5, 5000, "the bar at 0.75: " + fill().width)
    }

    function test_magnetWithoutMetadata() {
        inspectorFixture.show("magnet")
        const root = createTemporaryObject(scene, testCase)
        verify(!child(root, "remainingShare").visible)
        verify(!child(root, "statChips").visible)
        verify(!child(root, "pieceMapSection").visible)
        verify(!child(root, "exportButton").enabled)
        verify(!child(root, "recheckButton").enabled)
        verify(child(root, "moveButton").enabled)
        verify(child(root, "magnetButton").enabled)
        verify(findChild(root, "metric_remainingSize") === null)
        vm.transfers.inspectorTab = TorrentTransferList.InspectorTab.Files
        waitForRendering(root)
        verify(child(root, "noFileList").visible)
        compare(child(root, "noFileList").text, "File list appears once Magnet metadata resolves.")
        verify(!child(root, "searchRow").visible)
        keep(root, "inspector-files-magnet")
    }

    function test_moveFolderOpensTheFolderPanel() {
        inspectorFixture.show("downloading")
        const root = createTemporaryObject(scene, testCase)
        const panel = child(root, "moveDialog")
        verify(!panel.visible)
        // Below the tab's visible part: pressed through its signal.
        child(root, "moveButton").clicked()
        tryVerify(() => panel.visible, 10000, "Move Folder… opened no folder panel")
        panel.reject()
        tryVerify(() => !panel.visible)
    }

    // A recheck's banner shows with the torrent it was asked for: gone while another is
    // selected, back (with the same words) when that one is selected again.
    function test_aBannerStaysWithItsTorrent() {
        inspectorFixture.show("two")
        const root = createTemporaryObject(scene, testCase)
        const shownBanner = () => {
            const banner = findChild(root, "recheckBanner")
            return banner !== null && banner.visible ? banner : null
        }
        inspectorFixture.select("dl")
        compare(shownBanner(), null)
        root.inspector.commands.forceRecheckID("dl")
        tryVerify(() => shownBanner() !== null, 10000, "no banner after the recheck")
        const headline = shownBanner().snapshot.headline
        verify(headline !== "")
        for (const step of [{ id: "small", shown: false }, { id: "dl", shown: true },
                            { id: "small", shown: false }]) {
            inspectorFixture.select(step.id)
            tryVerify(() => (shownBanner() !== null) === step.shown, 5000, step.id)
            if (step.shown)
                compare(shownBanner().snapshot.headline, headline)
        }
    }

    function test_checkingCountsAsBusy() {
        inspectorFixture.show("private")
        const root = createTemporaryObject(scene, testCase)
        compare(child(root, "recheckButton").text, "Checking…")
        verify(!child(root, "recheckButton").enabled)
        verify(child(child(root, "recheckButton"), "busySpinner").visible)
        vm.transfers.inspectorTab = TorrentTransferList.InspectorTab.Trackers
        waitForRendering(root)
        verify(!child(root, "pill_DHT").active)
        verify(!child(root, "pill_PEX").active)
        verify(!child(root, "pill_LSD").active)
        verify(!child(root, "boostButton").visible)
        verify(!child(root, "copyAllButton").visible)
        verify(child(root, "trackersEmpty").visible)
        keep(root, "inspector-trackers-private")
    }

    function test_filesTab() {
        inspectorFixture.show("downloading")
        const root = createTemporaryObject(scene, testCase)
        vm.transfers.inspectorTab = TorrentTransferList.InspectorTab.Files
        waitForRendering(root)
        verify(child(root, "searchRow").visible)
        compare(child(root, "searchField").placeholderText, "Filter 5 files…")
        compare(child(root, "allSegment").title, "All (5)")
        compare(child(root, "remainingSegment").title, "Remaining (1)")
        const started = child(root, "fileCard_0")
        compare(child(started, "filePercent").text, "0.3%")
        compare(child(started, "sizeText").text, "3.0 KB / 1.0 MB")
        compare(child(started, "stateText").text, "Left: 997.0 KB")
        // Any data shows at least 4 points of fill.
        compare(child(started, "fileFill").width, 4)
        verify(child(started, "streamButton").visible)
        const video = child(root, "fileCard_1")
        verify(child(video, "streamButton").visible && child(video, "revealButton").visible && child(video, "openButton").visible)
        const notes = child(root, "fileCard_2")
        verify(!child(notes, "streamButton").visible && child(notes, "revealButton").visible && child(notes, "openButton").visible)
        const skipped = child(root, "fileCard_3")
        compare(child(skipped, "stateText").text, "Skipped")
        verify(!child(skipped, "streamButton").visible && child(skipped, "revealButton").visible && !child(skipped, "openButton").visible)
        fuzzyCompare(child(skipped, "fileFill").width, child(skipped, "fileBar").width * 0.25, 0.01)
        const empty = child(root, "fileCard_4")
        compare(child(empty, "filePercent").text, "100.0%")
        verify(!child(empty, "revealButton").visible && !child(empty, "openButton").visible)
        keep(root, "inspector-files")

        // A search: the clear button shows, even for spaces only.
        root.inspector.inputState.fileSearchQuery = "   "
        waitForRendering(root)
        verify(child(root, "clearSearch").visible)
        compare(findChild(root, "fileCards").count, 5)
        root.inspector.inputState.fileSearchQuery = "SEASON 1/"
        tryCompare(findChild(root, "fileCards"), "count", 2)
        root.inspector.inputState.fileSearchQuery = "zzz"
        tryCompare(findChild(root, "fileCards"), "count", 0)
        verify(child(root, "filesEmpty").visible)
        compare(child(root, "filesEmpty").text, "All selected files are complete!")
        mouseClick(child(root, "clearSearch"))
        compare(root.inspector.inputState.fileSearchQuery, "")
        tryCompare(findChild(root, "fileCards"), "count", 5)
        mouseClick(child(root, "remainingSegment"))
        verify(root.inspector.inputState.showOnlyRemainingFiles)
        tryCompare(findChild(root, "fileCards"), "count", 1)
        root.inspector.inputState.showOnlyRemainingFiles = false
    }

    function test_aLargeFileListMakesOnlyTheCardsInView() {
        inspectorFixture.showLarge(2000, -1)
        const root = createTemporaryObject(scene, testCase)
        vm.transfers.inspectorTab = TorrentTransferList.InspectorTab.Files
        const cards = child(root, "fileCards")
        tryCompare(cards, "count", 2000)
        waitForRendering(root)
        const first = child(root, "fileCard_0")
        compare(child(first, "filePercent").text, "0.1%")
        // Only the cards in (and near) view exist, and the pane itself does not scroll.
        verify(findChild(root, "fileCard_1999") === null, "a card far out of view was made")
        verify(cards.contentItem.children.length < 100, cards.contentItem.children.length + " cards made")
        const pane = child(root, "tabScroll")
        verify(pane.contentHeight <= pane.availableHeight + 1, pane.contentHeight + " > " + pane.availableHeight)

        // One file grows: its card shows it, and is the same card (no reset, no new cards).
        inspectorFixture.showLarge(2000, 0)
        tryCompare(child(first, "filePercent"), "text", "50.0%")
        compare(findChild(root, "fileCard_0"), first)
        compare(cards.count, 2000)

        // The last card is made once it scrolls into view.
        cards.positionViewAtEnd()
        tryVerify(() => findChild(root, "fileCard_1999") !== null, 10000, "the last card was not made")
        compare(child(child(root, "fileCard_1999"), "filePercent").text, "0.1%")
    }

    function test_searchDoesNotFilterASmallTorrent() {
        inspectorFixture.show("two")
        const root = createTemporaryObject(scene, testCase)
        inspectorFixture.select("dl")
        vm.transfers.inspectorTab = TorrentTransferList.InspectorTab.Files
        root.inspector.inputState.fileSearchQuery = "zzz"
        tryCompare(findChild(root, "fileCards"), "count", 0)
        inspectorFixture.select("small")
        waitForRendering(root)
        verify(!child(root, "searchRow").visible)
        tryCompare(findChild(root, "fileCards"), "count", 3)
        verify(!child(root, "filesEmpty").visible)
        compare(root.inspector.inputState.fileSearchQuery, "zzz")
        keep(root, "inspector-files-small")
        root.inspector.inputState.fileSearchQuery = ""
    }

    function test_peersTab() {
        inspectorFixture.show("downloading")
        const root = createTemporaryObject(scene, testCase)
        vm.transfers.inspectorTab = TorrentTransferList.InspectorTab.Peers
        waitForRendering(root)
        const v6 = child(root, "peerCard_p6")
        compare(child(v6, "peerAddress").text, "[fd00::2]:6881")
        compare(child(v6, "peerPercent").text, "100%")
        compare(v6.banTooltip, "Ban peer IP (fd00::2)")
        compare(v6.host, "fd00::2")
        compare(child(child(root, "peerCard_p4"), "peerClient").textFormat, Text.PlainText)
        const entry = child(root, "peerEntry")
        verify(!child(entry, "entryAdd").enabled)
        root.inspector.inputState.manualPeerEndpoint = "   "
        verify(!child(entry, "entryAdd").enabled)
        // Return with spaces only: the field is cleared.
        child(entry, "entryField").forceActiveFocus()
        keyClick(Qt.Key_Return)
        compare(root.inspector.inputState.manualPeerEndpoint, "")
        keep(root, "inspector-peers")
    }

    function test_trackersTab() {
        inspectorFixture.show("downloading")
        const root = createTemporaryObject(scene, testCase)
        vm.transfers.inspectorTab = TorrentTransferList.InspectorTab.Trackers
        waitForRendering(root)
        verify(child(root, "pill_DHT").active)
        verify(child(root, "boostButton").visible)
        verify(child(root, "copyAllButton").visible)
        compare(child(root, "reannounceButton").text, "Reannounce")
        const card = child(root, "trackerCard_t1")
        compare(child(card, "trackerCounts").text, "S:12 L:3 P:40")
        compare(child(card, "statusDot").color, ZarnGlassTokens.success)
        compare(child(child(root, "trackerCard_t2"), "statusDot").color, ZarnGlassTokens.warning)
        // Shortened in the middle: the start and the end stay.
        const url = child(card, "trackerURL")
        verify(url.truncated)
        keep(root, "inspector-trackers")
        inspectorFixture.setLanguage("tr")
        compare(child(root, "reannounceButton").text, "Yenile")
        compare(child(root, "copyAllButton").text, "Tümünü Kopyala")
    }
}
