import QtQuick
import QtTest
import ZarnKitUI

TestCase {
    id: testCase
    name: "LanguageMenus"
    width: 900
    height: 700
    when: windowShown
    visible: true  // a TestCase is hidden by default; these draw

    // A dark host behind the views, as in the program's windows, so the gallery is legible.
    Rectangle { anchors.fill: parent; color: "#0f2a2a" }

    Component { id: menuComponent; ZarnLanguageMenuButton {} }
    Component { id: pickerComponent; ZarnLanguagePicker {} }
    SignalSpy { id: selections; signalName: "select" }

    function init() {
        testSupport.setEnv("LANGUAGE", "de_DE")
        testSupport.setEnv("LC_ALL", "de_DE.UTF-8")
        testSupport.storeFollowSystem()
        selections.clear()
    }

    function test_chipShortCodes_data() {
        return [{ tag: "pt-PT", code: "pt-PT", chip: "PT-PT" }, { tag: "zh-Hant", code: "zh-Hant", chip: "ZH-TW" },
                { tag: "tr", code: "tr", chip: "TR" }, { tag: "pt-BR", code: "pt-BR", chip: "PT" }]
    }
    function test_chipShortCodes(data) {
        compare(ZarnKit.shortCode(data.code), data.chip)
        const button = createTemporaryObject(menuComponent, testCase, { language: data.code })
        waitForRendering(button)
        grabImage(button).save(testSupport.galleryDir + "/ZarnLanguageMenuButton-" + data.code + ".png")
        compare(button.width, button.implicitWidth)
    }

    // Every language's name in the open menu is drawn with real glyphs: the fonts the
    // setup installs cover every script the kit lists.
    function test_menuNamesEveryLanguageInGlyphs() {
        const button = createTemporaryObject(menuComponent, testCase, { language: "en" })
        compare(button.languageItems.length, 37)
        const menu = findChild(button, "languageMenu")
        menu.open()
        tryVerify(() => menu.opened)
        let missing = []
        for (let i = 0; i < menu.count; ++i) {
            const item = menu.itemAt(i)
            if (!item || !item.text)
                continue
            const gaps = testSupport.missingGlyphs(item.text, item.font)
            if (gaps > 0)
                missing.push(item.text + ": " + gaps + " missing")
        }
        compare(missing, [])
        waitForRendering(menu.contentItem)
        grabImage(testCase).save(testSupport.galleryDir + "/ZarnLanguageMenu-open.png")
        menu.close()
    }

    function test_storedSystemInAnyCaseMarksTheSystemItem() {
        testSupport.storeRawLanguagePreference("SyStEm")
        const button = createTemporaryObject(menuComponent, testCase, { language: "de" })
        verify(button.uiState.isFollowingSystem)
        compare(button.systemMenuLabel, "System Language (Deutsch)")
        const picker = createTemporaryObject(pickerComponent, testCase, { language: "de" })
        compare(picker.selection, "system")
        compare(picker.comboBox.currentIndex, 0)
    }

    function test_explicitChoiceMarksBeforeTheHandlerRuns() {
        const button = createTemporaryObject(menuComponent, testCase, { language: "en" })
        let followingWhenCalled = true
        button.select.connect(code => { followingWhenCalled = button.uiState.isFollowingSystem })
        selections.target = button
        button.chooseLanguage("tr")
        compare(selections.count, 1)
        compare(selections.signalArguments[0][0], "tr")
        compare(followingWhenCalled, false)
        compare(testSupport.storedLanguagePreference(), "tr")
    }

    function test_systemChoiceKeepsSystemStoredWhenTheHandlerSetsCurrent() {
        testSupport.storeLanguagePreference("tr")
        const button = createTemporaryObject(menuComponent, testCase, { language: "tr" })
        verify(!button.uiState.isFollowingSystem)
        button.select.connect(code => testSupport.setCurrentLanguage(code))
        selections.target = button
        button.chooseSystem()
        compare(selections.signalArguments[0][0], "de")
        compare(testSupport.storedLanguagePreference(), "system")
        verify(button.uiState.isFollowingSystem)
    }

    function test_systemChoiceWithoutAKnownSystemLanguageIsEnglish() {
        testSupport.setEnv("LANGUAGE", "xx_YY")
        testSupport.setEnv("LC_ALL", "xx_YY.UTF-8")
        const button = createTemporaryObject(menuComponent, testCase)
        selections.target = button
        button.chooseSystem()
        compare(selections.signalArguments[0][0], "en")
    }

    function test_menuItemsInOrderWithMarks() {
        testSupport.storeLanguagePreference("tr")
        const button = createTemporaryObject(menuComponent, testCase, { language: "tr" })
        mouseClick(button)
        tryVerify(() => button.menu.opened)
        const menu = button.menu
        compare(menu.count, 2 + button.languages.length)
        compare(menu.itemAt(0).text, "Sistem Dili (Deutsch)")
        compare(menu.itemAt(0).icon.source.toString(), "")
        const first = button.languages[0]
        compare(menu.itemAt(2).text, first.displayName)
        let marked = []
        for (let i = 2; i < menu.count; ++i)
            if (menu.itemAt(i).icon.source.toString() !== "") marked.push(menu.itemAt(i).text)
        compare(marked.length, 1)
        compare(marked[0], button.languages.find(l => l.code === "tr").displayName)
        waitForRendering(menu.contentItem)
        grabImage(testCase).save(testSupport.galleryDir + "/ZarnLanguageMenuButton-menu.png")
        menu.itemAt(0).triggered()
        verify(button.uiState.isFollowingSystem)
        menu.close()
    }

    function test_syncFromDefaultsOnAppearance() {
        const button = createTemporaryObject(menuComponent, testCase)
        verify(button.uiState.isFollowingSystem)
        button.visible = false
        testSupport.storeLanguagePreference("de")  // chosen elsewhere in the program
        verify(button.uiState.isFollowingSystem)
        button.visible = true
        verify(!button.uiState.isFollowingSystem)
    }

    function test_labelLessPickerWidth() {
        const wide = createTemporaryObject(pickerComponent, testCase, { showTitle: false, width: 800 })
        waitForRendering(wide)
        compare(wide.comboBox.width, 260)
        const narrow = createTemporaryObject(pickerComponent, testCase, { showTitle: false, width: 120 })
        waitForRendering(narrow)
        verify(narrow.comboBox.width >= 190, narrow.comboBox.width)
        const titled = createTemporaryObject(pickerComponent, testCase, { language: "tr" })
        compare(titled.shownTitle, "Dil")
    }

    function test_pickerChoicesRunTheSameSteps() {
        const picker = createTemporaryObject(pickerComponent, testCase, { language: "en" })
        selections.target = picker
        picker.choose("tr")
        compare(selections.signalArguments[0][0], "tr")
        compare(picker.selection, "en")  // the caller's language until it updates
        picker.language = "tr"
        compare(picker.comboBox.currentValue, "tr")
        picker.choose("system")
        compare(picker.selection, "system")
        compare(testSupport.storedLanguagePreference(), "system")
    }
}
