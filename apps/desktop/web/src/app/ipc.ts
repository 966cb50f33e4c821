// ipcClient: one method per application command, generated from one table.
// Each method sends its parameters, in order and under their own names, as
// the command's argument object; a parameter the caller leaves out is not
// sent, null is. The reply and the error text come back untouched.

import { invoke } from "./shell";

// The types of the parameters, by name.
interface ParamTypes {
  settings: Record<string, unknown>;
  providerId: string | null;
  apiKey: string;
  glossary: Record<string, unknown>;
  id: string | number;
  text: string;
  paused: boolean;
  active: boolean;
  enabled: boolean;
  path: string;
  model: string | null;
  styleId: string | null;
  mode: "ocr" | null;
  translation: string | null;
  // The panel's source text, which the selection must still be before a paste over it.
  source: string;
  pinned: boolean;
  url: string;
  sourceText: string;
  translatedText: string;
  paste: boolean;
  filter: Record<string, unknown>;
  limit: number;
  offset: number;
  days: number;
  texts: string[];
}
type Param = keyof ParamTypes;

// [method, command, parameters in order]
const commandTable = [
  ["getSettings", "get_settings", []],
  ["saveSettings", "save_settings", ["settings"]],
  ["providerCatalog", "provider_catalog", []],
  ["styleCatalog", "style_catalog", []],
  ["keyStatus", "key_status", ["providerId"]],
  ["saveApiKey", "save_api_key", ["providerId", "apiKey"]],
  ["deleteApiKey", "delete_api_key", ["providerId"]],
  ["listModels", "list_models", ["providerId"]],
  ["accessibilityTrusted", "accessibility_trusted", []],
  ["openAccessibilitySettings", "open_accessibility_settings", []],
  ["openScreenRecordingSettings", "open_screen_recording_settings", []],
  ["glossaryList", "glossary_list", []],
  ["glossarySave", "glossary_save", ["glossary"]],
  ["glossaryRemove", "glossary_remove", ["id"]],
  ["glossaryImport", "glossary_import", ["id", "text"]],
  ["glossaryExport", "glossary_export", ["id"]],
  ["monthlySpend", "monthly_spend", []],
  ["quickState", "quick_state", []],
  ["setPaused", "set_paused", ["paused"]],
  ["quickTranslate", "quick_translate", ["text"]],
  ["hotkeyFailures", "hotkey_failures", []],
  ["setHotkeyRecording", "set_hotkey_recording", ["active"]],
  ["appVersion", "app_version", []],
  ["autostartStatus", "autostart_status", []],
  ["setAutostart", "set_autostart", ["enabled"]],
  ["exportConfig", "export_config", []],
  ["importConfig", "import_config", ["path"]],
  ["openOnboarding", "open_onboarding", []],
  ["finishOnboarding", "finish_onboarding", []],
  ["configuredProviders", "configured_providers", []],
  ["retranslate", "retranslate", ["text", "providerId", "model", "styleId", "mode"]],
  ["replaceSource", "replace_source", ["text", "source"]],
  ["openComposeWith", "open_compose_with", ["text", "translation"]],
  ["panelPinned", "panel_pinned", []],
  ["panelSetPinned", "panel_set_pinned", ["pinned"]],
  ["speakText", "speak_text", ["text"]],
  ["stopSpeaking", "stop_speaking", []],
  ["ocrPermission", "ocr_permission", []],
  ["ocrRequestPermission", "ocr_request_permission", []],
  ["copyText", "copy_text", ["text"]],
  ["translateText", "translate_text", ["text"]],
  ["cancelTranslation", "cancel_translation", []],
  ["hidePanel", "hide_panel", []],
  ["openSettings", "open_settings", []],
  ["openExternal", "open_external", ["url"]],
  ["toggleCompose", "toggle_compose", []],
  ["hideCompose", "hide_compose", []],
  ["composeTranslate", "compose_translate", ["text"]],
  ["composeBackTranslate", "compose_back_translate", ["sourceText", "translatedText"]],
  ["composeCommit", "compose_commit", ["text", "paste"]],
  ["compareTranslate", "compare_translate", ["text"]],
  ["hideCompare", "hide_compare", []],
  ["recordComparePick", "record_compare_pick", ["providerId", "model"]],
  ["comparePicks", "compare_picks", []],
  ["openHistory", "open_history", []],
  ["historyQuery", "history_query", ["filter", "limit", "offset"]],
  ["historyFacets", "history_facets", []],
  ["historyDelete", "history_delete", ["id"]],
  ["historyClear", "history_clear", []],
  ["usageSummary", "usage_summary", []],
  ["usageDaily", "usage_daily", ["days"]],
  ["favoriteToggle", "favorite_toggle", ["text", "translation"]],
  ["favoritesStatus", "favorites_status", ["texts"]],
  ["favoritesList", "favorites_list", ["limit", "offset"]],
  ["favoriteRemove", "favorite_remove", ["id"]],
] as const satisfies readonly (readonly [string, string, readonly Param[]])[];

type Table = typeof commandTable;
type Entry = Table[number];
type ArgsOf<P extends readonly Param[]> = { [I in keyof P]: P[I] extends Param ? ParamTypes[P[I]] : never };

/** Overrides of `composeTranslate`; any further key is sent too. */
export interface ComposeOverrides {
  sourceLang?: string | null;
  targetLang?: string | null;
  providerId?: string | null;
  model?: string | null;
  styleId?: string | null;
  [key: string]: unknown;
}

// Replies are the commands' own JSON; the pages know their shapes.
type Reply = Promise<any>;

export type IpcClient = {
  [E in Entry as E[0]]: E[0] extends "composeTranslate"
    ? (text: string, overrides?: ComposeOverrides) => Reply
    : (...args: Partial<ArgsOf<E[2]>>) => Reply;
};

/** The command table as [method, command, parameters] rows, for checks. */
export const ipcCommands: readonly (readonly [string, string, readonly string[]])[] = commandTable;

function argumentObject(params: readonly string[], values: readonly unknown[]): Record<string, unknown> {
  const args: Record<string, unknown> = {};
  params.forEach((name, i) => {
    if (i < values.length && values[i] !== undefined) args[name] = values[i];
  });
  return args;
}

function composeTranslate(text: string, overrides: ComposeOverrides = {}): Reply {
  return invoke("compose_translate", {
    text,
    sourceLang: null,
    targetLang: null,
    providerId: null,
    model: null,
    styleId: null,
    ...overrides,
  });
}

export const ipcClient: IpcClient = Object.freeze(
  Object.fromEntries(
    commandTable.map(([method, command, params]) => [
      method,
      method === "composeTranslate"
        ? composeTranslate
        : (...values: unknown[]) => invoke(command, argumentObject(params, values)),
    ]),
  ),
) as IpcClient;
