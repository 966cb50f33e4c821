// @vitest-environment jsdom
import { act, createElement, useEffect } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { setUiLocale, type UiLocale } from "../locale";
import { fillPlaceholders, lookupText, textTables, useTranslator, type Translator } from "./index";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// Every family and its keys, in table order: the settings page's first.
const families: [string, string][] = [
  [
    "prefs.about.",
    `checkUpdates checkUpdatesHint data dataLocal dataLocalHint feedback feedbackHint links
     updates version versionUnknown website`,
  ],
  [
    "prefs.advanced.",
    `history historyEnabled historyEnabledHint limitAction limitActionHint limitFailover
     limitFor limitWarn limits limitsHint network openHistory privacy privacyHint proxy
     proxyCustom proxyHint proxyNone proxyUrl proxyUrlHint retention retentionHint spentOf
     spentOver spentUnlimited unlimited usage usageThisMonth`,
  ],
  ["prefs.", "attention invalidNumber followSystem listSeparator saveFailed sidebar"],
  [
    "prefs.engine.",
    `apiKey azureEndpoint azureEndpointHint customBaseUrl customBaseUrlHint default
     fetchModels fetchModelsFailed getKey gotModels intro keyClear keyConfigured keyKeep
     keyMissing keyPaste keySave localHint localLabel model modelAzureHint modelHint noModels
     provider routing routingHint`,
  ],
  [
    "prefs.general.",
    `autostart autostartHint configTitle export exportAction exportHint exported import
     importAction importHint importPath imported importedBlacklistAdded
     importedBlacklistRemoved importedEndpointDefault importedEndpoints nativeLang
     nativeLangHint nativeLangUnset onboarding onboardingHint scale scaleHint targetLang
     targetLangHint theme themeHint trayBlack trayBrand trayIcon trayIconHint trayTemplate
     uiLang uiLangHint`,
  ],
  [
    "prefs.glossary.",
    `anyLang cancel confirmDelete copied copyCsv delete deleted edit empty entries
     entriesHint entriesPlaceholder intro loadFailed name namePlaceholder new saveImport
     saveMeta saved savedWithCount sourceLang sourcePlaceholder summary targetLang
     targetPlaceholder`,
  ],
  [
    "prefs.hotkey.",
    `duplicate noModifier recording registerFailed right system tapFailed unset unsupported`,
  ],
  ["prefs.modelList.", "add model pickProvider remove"],
  [
    "prefs.permissions.",
    `accessibility accessibilityHint enableAccessibility granted missing openSettings recheck
     request screen screenHint unknown`,
  ],
  [
    "prefs.presets.",
    `addExample cancel confirmDelete delete edit empty exampleSource exampleTarget examples
     explain inUse instruction instructionPlaceholder intro name namePlaceholder new
     removeExample save summaryExamples summaryExplain summaryNoInstruction
     summaryTemperature temperature untitled variables`,
  ],
  [
    "prefs.scene.",
    `compose composeHint custom default useDefaultModel fallback fallbackEmpty fallbackHint
     model modelPlaceholder ocr ocrHint provider selection selectionHint silentReplace
     silentReplaceHint wordCard wordCardHint`,
  ],
  ["prefs.tab.", "about advanced engine general permissions translate"],
  ["prefs.theme.", "dark highContrast light system"],
  [
    "prefs.translate.",
    `blacklist blacklistHint compare compareAdd compareEmpty compareHint compareModels
     compareModelsHint compareProviders compareProvidersHint compose composeHint
     customStyleLabel customStyles customStylesHint engine engineManage engineUnset forget
     glossary glossaryHint hotkey intro ocr ocrEngine ocrEngineHint ocrHint ocrSilent
     ocrSilentHint pickLine pickUse picks picksHint rememberedEmpty rules secondaryLang
     secondaryLangHint selection selectionHint silent silentHint speak speakHint style
     styleHint targetFixed targetMode targetModeHint targetPerApp`,
  ],
  [
    "compare.",
    `title summary waitingSelection topPick close emptyHint needTwoKeys moveLeft moveRight
     reorderHint reorderKeyboard copyThis pick picked waiting translating truncated`,
  ],
  [
    "quick.",
    `pause resume pausedHint currentModel modelUnset configure quickInput inputPlaceholder
     inputHint translate recent noRecent copyTranslation copied unavailable`,
  ],
  [
    "history.",
    `title tabHistory tabFavorites tabFavoritesCount clear searchPlaceholder allSources
     allModels editAgain editAgainHint delete copy remove favorited unfavorited starOff
     starOn cleared chartTitle emptyNoMatch emptyNoRecords emptyNoFavorites privacyNotice
     confirmClear unavailable sceneSelection sceneSilentReplace sceneCompose sceneCompare
     estimated unpriced usageLine usageLineUnpriced loadingUsage dayBarTitle
     dayBarTitleUnpriced favoriteWord favoriteSentence`,
  ],
  [
    "onboarding.",
    `title progress prev next skip finish intro read readDesc write writeDesc see seeDesc
     walkthrough languagesLead primaryTarget secondaryTarget languagesNote modelLead provider
     apiKey keyPlaceholderConfigured keyPlaceholderEmpty save keySaved getKey noKeyLead
     detectOllama ollamaNoModels detectedModel ollamaMissing stepSkippable permissionsLead
     accessibility accessibilityDesc granted notGranted reading enableAccessibility openSystemSettings recheck
     screenRecording screenRecordingDesc requestPermission systemDialogOnce practiceLead
     practiceButton practiceSeen practiceHint readingSettings settingsFailed noEngineWarning`,
  ],
  ["onboarding.step.", "welcome languages model permissions practice"],
  ["settings.", "loadError loadErrorHint loading"],
  [
    "panel.",
    `translating copy settings collapse collapseAria resultAria pin pinned pinHint favorite
     favorited replace replaced replaceHint replaceFailed compose retranslate ocrEditHint
     ocrEditAria switchModel switchStyle switchingModel switchingStyle speakSource
     speakTranslation stop offline estimated noPrice tokens latency latencyTotal
     actionEnableAccessibility actionOpenSystemSettings actionRetry actionOpenModelSettings speakFailed noPermission
     replaceOnDone sourceReplaced pastedUnchecked`,
  ],
  [
    "compose.",
    `title autoTranslate close copy copyPaste copied copiedPasted backTranslate placeholder
     translating retry submitFailed sourceLangHint targetLangHint providerHint styleHint
     autoDetect bySettings defaultModel defaultStyle`,
  ],
  ["wordCard.", "speak"],
];

