// The welcome guide: five steps through languages, an engine, the
// permissions and one real translation. Settings change only through the
// committer; finishing waits for every save the guide started, so the native
// side marks the guide done after the last of them.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText, ipcClient, useTranslator } from "../../app";
import { createSettingsCommitter, saveSettingsPatch, type SettingsCommitter } from "../../shared/LanguageSelect";
import type { ProviderInfo, Settings } from "../../shared/settings-record";
import {
  hasEngine,
  isStepDone,
  localModelPatch,
  nextStep,
  onboardingProgress,
  onboardingSteps,
  previousStep,
  type OnboardingFacts,
  type OnboardingStep,
} from "./guide";
import { LanguagesStepView, ModelStepView, PermissionsStepView, PracticeStepView, WelcomeStepView } from "./steps";

const footerButton = "kivo-pressable rounded-control px-3 py-1.5 text-sm disabled:opacity-40";
const primaryFooterButton = `${footerButton} bg-primary text-primary-foreground`;

export function OnboardingPage() {
  const t = useTranslator();
  const [step, setStep] = useState<OnboardingStep>("welcome");
  const [settings, setSettings] = useState<Settings | null>(null);
  const [providers, setProviders] = useState<ProviderInfo[]>([]);
  const [keyConfigured, setKeyConfigured] = useState(false);
  const [localModel, setLocalModel] = useState<string | null>(null);
  const [accessibility, setAccessibility] = useState<boolean | null>(null);
  const [screenRecording, setScreenRecording] = useState<boolean | null>(null);
  const [practiced, setPracticed] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const committer = useRef<SettingsCommitter | null>(null);
  // Every commit of every committer this page made, settled: a language
  // change makes a new committer while saves of the old one may still run,
  // and one of those could otherwise land after the guide is marked done.
  const commits = useRef<Promise<unknown>>(Promise.resolve());

  // Loaded on mount and again after a change of the interface language.
  useEffect(() => {
    let gone = false;
    (async () => {
      try {
        const [catalogue, stored, trusted] = await Promise.all([
          ipcClient.providerCatalog(),
          ipcClient.getSettings(),
          ipcClient.accessibilityTrusted(),
        ]);
        if (gone) return;
        setProviders(catalogue as ProviderInfo[]);
        committer.current = createSettingsCommitter(stored as Settings, saveSettingsPatch, setSettings);
        setSettings(stored as Settings);
        setAccessibility(trusted === true);
        const configured = await ipcClient.keyStatus((stored as Settings).providerId);
        if (gone) return;
        setKeyConfigured(configured === true);
      } catch (error) {
        if (!gone) setNotice(t("onboarding.settingsFailed", { reason: errorText(error) }));
        return;
      }
      const granted = await ipcClient.ocrPermission().then(
        (v: unknown) => v === true,
        () => null,
      );
      if (!gone) setScreenRecording(granted);
    })();
    return () => {
      gone = true;
    };
  }, [t]);

  const commit = useCallback((patch: Partial<Settings>) => {
    const c = committer.current;
    if (!c) return;
    const saved = c.commit(patch).catch((error: unknown) => setNotice(errorText(error)));
    commits.current = Promise.all([commits.current, saved]);
  }, []);

  const finish = async () => {
    await commits.current;
    try {
      await ipcClient.finishOnboarding();
    } catch (error) {
      setNotice(errorText(error));
    }
  };

  if (!settings) {
    return (
      <main className="p-6">
        <p className="text-sm text-text-tertiary">{notice ?? t("onboarding.readingSettings")}</p>
      </main>
    );
  }

  const facts: OnboardingFacts = {
    targetLang: settings.targetLang,
    keyConfigured,
    localModelFound: localModel !== null,
    accessibilityTrusted: accessibility === true,
    screenRecordingGranted: screenRecording === true,
    practiced,
  };
  const progress = onboardingProgress(facts);
  const position = onboardingSteps.findIndex((s) => s.id === step) + 1;
  const next = nextStep(step);
  const previous = previousStep(step);

  const onLocalModel = (model: string | null) => {
    setLocalModel(model);
    if (model === null) return;
    const requiresKey = providers.find((p) => p.id === settings.providerId)?.requiresKey ?? true;
    const patch = localModelPatch(model, { keyConfigured, requiresKey });
    if (patch) commit(patch);
  };

  let view;
  switch (step) {
    case "welcome":
      view = <WelcomeStepView settings={settings} />;
      break;
    case "languages":
      view = <LanguagesStepView settings={settings} onChange={commit} />;
      break;
    case "model":
      view = (
        <ModelStepView
          providers={providers}
          settings={settings}
          keyConfigured={keyConfigured}
          localModel={localModel}
          onKeySaved={(patch) => {
            setKeyConfigured(true);
            commit(patch);
          }}
          onLocalModel={onLocalModel}
          onNotice={setNotice}
        />
      );
      break;
    case "permissions":
      view = (
        <PermissionsStepView
          settings={settings}
          trusted={accessibility}
          screenGranted={screenRecording}
          onRefreshTrusted={setAccessibility}
          onRefreshScreen={setScreenRecording}
        />
      );
      break;
    case "practice":
      view = (
        <PracticeStepView
          practiced={practiced}
          onPracticed={() => {
            setPracticed(true);
            setNotice(t("onboarding.practiceSeen"));
          }}
          onNotice={setNotice}
        />
      );
      break;
  }

  return (
    <main className="flex h-screen flex-col">
      <header className="flex flex-col gap-3 border-b border-border px-6 py-4">
        <div className="flex items-baseline gap-3">
          <h1 className="text-sm font-semibold">{t("onboarding.title")}</h1>
          <span className="text-xs text-text-muted">
            {t("onboarding.progress", { step: position, total: progress.total, done: progress.done })}
          </span>
        </div>
        <ol className="grid grid-cols-5 gap-2">
          {onboardingSteps.map((s) => {
            const current = s.id === step;
            const done = isStepDone(s.id, facts);
            const tone = current
              ? "border-primary text-primary"
              : done
                ? "border-border text-text-secondary"
                : "border-border text-text-muted";
            return (
              <li key={s.id} aria-current={current ? "step" : undefined} className={`rounded-control border px-2 py-1 text-center text-[11px] ${tone}`}>
                {t(s.titleKey)}
                {done ? " ✓" : ""}
              </li>
            );
          })}
        </ol>
      </header>
      <div className="flex-1 overflow-y-auto px-6 py-5">{view}</div>
      <footer className="flex flex-col gap-2 border-t border-border px-6 py-3">
        {step === "practice" && !hasEngine(facts) ? <p className="text-xs text-warning">{t("onboarding.noEngineWarning")}</p> : null}
        {notice !== null ? (
          <p role="status" className="text-xs text-text-secondary">
            {notice}
          </p>
        ) : null}
        <div className="flex items-center gap-2">
          <button
            type="button"
            id="kivo-onboarding-prev"
            className={`${footerButton} border border-border`}
            disabled={previous === null}
            onClick={() => previous && setStep(previous)}
          >
            {t("onboarding.prev")}
          </button>
          <button type="button" id="kivo-onboarding-skip" className={`${footerButton} ml-auto text-text-secondary`} onClick={() => void finish()}>
            {t("onboarding.skip")}
          </button>
          {next !== null ? (
            <button type="button" id="kivo-onboarding-next" className={primaryFooterButton} onClick={() => setStep(next)}>
              {t("onboarding.next")}
            </button>
          ) : (
            <button type="button" id="kivo-onboarding-finish" className={primaryFooterButton} onClick={() => void finish()}>
              {t("onboarding.finish")}
            </button>
          )}
        </div>
      </footer>
    </main>
  );
}
