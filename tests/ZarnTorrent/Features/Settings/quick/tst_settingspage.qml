import QtQuick
import QtTest
import ZarnTorrent

// The settings page on a fed view model: every control is one save of its own fields,
// the conversions, the status lines, and both languages.
Item {
    id: root
    width: 1000
    height: 2400

    // The window's dark ground, so the grabs show the page as the program does.
    Rectangle {
        anchors.fill: parent
        color: "#0e1a17"
    }

    Component {
        id: pageComponent
        SettingsPage {
            viewModel: pagesFixture.viewModel
            width: root.width
            height: root.height
        }
    }

    // The page in a window shorter than its cards, as on a laptop screen.
    Component {
        id: shortPageComponent
        SettingsPage {
            viewModel: pagesFixture.viewModel
            width: root.width
            height: 420
        }
    }

    // Asks for folders as the page's buttons do, without putting a panel on the screen.
    SettingsPagePresenter {
        id: sidePresenter
        viewModel: pagesFixture.viewModel
    }

    TestCase {
        id: tc
        name: "SettingsPage"
        when: windowShown
        property var page

        function init() {
            pagesFixture.setLanguage("en")
            pagesFixture.resetSettings()
            pagesFixture.feedTelemetry("idle")
            tc.page = createTemporaryObject(pageComponent, root)
            verify(tc.page)
            waitForRendering(tc.page)
        }
        function find(name, parentItem) {
            const item = findChild(parentItem ?? tc.page, name)
            verify(item, name)
            return item
        }
        function settings() { return JSON.parse(pagesFixture.settingsJSON()) }
        function click(name) {
            const item = find(name)
            verify(item.visible, name + " shown")
            mouseClick(item)
            pagesFixture.settle()
        }

        function test_cards_in_order_in_both_languages_data() {
            return [
                { tag: "en", code: "en", titles: ["Turbo Engine & Zero-IOPS RAM Cache",
                    "Halvorn Dynamic Discover & Search Catalog (JSON)", "VPN Kill-Switch & Anti-Poisoning Shield",
                    "Storage, Smart Subfolders & Watch Folder", "Network, Port Forwarding & Peer Discovery",
                    "Speed Limits, Scheduler & Seeding Ratio", "Power, Behavior & Linux Integration"] },
                { tag: "tr", code: "tr", titles: ["Turbo Motor & Sıfır-SSD RAM Önbelleği",
                    "Halvorn Dinamik Keşfet & Arama Kataloğu (JSON)", "VPN Kill-Switch & IP Kalkanı",
                    "Depolama, Akıllı Alt Klasörler & İzleme Klasörü", "Ağ, Port Yönlendirme & Eş Keşfi",
                    "Hız Limitleri, Zamanlayıcı & Paylaşım Oranı", "Güç, Davranış & Linux Entegrasyonu"] }
            ]
        }
        function test_cards_in_order_in_both_languages(data) {
            pagesFixture.setLanguage(data.code)
            const cards = ["performanceAndCacheCard", "discoverCatalogCard", "vpnAndPrivacyShieldCard",
                           "storageAndWatchCard", "networkAndDiscoveryCard", "bandwidthAndScheduleCard", "automationCard"]
            let lastY = -1
            for (let i = 0; i < cards.length; ++i) {
                const card = find(cards[i])
                compare(find("cardTitle", card).text, data.titles[i])
                verify(card.y > lastY, cards[i] + " below the one before")
                lastY = card.y
            }
            // Fixed-pattern lines keep their wording.
            compare(find("cardStatus", find("performanceAndCacheCard")).text, "Hit: 0% · 0 B / 64 MB")
            compare(find("downloadLimitChoice").displayText, data.code === "en" ? "Unlimited" : "Sınırsız")
            compare(find("uploadLimitChoice").displayText, data.code === "en" ? "Unlimited" : "Sınırsız")
            compare(find("seedingRatioChoice").displayText, "2.0×")
            compare(find("ramCacheChoice").displayText, "64 MB")
            compare(find("stepperTitle", find("maxDownloadsStepper")).text,
                    data.code === "en" ? "Max Active Downloads: 5" : "Maks. Aktif İndirme: 5")
            pagesFixture.setLanguage("en")
        }

        function test_each_switch_is_one_save_of_its_fields_data() {
            return [
                { tag: "pex", name: "peerExchangeSwitch", keys: ["enableLSD", "enablePEX"] },
                { tag: "nat-pmp", name: "natPMPSwitch", keys: ["enableNATPMP"] },
                { tag: "upnp", name: "upnpSwitch", keys: ["enableUPnP"] },
                { tag: "dht", name: "dhtSwitch", keys: ["enableDHT"] },
                { tag: "boost", name: "autoBoostSwitch", keys: ["autoBoostPublicTrackers"] },
                { tag: "web seed", name: "webSeedSwitch", keys: ["enableWebSeed"] },
                { tag: "auto sync", name: "autoSyncCatalogSwitch", keys: ["autoSyncDiscoverCatalog"] },
                { tag: "subfolders", name: "smartSubfoldersSwitch", keys: ["smartCategorySubfolders"] },
                { tag: "watch", name: "watchFolderSwitch", keys: ["watchFolderEnabled"] },
                { tag: "schedule", name: "scheduleSwitch", keys: ["speedSchedule"] },
                { tag: "sleep", name: "preventSleepSwitch", keys: ["preventSystemSleep"] },
                { tag: "clipboard", name: "clipboardSwitch", keys: ["monitorClipboardForMagnets"] },
                { tag: "sequential", name: "sequentialSwitch", keys: ["defaultSequentialDownload"] },
                { tag: "launcher", name: "launcherProgressSwitch", keys: ["enableDockProgressBadge"] },
                { tag: "live tile", name: "liveTileSwitch", keys: ["enableZarnNotchLiveTile"] },
                { tag: "notice", name: "completionNoticeSwitch", keys: ["notifyOnCompletion"] },
                { tag: "quit", name: "confirmQuitSwitch", keys: ["confirmQuitWithActiveTransfers"] }
            ]
        }
        function test_each_switch_is_one_save_of_its_fields(data) {
            const control = find(data.name)
            const was = control.checked
            const saves = pagesFixture.saveCount()
            click(data.name)
            compare(pagesFixture.saveCount(), saves + 1)
            compare(pagesFixture.lastSaveKeys(), data.keys)
            compare(control.checked, !was)
        }

        function test_switch_flipped_during_a_plugin_enable_stays_flipped() {
            // The enable's read-back of the engine's settings is taken before the flip
            // reaches the engine and arrives after it.
            pagesFixture.holdReadBack()
            pagesFixture.plugins.setPluginEnabled("vpn-helper", true)
            pagesFixture.settle()
            const was = find("dhtSwitch").checked
            click("dhtSwitch")
            verify(pagesFixture.releaseReadBack(), "the enable read the settings back")
            pagesFixture.settle()
            compare(find("dhtSwitch").checked, !was)
            compare(settings().enableDHT, !was)
            // The next whole-record save still differs only in its own field.
            click("webSeedSwitch")
            compare(pagesFixture.lastSaveKeys(), ["enableWebSeed"])
            compare(settings().enableDHT, !was)
        }

        function test_sync_and_map_port_spin_while_they_run() {
            const sync = find("catalogSyncButton")
            verify(!find("catalogSyncSpinner").visible)
            mouseClick(sync)
            verify(find("catalogSyncSpinner").visible)
            verify(!sync.enabled)
            verify(pagesFixture.releaseSync(), "the sync reached the engine")
            tryVerify(() => sync.enabled, 20000)
            verify(!find("catalogSyncSpinner").visible)

            // The mapping answers on a later turn of the event loop: until then the button spins.
            const map = find("mapPortButton")
            mouseClick(map)
            verify(find("busySpinner", map).visible)
            verify(!map.enabled)
            compare(map.text, "Probing…")
            tryVerify(() => map.enabled, 20000)
            verify(!find("busySpinner", map).visible)
            compare(map.text, "Map Port Now")
        }

        function test_pex_off_writes_both() {
            click("peerExchangeSwitch")
            const s = settings()
            compare(s.enablePEX, false)
            compare(s.enableLSD, false)
        }

        function test_steppers_stop_at_their_ends() {
            const peers = find("maxPeersStepper")
            const saves = pagesFixture.saveCount()
            mouseClick(find("stepUp", peers))
            pagesFixture.settle()
            compare(pagesFixture.saveCount(), saves + 1)
            compare(find("stepperTitle", peers).text, "Max Peers per Torrent: 70")
            compare(settings().maxPeersPerTorrent, 70)
            tc.page.presenter.setStepper(SettingsPagePresenter.MaxPeers, 200)
            verify(!find("stepUp", peers).enabled)
            tc.page.presenter.setStepper(SettingsPagePresenter.MaxPeers, 15)
            verify(!find("stepDown", peers).enabled)

            const downloads = find("maxDownloadsStepper")
            tc.page.presenter.setStepper(SettingsPagePresenter.MaxActiveDownloads, 1)
            mouseClick(find("stepDown", downloads))
            compare(find("stepperTitle", downloads).text, "Max Active Downloads: Unlimited")
            verify(!find("stepDown", downloads).enabled)
            pagesFixture.setLanguage("tr")
            compare(find("stepperTitle", downloads).text, "Maks. Aktif İndirme: Sınırsız")
            pagesFixture.setLanguage("en")
        }

        function test_port_field_clamps_on_commit() {
            const field = find("listenPortField")
            const cases = [["80", 1024], ["70000", 65535], ["6881", 6881]]
            for (const [typed, stored] of cases) {
                field.forceActiveFocus()
                field.selectAll()
                keyClick(Qt.Key_Delete)
                for (const ch of typed) keyClick(ch)
                const saves = pagesFixture.saveCount()
                keyClick(Qt.Key_Return)
                pagesFixture.settle()
                compare(pagesFixture.saveCount(), saves + 1, typed)
                compare(pagesFixture.lastSaveKeys(), ["listenPort"])
                compare(settings().listenPort, stored, typed)
                compare(field.text, Number(stored).toLocaleString(Qt.locale(), "f", 0))
            }
            // No number: nothing saved, the field shows the stored port again.
            field.selectAll()
            keyClick(Qt.Key_Delete)
            keyClick("a")
            const saves = pagesFixture.saveCount()
            keyClick(Qt.Key_Return)
            pagesFixture.settle()
            compare(pagesFixture.saveCount(), saves)
            compare(settings().listenPort, 6881)
            verify(field.text !== "a")
        }

        function test_limits_and_ratio_choices() {
            find("downloadLimitChoice").activated(2)
            compare(pagesFixture.lastSaveKeys(), ["globalDownloadLimitBytesPerSec"])
            compare(settings().globalDownloadLimitBytesPerSec, 5000000)
            find("downloadLimitChoice").activated(0)
            verify(!("globalDownloadLimitBytesPerSec" in settings()), "Unlimited removes the key")
            find("uploadLimitChoice").activated(1)
            compare(settings().globalUploadLimitBytesPerSec, 250000)
            find("seedingRatioChoice").activated(0)
            verify(!("stopSeedingAtRatio" in settings()))
            find("seedingRatioChoice").activated(1)
            compare(settings().stopSeedingAtRatio, 0.5)
            compare(find("seedingRatioChoice").displayText, "0.5×")
            find("ramCacheChoice").activated(3)
            compare(settings().ramCacheSizeMB, 128)
            compare(find("cardStatus", find("performanceAndCacheCard")).text, "Hit: 0% · 0 B / 128 MB")
        }

        function test_schedule_hours_row() {
            const row = find("scheduleHoursRow")
            verify(!row.visible)
            verify(find("scheduleSwitch").text.endsWith("09:00–18:00"))
            click("scheduleSwitch")
            verify(row.visible)
            compare(find("stepperTitle", find("startHourStepper")).text, "Turtle Start: 09:00")
            compare(find("stepperTitle", find("endHourStepper")).text, "Full Speed At: 18:00")
            const saves = pagesFixture.saveCount()
            mouseClick(find("stepUp", find("startHourStepper")))
            pagesFixture.settle()
            compare(pagesFixture.saveCount(), saves + 1)
            verify(find("scheduleSwitch").text.endsWith("10:00–18:00"))
            tc.page.presenter.setStepper(SettingsPagePresenter.ScheduleEndHour, 23)
            verify(!find("stepUp", find("endHourStepper")).enabled)
            tc.page.presenter.setStepper(SettingsPagePresenter.ScheduleStartHour, 0)
            verify(!find("stepDown", find("startHourStepper")).enabled)
            click("scheduleSwitch")
            verify(!row.visible)
            click("scheduleSwitch")
            compare(find("stepperTitle", find("startHourStepper")).text, "Turtle Start: 00:00")
        }

        function test_catalog_url_trimmed_per_keystroke() {
            const field = find("catalogURLField")
            const button = find("catalogDefaultButton")
            verify(!button.visible)
            verify(field.placeholderText.endsWith("/api/v1/torrent/discover.json"))
            field.forceActiveFocus()
            const saves = pagesFixture.saveCount()
            keyClick(Qt.Key_Space)
            compare(pagesFixture.saveCount(), saves + 1)
            verify(!("discoverCatalogURL" in settings()), "blank stores absent")
            for (const ch of "http://a") keyClick(ch)
            keyClick(Qt.Key_Space)
            compare(settings().discoverCatalogURL, "http://a")
            compare(field.text, "http://a")
            verify(button.visible)
            mouseClick(button)
            verify(!("discoverCatalogURL" in settings()))
            verify(!button.visible)
            compare(field.text, "")
        }

        function test_watch_folder_pick_saves_path_and_switch_once() {
            verify(!find("deleteWatchedSwitch").enabled)
            compare(find("watchFolderPath").text, "No watch folder selected")
            sidePresenter.chooseWatchFolder()
            const saves = pagesFixture.saveCount()
            verify(pagesFixture.answerFolderPanel("/srv/watch"))
            pagesFixture.settle()
            compare(pagesFixture.saveCount(), saves + 1)
            compare(pagesFixture.lastSaveKeys(), ["watchFolderEnabled", "watchFolderPath"])
            compare(find("watchFolderPath").text, "/srv/watch")
            verify(find("deleteWatchedSwitch").enabled)
            // A cancelled panel saves nothing.
            sidePresenter.chooseDownloadFolder()
            verify(pagesFixture.answerFolderPanel(""))
            pagesFixture.settle()
            compare(pagesFixture.saveCount(), saves + 1)
            compare(find("downloadFolderPath").text, "/home/tester/Downloads")
        }

        // The page's own buttons open its panels, titled for the ask; a folder the panel
        // answers with is saved with the switch, and a cancelled panel saves nothing.
        function test_buttons_open_the_panels_and_the_answer_is_saved() {
            const panel = find("folderPanel")
            verify(!panel.visible)
            click("selectWatchFolderButton")
            tryVerify(() => panel.visible, 10000, "the folder panel opened")
            compare(panel.title, "Select Watch Folder")
            const saves = pagesFixture.saveCount()
            panel.selectedFolder = "file:///srv/incoming"
            panel.accept()
            pagesFixture.settle()
            compare(pagesFixture.saveCount(), saves + 1)
            compare(pagesFixture.lastSaveKeys(), ["watchFolderEnabled", "watchFolderPath"])
            compare(find("watchFolderPath").text, "/srv/incoming")

            click("chooseDownloadFolderButton")
            tryVerify(() => panel.visible, 10000, "the folder panel opened again")
            panel.reject()
            pagesFixture.settle()
            compare(pagesFixture.saveCount(), saves + 1)

            const blocklist = find("blocklistPanel")
            click("importBlocklistButton")
            tryVerify(() => blocklist.visible, 10000, "the blocklist panel opened")
            compare(blocklist.title, "Select IP Blocklist (.p2p / .txt / CIDR)")
            blocklist.reject()
        }

        function test_status_lines_follow_the_telemetry() {
            const privacy = find("vpnAndPrivacyShieldCard")
            compare(find("cardStatus", privacy).parent.visible, false)
            verify(!find("clearBansButton").visible)
            verify(!find("portStatus").parent.visible)
            pagesFixture.feedTelemetry("bound-offline")
            compare(find("cardStatus", privacy).text, "veth-zt0 OFFLINE — PAUSED")
            compare(find("portStatus").text, "Listening :51413")
            pagesFixture.feedTelemetry("mapped")
            compare(find("portStatus").text, "UPnP IGD :51413")
            pagesFixture.feedTelemetry("bans")
            verify(find("clearBansButton").visible)
            compare(find("blocklistCounts").text, "2 range rules · 3 auto-banned corrupt peers · 0 blocked")
            pagesFixture.setLanguage("tr")
            compare(find("blocklistCounts").text, "2 IP kuralı · 3 bozuk parça yasaklısı · 0 engellendi")
            compare(find("mapPortButton").text, "Portu Eşle")
            pagesFixture.setLanguage("en")
        }

        function test_interface_choice_stores_absent_for_any() {
            const choice = find("interfaceChoice")
            verify(choice.count >= 1)
            compare(choice.displayText, "Any Interface (Off)")
            if (choice.count > 1) {
                choice.activated(1)
                compare(pagesFixture.lastSaveKeys(), ["boundNetworkInterface"])
                compare(choice.currentIndex, 1)
            }
            choice.activated(0)
            verify(!("boundNetworkInterface" in settings()))
            compare(choice.currentIndex, 0)
        }

        function test_launcher_legend_follows_the_switch() {
            const legend = find("launcherLegend")
            verify(legend.visible)
            click("launcherProgressSwitch")
            verify(!legend.visible)
            click("launcherProgressSwitch")
            verify(legend.visible)
            const labels = []
            for (let i = 0; i < legend.children.length; ++i) {
                const dot = legend.children[i]
                if (dot.label !== undefined) labels.push(dot.label)
            }
            compare(labels, ["Video", "Audio", "Software", "ISO", "Games", "Docs"])
        }

        // Tab walks the page to its last control and Shift+Tab back to its first: each control
        // that takes focus is scrolled fully into the visible part, never past the ends.
        function test_tab_scrolls_the_focused_control_into_view() {
            const page = createTemporaryObject(shortPageComponent, root)
            waitForRendering(page)
            const flick = find("settingsScroll", page).contentItem
            const first = find("ramCacheChoice", page)
            const last = find("launchAtLoginSwitch", page)
            verify(flick.contentHeight > 3 * flick.height)
            first.forceActiveFocus()
            function focusedShows() {
                const item = page.Window.activeFocusItem
                verify(item, "a control has focus")
                const top = item.mapToItem(flick.contentItem, 0, 0).y
                verify(top >= flick.contentY && top + item.height <= flick.contentY + flick.height,
                       `${item.objectName || item} at ${top}…${top + item.height} outside ${flick.contentY}+${flick.height}`)
                verify(flick.contentY >= 0 && flick.contentY <= flick.contentHeight - flick.height + 1)
                return item
            }
            let steps = 0
            while (focusedShows() !== last && steps++ < 300) keyClick(Qt.Key_Tab)
            compare(page.Window.activeFocusItem, last)
            verify(flick.contentY > 2 * flick.height)
            steps = 0
            while (focusedShows() !== first && steps++ < 300) keyClick(Qt.Key_Tab, Qt.ShiftModifier)
            compare(page.Window.activeFocusItem, first)
            verify(flick.contentY < flick.height)
        }

        function test_gallery() {
            pagesFixture.feedTelemetry("bound-offline")
            for (const code of ["en", "tr"]) {
                pagesFixture.setLanguage(code)
                waitForRendering(tc.page)
                const image = grabImage(root)
                image.save(pagesFixture.galleryDir + "/settings-" + code + ".png")
            }
            pagesFixture.setLanguage("en")
        }
    }
}