const locales = Object.keys(textTables) as UiLocale[];
const placeholders = (text: string) => [...text.matchAll(/\{[A-Za-z0-9_]+\}/g)].map((m) => m[0]).sort();

describe("text tables", () => {
  it("hold the listed keys of every family, in order, in all four languages", () => {
    const expected = families.flatMap(([family, words]) => words.split(/\s+/).map((w) => family + w));
    expect(expected).toHaveLength(452);
    expect(new Set(expected).size).toBe(452);
    expect(locales).toEqual(["zh-CN", "zh-TW", "en", "ja"]);
    for (const locale of locales) expect(Object.keys(textTables[locale]), locale).toEqual(expected);
    // The settings page's 260 keys come first.
    expect(expected.slice(0, 260).every((k) => k.startsWith("prefs."))).toBe(true);
    expect(expected.slice(260).some((k) => k.startsWith("prefs."))).toBe(false);
  });

  it("give each key the same placeholders everywhere and no empty text", () => {
    let withPlaceholders = 0;
    for (const [key, text] of Object.entries(textTables["zh-CN"])) {
      const names = new Set(placeholders(text));
      if (names.size > 0) withPlaceholders++;
      for (const locale of locales) {
        const other = textTables[locale][key as keyof typeof textTables.en];
        expect(other.trim(), `${locale} ${key}`).not.toBe("");
        expect(new Set(placeholders(other)), `${locale} ${key}`).toEqual(names);
      }
    }
    expect(withPlaceholders).toBe(55); // prefs.about.feedbackHint takes the contact address of the build
  });

  it("name the desktop's own places, not another system's", () => {
    const foreign = /Keychain|钥匙串|鑰匙圈|キーチェーン|macOS|this Mac|菜单栏|選單列|menu bar|メニューバー|[⌃⌥⌘⇧]/;
    for (const locale of locales) {
      for (const [key, text] of Object.entries(textTables[locale])) {
        expect(text, `${locale} ${key}`).not.toMatch(foreign);
      }
    }
  });

  it("send the private-mode notice to the Advanced tab's history section", () => {
    for (const locale of locales) {
      const table = textTables[locale];
      const place = `${table["prefs.tab.advanced"]} → ${table["prefs.advanced.history"]}`;
      expect(table["history.privacyNotice"], locale).toContain(place);
    }
  });
});

