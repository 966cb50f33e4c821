// Folds the translate:// events of one window into its view. Ids only grow:
// once the view shows request n, nothing of an older request changes it, and
// an action that is dropped returns the very same record.
import { readCard, readDone, readError, readRequestId, readStart } from "./payloads";
import { initialPanelState, type PanelState } from "./view";

/**
 * Payloads are the events' JSON as it arrived; a payload the view cannot
 * read (no usable request id, a delta without text) drops the action.
 */
export type PanelAction =
  | { type: "start"; payload: unknown }
  | { type: "delta"; requestId: unknown; text: unknown }
  | { type: "card"; requestId: unknown; payload: unknown }
  | { type: "done"; payload: unknown }
  | { type: "error"; payload: unknown }
  | { type: "reset"; requestId?: number };

// Pieces, cards and the end belong to the running request only.
function streamingFor(state: PanelState, requestId: unknown): boolean {
  return state.status === "streaming" && readRequestId(requestId) === state.requestId;
}

export function panelStateReducer(state: PanelState, action: PanelAction): PanelState {
  switch (action.type) {
    case "start": {
      const start = readStart(action.payload);
      if (!start || start.requestId < state.requestId) return state;
      // A repeated start of the same request (another candidate model) starts its text afresh.
      return {
        ...initialPanelState,
        status: "streaming",
        requestId: start.requestId,
        source: start.text,
        provider: start.provider,
        model: start.model,
        targetLang: start.targetLang,
        wordMode: start.wordMode,
        mode: start.mode,
      };
    }
    case "delta":
      if (!streamingFor(state, action.requestId) || typeof action.text !== "string") return state;
      return { ...state, translation: state.translation + action.text };
    case "card": {
      if (!streamingFor(state, action.requestId)) return state;
      const card = readCard(action.payload);
      return card ? { ...state, card } : state;
    }
    case "done": {
      const done = readDone(action.payload);
      if (!done || !streamingFor(state, done.requestId)) return state;
      return {
        ...state,
        status: "done",
        warning: done.warning,
        model: done.model ?? state.model,
        replaced: done.replaced,
        pastedUnchecked: done.pastedUnchecked,
        offline: done.offline,
        metrics: done,
      };
    }
    case "error": {
      const error = readError(action.payload);
      if (!error) return state;
      const id = error.requestId ?? state.requestId;
      if (id < state.requestId) return state;
      // An error for a request whose start never came shows only itself.
      const base: PanelState =
        id === state.requestId ? state : { ...initialPanelState, requestId: id, source: error.source ?? "" };
      return {
        ...base,
        status: "error",
        error: error.message,
        errorActions: error.actions,
        needsPermission: error.needsPermission,
        permission: error.permission,
      };
    }
    case "reset":
      return { ...initialPanelState, requestId: Math.max(state.requestId, readRequestId(action.requestId) ?? 0) };
  }
}
