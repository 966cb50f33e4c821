// The Engine tab: the default provider and model, the provider's key in the
// keyring, the Azure and custom endpoints, the provider's model list, and the
// per-feature models with the fallback order. Answers that come back for a
// provider that is no longer the chosen one change nothing.
import { useRef, useState } from "react";
import { errorText, ipcClient, type TextKey, type Translator } from "../../app";
import type { ModelRef, ProviderInfo, Settings } from "../../shared/settings-record";
import { PrefButton, PrefRow, PrefSection, PrefSelect, PrefTextInput } from "./controls";
import type { TriState } from "./frame";
import { emptyModelRef, isCompleteModelRef, sceneKeys, setSceneModel, type SceneKey } from "./model-refs";
import { ModelRefListEditor } from "./ModelRefListEditor";

export interface EngineTabProps {
  settings: Settings;
  commit: (patch: Partial<Settings>) => Promise<void>;
  t: Translator;
  providers: readonly ProviderInfo[];
  keyConfigured: TriState;
  onKeyConfigured: (configured: boolean, providerId: string) => void;
}

const azurePlaceholder = "https://your-resource.openai.azure.com";
const customPlaceholder = "https://gateway.example.com/v1";

export function EngineTab({ settings, commit, t, providers, keyConfigured, onKeyConfigured }: EngineTabProps) {
  const [keyInput, setKeyInput] = useState("");
  const [keyError, setKeyError] = useState<string | null>(null);
  const [fetchedModels, setFetchedModels] = useState<string[]>([]);
  const [modelsNote, setModelsNote] = useState<string | null>(null);
  const [endpointError, setEndpointError] = useState<string | null>(null);
  const [modelError, setModelError] = useState<string | null>(null);
  const currentProvider = useRef(settings.providerId);
  currentProvider.current = settings.providerId;

  const selected = providers.find((p) => p.id === settings.providerId);

  const chooseProvider = (id: string) => {
    currentProvider.current = id;
    setKeyInput("");
    setKeyError(null);
    setFetchedModels([]);
    setModelsNote(null);
    const model = providers.find((p) => p.id === id)?.defaultModel ?? "";
    void commit({ providerId: id, model }).catch(() => {});
  };

  const saveKey = async () => {
    const id = settings.providerId;
    setKeyError(null);
    try {
      await ipcClient.saveApiKey(id, keyInput.trim());
    } catch (error) {
      setKeyError(errorText(error));
      return;
    }
    if (currentProvider.current !== id) return;
    setKeyInput("");
    onKeyConfigured(true, id);
  };

  const clearKey = async () => {
    const id = settings.providerId;
    try {
      await ipcClient.deleteApiKey(id);
    } catch (error) {
      setKeyError(errorText(error));
      return;
    }
    if (currentProvider.current === id) onKeyConfigured(false, id);
  };

  const fetchModels = async () => {
    const id = settings.providerId;
    setModelsNote(null);
    let names: string[];
    try {
      names = await ipcClient.listModels(id);
    } catch (error) {
      if (currentProvider.current === id) setModelsNote(t("prefs.engine.fetchModelsFailed", { reason: errorText(error) }));
      return;
    }
    if (currentProvider.current !== id) return;
    setFetchedModels(names);
    setModelsNote(names.length > 0 ? t("prefs.engine.gotModels", { count: names.length }) : t("prefs.engine.noModels"));
  };

  const suggestions = fetchedModels.length > 0 ? fetchedModels : (selected?.suggestedModels ?? []);
  let modelDescription = modelsNote ?? t("prefs.engine.modelHint");
  if (modelsNote === null && selected?.id === "azure") modelDescription = t("prefs.engine.modelAzureHint");

  return (
    <div className="flex flex-col gap-6">
      <p className="px-1 text-xs leading-relaxed text-text-tertiary">{t("prefs.engine.intro")}</p>
      <PrefSection title={t("prefs.engine.default")}>
        <PrefRow
          title={t("prefs.engine.provider")}
          description={selected?.local ? t("prefs.engine.localHint") : undefined}
          controlId="pref-provider"
          control={
            <PrefSelect
              id="pref-provider"
              label={t("prefs.engine.provider")}
              value={settings.providerId}
              options={providers.map((p) => [p.id, p.local ? localLabel(p.label, t) : p.label] as const)}
              onChange={chooseProvider}
            />
          }
        />
        {selected?.requiresKey ? (
          <PrefRow
            title={t("prefs.engine.apiKey")}
            description={t(keyConfigured === true ? "prefs.engine.keyConfigured" : "prefs.engine.keyMissing")}
            controlId="pref-api-key"
            error={keyError}
            control={
              <>
                <input
                  id="pref-api-key"
                  type="password"
                  autoComplete="off"
                  spellCheck={false}
                  className="pref-input w-48"
                  placeholder={t(keyConfigured === true ? "prefs.engine.keyKeep" : "prefs.engine.keyPaste")}
                  value={keyInput}
                  onChange={(e) => setKeyInput(e.target.value)}
                />
                <PrefButton id="pref-api-key-save" disabled={keyInput.trim() === ""} onClick={() => void saveKey()}>
                  {t("prefs.engine.keySave")}
                </PrefButton>
                {keyConfigured === true ? (
                  <PrefButton id="pref-api-key-clear" tone="danger" onClick={() => void clearKey()}>
                    {t("prefs.engine.keyClear")}
                  </PrefButton>
                ) : null}
              </>
            }
          >
            {selected.keysUrl !== "" ? (
              <button
                type="button"
                className="text-xs text-primary underline"
                onClick={() => void ipcClient.openExternal(selected.keysUrl).catch(() => {})}
              >
                {t("prefs.engine.getKey", { name: selected.label })}
              </button>
            ) : null}
          </PrefRow>
        ) : null}
        {selected?.id === "azure" ? (
          <PrefRow
            title={t("prefs.engine.azureEndpoint")}
            description={t("prefs.engine.azureEndpointHint")}
            controlId="pref-azure"
            error={endpointError}
            control={
              <PrefTextInput
                id="pref-azure"
                width="w-64"
                placeholder={azurePlaceholder}
                value={settings.providerBaseUrls?.azure ?? ""}
                onError={setEndpointError}
                onCommit={(text) => commit({ providerBaseUrls: { ...(settings.providerBaseUrls ?? {}), azure: text } })}
              />
            }
          />
        ) : null}
        {selected?.id === "custom" ? (
          <PrefRow
            title={t("prefs.engine.customBaseUrl")}
            description={t("prefs.engine.customBaseUrlHint")}
            controlId="pref-custom-base"
            error={endpointError}
            control={
              <PrefTextInput
                id="pref-custom-base"
                width="w-64"
                placeholder={customPlaceholder}
                value={settings.customBaseUrl}
                onError={setEndpointError}
                onCommit={(text) => commit({ customBaseUrl: text })}
              />
            }
          />
        ) : null}
        <PrefRow
          title={t("prefs.engine.model")}
          description={modelDescription}
          controlId="pref-model"
          error={modelError}
          control={
            <>
              <PrefTextInput
                id="pref-model"
                width="w-48"
                list="pref-models"
                placeholder={selected?.defaultModel || undefined}
                value={settings.model}
                onError={setModelError}
                onCommit={(text) => commit({ model: text })}
              />
              <datalist id="pref-models">
                {suggestions.map((name) => (
                  <option key={name} value={name} />
                ))}
              </datalist>
              <PrefButton id="pref-fetch-models" onClick={() => void fetchModels()}>
                {t("prefs.engine.fetchModels")}
              </PrefButton>
            </>
          }
        />
      </PrefSection>
      <PrefSection>
        <PrefRow title={t("prefs.engine.routing")} description={t("prefs.engine.routingHint")}>
          <SceneRouting settings={settings} providers={providers} t={t} onUpdate={(patch) => void commit(patch).catch(() => {})} />
        </PrefRow>
      </PrefSection>
    </div>
  );
}

