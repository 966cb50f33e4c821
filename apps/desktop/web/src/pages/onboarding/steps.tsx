// The five views of the welcome guide; only the current one is mounted, so
// each starts afresh when its step is entered.
import { useState, type ReactNode } from "react";
import { errorText, ipcClient, useTranslator } from "../../app";
import { LanguageSelect } from "../../shared/LanguageSelect";
import type { ProviderInfo, Settings } from "../../shared/settings-record";
import { hotkeyListText, keySavedPatch, practiceSentence } from "./guide";

const primaryButton = "kivo-pressable rounded-control bg-primary px-3 py-1.5 text-sm text-primary-foreground disabled:opacity-50";
const plainButton = "kivo-pressable rounded-control border border-border px-3 py-1.5 text-sm";

function Lead({ children }: { children: ReactNode }) {
  return <p className="text-sm leading-relaxed text-text-secondary">{children}</p>;
}

export function WelcomeStepView({ settings }: { settings: Settings }) {
  const t = useTranslator();
  const lines: [string, string, string][] = [
    [t("onboarding.read"), hotkeyListText(settings.selectionHotkey), t("onboarding.readDesc")],
    [t("onboarding.write"), hotkeyListText(settings.composeHotkey, settings.silentReplaceHotkey), t("onboarding.writeDesc")],
    [t("onboarding.see"), hotkeyListText(settings.ocrHotkey, settings.ocrSilentHotkey), t("onboarding.seeDesc")],
  ];
  return (
    <div className="flex flex-col gap-4">
      <Lead>{t("onboarding.intro")}</Lead>
      <div className="flex flex-col gap-2">
        {lines.map(([label, keys, description]) => (
          <div key={label} className="flex items-center gap-3">
            <span className="w-6 text-xs text-text-tertiary">{label}</span>
            <span className="rounded-control border border-border bg-background-tertiary px-2 py-0.5 font-heading text-xs">{keys}</span>
            <span className="text-sm text-text-secondary">{description}</span>
          </div>
        ))}
      </div>
      <p className="text-xs text-text-muted">{t("onboarding.walkthrough")}</p>
    </div>
  );
}

export function LanguagesStepView({
  settings,
  onChange,
}: {
  settings: Settings;
  onChange: (patch: Partial<Settings>) => void;
}) {
  const t = useTranslator();
  return (
    <div className="flex flex-col gap-4">
      <Lead>{t("onboarding.languagesLead")}</Lead>
      <label htmlFor="kivo-onboarding-target" className="text-sm">
        {t("onboarding.primaryTarget")}
      </label>
      <LanguageSelect id="kivo-onboarding-target" value={settings.targetLang} onChange={(targetLang) => onChange({ targetLang })} />
      <label htmlFor="kivo-onboarding-secondary" className="text-sm">
        {t("onboarding.secondaryTarget")}
      </label>
      <LanguageSelect
        id="kivo-onboarding-secondary"
        value={settings.secondaryTargetLang}
        onChange={(secondaryTargetLang) => onChange({ secondaryTargetLang })}
      />
      <p className="text-xs text-text-muted">{t("onboarding.languagesNote")}</p>
    </div>
  );
}

export interface ModelStepProps {
  providers: readonly ProviderInfo[];
  settings: Settings;
  keyConfigured: boolean;
  localModel: string | null;
  onKeySaved: (patch: Partial<Settings>) => void;
  onLocalModel: (model: string | null) => void;
  onNotice: (text: string) => void;
}

export function ModelStepView({ providers, settings, keyConfigured, localModel, onKeySaved, onLocalModel, onNotice }: ModelStepProps) {
  const t = useTranslator();
  const [chosen, setChosen] = useState(settings.providerId);
  const [key, setKey] = useState("");
  const provider = providers.find((p) => p.id === chosen);
  const providerName = provider?.label ?? chosen;

  const save = async () => {
    try {
      await ipcClient.saveApiKey(chosen, key.trim());
    } catch (error) {
      onNotice(errorText(error));
      return;
    }
    setKey("");
    onKeySaved(keySavedPatch(chosen, provider?.defaultModel));
    onNotice(t("onboarding.keySaved", { provider: providerName }));
  };

  const detect = async () => {
    let models: string[];
    try {
      models = (await ipcClient.listModels("ollama")) as string[];
    } catch {
      onLocalModel(null);
      onNotice(t("onboarding.ollamaMissing"));
      return;
    }
    if (models.length === 0) {
      onLocalModel(null);
      onNotice(t("onboarding.ollamaNoModels"));
    } else {
      onLocalModel(models[0]);
      onNotice(t("onboarding.detectedModel", { model: models[0] }));
    }
  };

  return (
    <div className="flex flex-col gap-4">
      <Lead>{t("onboarding.modelLead")}</Lead>
      <div className="flex flex-wrap items-end gap-2">
        <label className="flex flex-col gap-1 text-xs text-text-secondary">
          {t("onboarding.provider")}
          <select
            id="kivo-onboarding-provider"
            className="rounded-control border px-2 py-1.5 text-sm"
            value={chosen}
            onChange={(e) => setChosen(e.target.value)}
          >
            {providers.map((p) => (
              <option key={p.id} value={p.id}>
                {p.label}
              </option>
            ))}
          </select>
        </label>
        <label className="flex flex-1 flex-col gap-1 text-xs text-text-secondary">
          {t("onboarding.apiKey")}
          <input
            id="kivo-onboarding-key"
            type="password"
            spellCheck={false}
            autoComplete="off"
            className="rounded-control border border-border bg-background px-2 py-1.5 text-sm text-text-primary"
            placeholder={t(keyConfigured ? "onboarding.keyPlaceholderConfigured" : "onboarding.keyPlaceholderEmpty")}
            value={key}
            onChange={(e) => setKey(e.target.value)}
          />
        </label>
        <button type="button" id="kivo-onboarding-save" className={primaryButton} disabled={key.trim() === ""} onClick={() => void save()}>
          {t("onboarding.save")}
        </button>
      </div>
      {provider && provider.keysUrl !== "" ? (
        <button
          type="button"
          className="self-start text-sm text-primary underline-offset-2 hover:underline"
          onClick={() => void ipcClient.openExternal(provider.keysUrl).catch(() => {})}
        >
          {t("onboarding.getKey", { provider: provider.label })}
        </button>
      ) : null}
      <hr className="border-border" />
      <p className="text-sm text-text-secondary">{t("onboarding.noKeyLead")}</p>
      <div className="flex items-center gap-3">
        <button type="button" id="kivo-onboarding-detect" className={plainButton} onClick={() => void detect()}>
          {t("onboarding.detectOllama")}
        </button>
        {localModel !== null ? <span className="text-sm text-success">{t("onboarding.detectedModel", { model: localModel })}</span> : null}
      </div>
      <p className="text-xs text-text-muted">{t("onboarding.stepSkippable")}</p>
    </div>
  );
}

