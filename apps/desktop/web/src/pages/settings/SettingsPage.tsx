// The settings window: loads what the tabs need in stages, decides the first
// tab, keeps the sidebar's attention dots, and is the one path by which the
// tabs change settings (through the committer, with a banner for failures).
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { errorText, ipcClient, listenHotkeysRegistered, subscribeUntilDisposed, useTranslator } from "../../app";
import { createSettingsCommitter, saveSettingsPatch, type SettingsCommitter } from "../../shared/LanguageSelect";
import type { ProviderInfo, Settings, StyleCatalogEntry } from "../../shared/settings-record";
import type { UsageSummary } from "../../shared/history-format";
import { AboutTab } from "./AboutTab";
import { AdvancedTab } from "./AdvancedTab";
import {
  anyPermissionMissing,
  attentionTabs,
  initialTab,
  requiresKey,
  settingsTabs,
  tabLabelKeys,
  type SettingsTab,
  type TriState,
} from "./frame";
import { GeneralTab } from "./GeneralTab";
import { spentFor, type SpendRow } from "./limits";
import { TabBadge } from "./TabBadge";
import { EngineTab } from "./EngineTab";
import { PermissionsTab } from "./PermissionsTab";
import { TranslateTab, type ComparePick } from "./TranslateTab";

export type Commit = (patch: Partial<Settings>) => Promise<void>;

interface Permissions {
  accessibility: TriState;
  screenRecording: TriState;
}

// Each answer on its own; a failure is an unknown state.
async function queryPermissions(): Promise<Permissions> {
  const ask = (p: Promise<unknown>) => p.then((v) => v === true, () => null);
  const [accessibility, screenRecording] = await Promise.all([
    ask(ipcClient.accessibilityTrusted()),
    ask(ipcClient.ocrPermission()),
  ]);
  return { accessibility, screenRecording };
}