// The catalogue names the local servers with the Chinese marker already; the
// select shows the marker once, in the interface language.
const catalogueLocalMarker = "（本机）";

function localLabel(label: string, t: Translator): string {
  const name = label.endsWith(catalogueLocalMarker) ? label.slice(0, -catalogueLocalMarker.length) : label;
  return t("prefs.engine.localLabel", { name });
}

const sceneTextKeys: Readonly<Record<SceneKey, readonly [label: TextKey, hint: TextKey]>> = {
  selection: ["prefs.scene.selection", "prefs.scene.selectionHint"],
  compose: ["prefs.scene.compose", "prefs.scene.composeHint"],
  silentReplace: ["prefs.scene.silentReplace", "prefs.scene.silentReplaceHint"],
  ocr: ["prefs.scene.ocr", "prefs.scene.ocrHint"],
  wordCard: ["prefs.scene.wordCard", "prefs.scene.wordCardHint"],
};

export interface SceneRoutingProps {
  settings: Settings;
  providers: readonly ProviderInfo[];
  onUpdate: (patch: Partial<Settings>) => void;
  t: Translator;
}

/** The five per-feature rows (each blur saves its own row) and the fallback order. */
export function SceneRouting({ settings, providers, onUpdate, t }: SceneRoutingProps) {
  // Taken once: later settings reach the markers and the list, not what is typed here.
  const [inputs, setInputs] = useState<Record<SceneKey, ModelRef>>(() => {
    const start = {} as Record<SceneKey, ModelRef>;
    for (const key of sceneKeys) start[key] = settings.sceneModels[key] ?? emptyModelRef;
    return start;
  });
  const inputsRef = useRef(inputs);
  inputsRef.current = inputs;
  const settingsRef = useRef(settings);
  settingsRef.current = settings;

  const set = (key: SceneKey, change: Partial<ModelRef>) => setInputs((all) => ({ ...all, [key]: { ...all[key], ...change } }));
  const commitRow = (key: SceneKey) =>
    onUpdate({ sceneModels: setSceneModel(settingsRef.current.sceneModels, key, inputsRef.current[key]) });

  return (
    <div className="flex flex-col gap-4">
      <div className="flex flex-col gap-2">
        {sceneKeys.map((key) => {
          const [labelKey, hintKey] = sceneTextKeys[key];
          const scene = t(labelKey);
          return (
            <div key={key} className="flex items-center gap-2">
              <span title={t(hintKey)} className="w-28 shrink-0 truncate text-xs text-text-primary">
                {scene}
              </span>
              <select
                id={`pref-scene-${key}-provider`}
                aria-label={t("prefs.scene.provider", { scene })}
                className="pref-select w-32 shrink-0"
                value={inputs[key].providerId}
                onChange={(e) => set(key, { providerId: e.target.value })}
                onBlur={() => commitRow(key)}
              >
                <option value="">{t("prefs.scene.default")}</option>
                {providers.map((p) => (
                  <option key={p.id} value={p.id}>
                    {p.label}
                  </option>
                ))}
              </select>
              <input
                id={`pref-scene-${key}-model`}
                aria-label={t("prefs.scene.model", { scene })}
                className="pref-input min-w-0 flex-1"
                placeholder={t("prefs.scene.modelPlaceholder")}
                spellCheck={false}
                value={inputs[key].model}
                onChange={(e) => set(key, { model: e.target.value })}
                onBlur={() => commitRow(key)}
              />
              <span className="w-4 shrink-0 text-center">
                {isCompleteModelRef(settings.sceneModels[key]) ? (
                  <span role="img" title={t("prefs.scene.custom")} aria-label={t("prefs.scene.custom")} className="text-[11px] text-success">
                    ●
                  </span>
                ) : null}
              </span>
            </div>
          );
        })}
      </div>
      <div className="flex flex-col gap-2">
        <p className="text-[13px] font-medium">{t("prefs.scene.fallback")}</p>
        <p className="text-xs text-text-tertiary">{t("prefs.scene.fallbackHint")}</p>
        <ModelRefListEditor
          id="pref-fallback"
          value={settings.fallbackModels}
          ordered
          providers={providers}
          emptyHint={t("prefs.scene.fallbackEmpty")}
          t={t}
          onChange={(list) => onUpdate({ fallbackModels: list })}
        />
      </div>
    </div>
  );
}