function PermissionState({ state, grantedClass, otherClass }: { state: boolean | null; grantedClass: string; otherClass: string }) {
  const t = useTranslator();
  if (state === null) return <span className={`text-xs ${otherClass}`}>{t("onboarding.reading")}</span>;
  if (state) return <span className={`text-xs ${grantedClass}`}>{t("onboarding.granted")}</span>;
  return <span className={`text-xs ${otherClass}`}>{t("onboarding.notGranted")}</span>;
}

export interface PermissionsStepProps {
  settings: Settings;
  trusted: boolean | null;
  screenGranted: boolean | null;
  onRefreshTrusted: (value: boolean) => void;
  onRefreshScreen: (value: boolean) => void;
}

export function PermissionsStepView({ settings, trusted, screenGranted, onRefreshTrusted, onRefreshScreen }: PermissionsStepProps) {
  const t = useTranslator();
  const ignore = () => {};
  return (
    <div className="flex flex-col gap-4">
      <Lead>{t("onboarding.permissionsLead")}</Lead>
      <section className="flex flex-col gap-2 rounded-card border border-border bg-background-surface p-4">
        <div className="flex items-center gap-2">
          <h2 className="text-sm font-semibold">{t("onboarding.accessibility")}</h2>
          <PermissionState state={trusted} grantedClass="text-success" otherClass="text-warning" />
        </div>
        <p className="text-sm text-text-secondary">{t("onboarding.accessibilityDesc")}</p>
        <div className="flex gap-2">
          <button type="button" className={plainButton} onClick={() => void ipcClient.openAccessibilitySettings().catch(ignore)}>
            {t("onboarding.enableAccessibility")}
          </button>
          <button
            type="button"
            id="kivo-onboarding-recheck"
            className={plainButton}
            onClick={() => ipcClient.accessibilityTrusted().then((v: unknown) => onRefreshTrusted(v === true), ignore)}
          >
            {t("onboarding.recheck")}
          </button>
        </div>
      </section>
      <section className="flex flex-col gap-2 rounded-card border border-border bg-background-surface p-4">
        <div className="flex items-center gap-2">
          <h2 className="text-sm font-semibold">{t("onboarding.screenRecording")}</h2>
          <PermissionState state={screenGranted} grantedClass="text-success" otherClass="text-text-muted" />
        </div>
        <p className="text-sm text-text-secondary">
          {t("onboarding.screenRecordingDesc", { keys: hotkeyListText(settings.ocrHotkey, settings.ocrSilentHotkey) })}
        </p>
        <div className="flex gap-2">
          <button
            type="button"
            className={plainButton}
            onClick={() => ipcClient.ocrRequestPermission().then((v: unknown) => onRefreshScreen(v === true), ignore)}
          >
            {t("onboarding.requestPermission")}
          </button>
          <button type="button" className={plainButton} onClick={() => void ipcClient.openScreenRecordingSettings().catch(ignore)}>
            {t("onboarding.openSystemSettings")}
          </button>
        </div>
      </section>
      <p className="text-xs text-text-muted">{t("onboarding.systemDialogOnce")}</p>
    </div>
  );
}

export function PracticeStepView({
  practiced,
  onPracticed,
  onNotice,
}: {
  practiced: boolean;
  onPracticed: () => void;
  onNotice: (text: string) => void;
}) {
  const t = useTranslator();
  const practice = () =>
    ipcClient.quickTranslate(practiceSentence).then(
      () => onPracticed(),
      (error: unknown) => onNotice(errorText(error)),
    );
  return (
    <div className="flex flex-col gap-4">
      <Lead>{t("onboarding.practiceLead")}</Lead>
      <p className="rounded-control border border-border bg-background-tertiary p-3 font-mono text-sm">{practiceSentence}</p>
      <button type="button" id="kivo-onboarding-practice" className={`${primaryButton} self-start`} onClick={() => void practice()}>
        {t("onboarding.practiceButton")}
      </button>
      {practiced ? <p className="text-sm text-success">{t("onboarding.practiceSeen")}</p> : null}
      <p className="text-xs text-text-muted">{t("onboarding.practiceHint")}</p>
    </div>
  );
}
