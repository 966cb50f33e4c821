// The view record of one translation request and its starting value.
import type { CardPayload, DonePayload, ErrorAction, Permission, TranslationMode } from "./payloads";

export type PanelStatus = "idle" | "streaming" | "done" | "error";

export interface PanelState {
  status: PanelStatus;
  /** The request the view shows; requests are numbered from 1, so 0 is none yet. */
  requestId: number;
  source: string;
  translation: string;
  provider: string;
  model: string;
  targetLang: string;
  wordMode: boolean;
  mode: TranslationMode;
  replaced: boolean;
  pastedUnchecked: boolean;
  offline: boolean;
  card: CardPayload | null;
  warning: string | null;
  error: string | null;
  errorActions: ErrorAction[];
  needsPermission: boolean;
  permission: Permission | null;
  metrics: DonePayload | null;
}

export const initialPanelState: PanelState = Object.freeze({
  status: "idle",
  requestId: 0,
  source: "",
  translation: "",
  provider: "",
  model: "",
  targetLang: "",
  wordMode: false,
  mode: "selection",
  replaced: false,
  pastedUnchecked: false,
  offline: false,
  card: null,
  warning: null,
  error: null,
  errorActions: [],
  needsPermission: false,
  permission: null,
  metrics: null,
}) as PanelState;