export function SettingsPage() {
  const t = useTranslator();
  const [settings, setSettings] = useState<Settings | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [providers, setProviders] = useState<ProviderInfo[]>([]);
  const [styles, setStyles] = useState<StyleCatalogEntry[]>([]);
  const [keyConfigured, setKeyConfigured] = useState<TriState>(null);
  const [permissions, setPermissions] = useState<Permissions>({ accessibility: null, screenRecording: null });
  const [appVersion, setAppVersion] = useState<string | null>(null);
  const [autostart, setAutostart] = useState<TriState>(null);
  const [hotkeyFailures, setHotkeyFailures] = useState<string[]>([]);
  const [picks, setPicks] = useState<ComparePick[]>([]);
  const [usage, setUsage] = useState<UsageSummary | null>(null);
  const [spend, setSpend] = useState<SpendRow[]>([]);
  const [tab, setTab] = useState<SettingsTab | null>(null);
  const [saveError, setSaveError] = useState<string | null>(null);
  const committer = useRef<SettingsCommitter | null>(null);
  // The provider whose key status is wanted now, and a count raised by every
  // question and by every key saved or removed: an answer is shown only while
  // nothing newer happened, so a status read before a save cannot undo it.
  const keyFor = useRef<string | null>(null);
  const keyTurn = useRef(0);

  const checkKey = useCallback(async (providerId: string, catalogue: readonly ProviderInfo[]): Promise<TriState> => {
    keyFor.current = providerId;
    const turn = ++keyTurn.current;
    let configured: TriState;
    if (!requiresKey(catalogue, providerId)) configured = true;
    else configured = await ipcClient.keyStatus(providerId).then((v: unknown) => v === true, () => null);
    if (keyTurn.current === turn) setKeyConfigured(configured);
    return configured;
  }, []);

  useEffect(() => {
    let gone = false;
    (async () => {
      let loaded: [ProviderInfo[], StyleCatalogEntry[], Settings];
      try {
        loaded = await Promise.all([ipcClient.providerCatalog(), ipcClient.styleCatalog(), ipcClient.getSettings()]);
      } catch (error) {
        if (!gone) setLoadError(errorText(error));
        return;
      }
      if (gone) return;
      const [catalogue, styleList, stored] = loaded;
      setProviders(catalogue);
      setStyles(styleList);
      committer.current = createSettingsCommitter(stored, saveSettingsPatch, setSettings);
      setSettings(stored);
      const [configured, granted] = await Promise.all([checkKey(stored.providerId, catalogue), queryPermissions()]);
      if (gone) return;
      setPermissions(granted);
      const permissionMissing = anyPermissionMissing(granted.accessibility, granted.screenRecording);
      setTab(initialTab({ keyConfigured: configured, permissionMissing, someProviderOverLimit: false }));

      const ignore = () => {};
      ipcClient.appVersion().then((v: string) => !gone && setAppVersion(v), ignore);
      ipcClient.autostartStatus().then(
        (v: boolean) => !gone && setAutostart(v === true),
        () => !gone && setAutostart(null),
      );
      ipcClient.hotkeyFailures().then((v: string[]) => !gone && setHotkeyFailures(v), ignore);
      ipcClient.comparePicks().then((v: ComparePick[]) => !gone && setPicks(v), ignore);
      ipcClient.usageSummary().then((v: UsageSummary) => !gone && setUsage(v), ignore);
      ipcClient.monthlySpend().then((v: SpendRow[]) => !gone && setSpend(v), ignore);
    })();
    return () => {
      gone = true;
    };
  }, [checkKey]);

  // The key status follows the provider; the load asked for the first one.
  const providerId = settings?.providerId;
  const loaded = tab !== null;
  useEffect(() => {
    if (!loaded || providerId === undefined) return;
    void checkKey(providerId, providers);
  }, [loaded, providerId, providers, checkKey]);

  // Back in the window: the permissions and the settings may have changed elsewhere.
  useEffect(() => {
    const onFocus = () => {
      queryPermissions().then(setPermissions);
      ipcClient.getSettings().then(
        (s: Settings) => committer.current?.refresh(s),
        () => {},
      );
    };
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, []);

  useEffect(
    () =>
      subscribeUntilDisposed(
        listenHotkeysRegistered(() => {
          ipcClient.hotkeyFailures().then(setHotkeyFailures, () => {});
        }),
      ),
    [],
  );

  const commit: Commit = useCallback((patch) => {
    const c = committer.current;
    if (!c) return Promise.resolve();
    setSaveError(null);
    const saved = c.commit(patch);
    saved.catch((error: unknown) => setSaveError(errorText(error)));
    return saved;
  }, []);

  const onAutostart = useCallback(
    async (enabled: boolean) => {
      let state: boolean;
      try {
        state = (await ipcClient.setAutostart(enabled)) === true;
      } catch (error) {
        setSaveError(errorText(error));
        return;
      }
      setAutostart(state);
      await commit({ launchAtLogin: state });
    },
    [commit],
  );

  const onImported = useCallback(async () => {
    const [stored, styleList] = await Promise.all([ipcClient.getSettings(), ipcClient.styleCatalog()]);
    setStyles(styleList);
    if (committer.current) committer.current.refresh(stored);
    else {
      committer.current = createSettingsCommitter(stored as Settings, saveSettingsPatch, setSettings);
      setSettings(stored);
    }
  }, []);

  const onStylesChanged = useCallback(async () => {
    setStyles(await ipcClient.styleCatalog());
  }, []);

  const onKeyConfigured = useCallback(
    (configured: boolean, id: string) => {
      if (keyFor.current !== id) return;
      ++keyTurn.current;
      setKeyConfigured(requiresKey(providers, id) ? configured : true);
    },
    [providers],
  );

  const recheckPermissions = useCallback(async () => {
    setPermissions(await queryPermissions());
  }, []);

  if (!settings || !tab) {
    return (
      <main className="p-6 text-sm">
        {loadError !== null ? (
          <>
            <p className="text-error">{t("settings.loadError", { reason: loadError })}</p>
            <p className="mt-2 text-text-tertiary">{t("settings.loadErrorHint")}</p>
          </>
        ) : (
          <p className="text-text-tertiary">{t("settings.loading")}</p>
        )}
      </main>
    );
  }

  const someProviderOverLimit = settings.monthlyLimits.some((l) => spentFor(spend, l.providerId) >= l.limitUsd);
  const attention = attentionTabs({
    keyConfigured,
    permissionMissing: anyPermissionMissing(permissions.accessibility, permissions.screenRecording),
    someProviderOverLimit,
  });

  let content: ReactNode = null;
  if (tab === "general") {
    content = (
      <GeneralTab
        settings={settings}
        commit={commit}
        t={t}
        autostart={autostart}
        onAutostart={onAutostart}
        onImported={onImported}
      />
    );
  } else if (tab === "translate") {
    content = (
      <TranslateTab
        settings={settings}
        commit={commit}
        t={t}
        providers={providers}
        styles={styles}
        picks={picks}
        hotkeyFailures={hotkeyFailures}
        onStylesChanged={onStylesChanged}
        onNavigate={setTab}
      />
    );
  } else if (tab === "engine") {
    content = (
      <EngineTab
        settings={settings}
        commit={commit}
        t={t}
        providers={providers}
        keyConfigured={keyConfigured}
        onKeyConfigured={onKeyConfigured}
      />
    );
  } else if (tab === "permissions") {
    content = (
      <PermissionsTab
        t={t}
        accessibility={permissions.accessibility}
        screenRecording={permissions.screenRecording}
        onRecheck={recheckPermissions}
      />
    );
  } else if (tab === "advanced") {
    content = <AdvancedTab settings={settings} commit={commit} t={t} providers={providers} usage={usage} spend={spend} />;
  } else if (tab === "about") {
    content = <AboutTab t={t} appVersion={appVersion} />;
  }

  return (
    <div className="flex h-screen">
      <nav aria-label={t("prefs.sidebar")} className="pref-sidebar w-48 shrink-0 p-3 pt-10">
        {settingsTabs.map((name) => {
          const current = name === tab;
          return (
            <button
              key={name}
              type="button"
              id={`pref-tab-${name}`}
              aria-current={current ? "page" : undefined}
              className={`flex w-full items-center gap-2 rounded-control px-2 py-1.5 text-left text-[13px] ${
                current ? "pref-sidebar-active font-medium" : "kivo-pressable"
              }`}
              onClick={() => setTab(name)}
            >
              <TabBadge tab={name} />
              <span className="flex-1">{t(tabLabelKeys[name])}</span>
              {attention.has(name) ? (
                <span title={t("prefs.attention")} className="size-1.5 shrink-0 rounded-full bg-warning" />
              ) : null}
            </button>
          );
        })}
      </nav>
      <main className="pref-pane flex-1 overflow-y-auto p-6">
        <h1 className="sr-only">{t(tabLabelKeys[tab])}</h1>
        <div className="mx-auto flex max-w-xl flex-col gap-4">
          {saveError !== null ? (
            <div role="alert" className="rounded-card border border-error-border bg-error-surface px-3 py-2 text-xs text-error">
              {t("prefs.saveFailed", { reason: saveError })}
            </div>
          ) : null}
          {content}
        </div>
      </main>
    </div>
  );
}