describe("lookupText", () => {
  it.each<[UiLocale, string, Record<string, string | number> | undefined, string]>([
    ["ja", "prefs.tab.general", undefined, "一般"],
    ["en", "prefs.tab.engine", undefined, "Engines"],
    ["en", "no.such.key", undefined, "no.such.key"],
    ["en", "no.such.{key}", { key: "x" }, "no.such.x"],
    ["zh-CN", "history.cleared", { count: 3 }, "已清除 3 条"],
    ["zh-CN", "history.cleared", undefined, "已清除 {count} 条"],
    ["zh-CN", "history.cleared", { n: 3 }, "已清除 {count} 条"],
    ["zh-CN", "history.cleared", { count: "{count}" }, "已清除 {count} 条"],
    ["en", "panel.tokens", { input: 12, output: 3.5, estimated: "" }, "12 → 3.5 tokens"],
    ["en", "panel.estimated", undefined, " (estimated)"],
    ["zh-TW", "prefs.listSeparator", undefined, " · "],
    ["zh-CN", "prefs.glossary.entriesPlaceholder", undefined, "Transformer\t变换器\nPrompt\t提示词"],
  ])("%s %s %j → %j", (locale, key, params, text) => {
    expect(lookupText(locale, key, params)).toBe(text);
  });

  it("falls back to the simplified Chinese text when a table lacks the key", () => {
    const en = textTables.en as Record<string, string>;
    const saved = en["panel.copy"];
    delete en["panel.copy"];
    try {
      expect(lookupText("en", "panel.copy")).toBe("复制");
    } finally {
      en["panel.copy"] = saved;
    }
  });
});

describe("fillPlaceholders", () => {
  it.each<[string, Record<string, string | number> | undefined, string]>([
    ["{a} and {b}", { a: "{b}", b: 2 }, "{b} and 2"],
    ["{a}{a}", { a: 0 }, "00"],
    ["{ a } {a-b} {}", { a: 1, "a-b": 2 }, "{ a } {a-b} {}"],
    ["{toString} {constructor}", {}, "{toString} {constructor}"],
    ["{x_1}", { x_1: "ok", unused: "y" }, "ok"],
  ])("%j with %j → %j", (text, params, filled) => {
    expect(fillPlaceholders(text, params)).toBe(filled);
  });
});

describe("useTranslator", () => {
  afterEach(() => act(() => setUiLocale("zh-CN")));

  it("gives the same function until the language changes, and re-renders only then", () => {
    const seen: Translator[] = [];
    const effects: string[] = [];
    function Probe() {
      const t = useTranslator();
      seen.push(t);
      useEffect(() => {
        effects.push(t("prefs.tab.about"));
      }, [t]);
      return createElement("span", null, t("prefs.engine.gotModels", { count: 2 }));
    }
    const host = document.createElement("div");
    const root = createRoot(host);
    act(() => root.render(createElement(Probe)));
    expect(host.textContent).toBe("找到 2 个模型。");

    act(() => setUiLocale("zh-CN"));
    expect(seen).toHaveLength(1);

    act(() => root.render(createElement(Probe)));
    expect(seen).toHaveLength(2);
    expect(seen[1]).toBe(seen[0]);

    act(() => setUiLocale("ja"));
    expect(host.textContent).toBe("2 個のモデルが見つかりました。");
    expect(seen).toHaveLength(3);
    expect(seen[2]).not.toBe(seen[1]);
    expect(effects).toEqual(["关于", "このアプリについて"]);
    act(() => root.unmount());
  });
});
