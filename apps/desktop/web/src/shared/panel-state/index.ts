// The `panel-state` module: everything a page needs to show one translation
// while it streams in. It subscribes to nothing itself; pages feed it the
// events of `listenTranslation`.
import { useCallback, useRef, useState } from "react";
import { panelStateReducer, type PanelAction } from "./reducer";
import { initialPanelState, type PanelState } from "./view";

export * from "./payloads";
export { initialPanelState, type PanelState, type PanelStatus } from "./view";
export { panelStateReducer, type PanelAction } from "./reducer";
export {
  finishedTranslation,
  panelHeaderLine,
  panelMetricsLine,
  panelStatusLine,
  replaceNotice,
  retranslateMode,
} from "./lines";
export { WordCardView } from "./WordCardView";
export { readProviders, readStyles, type ProviderChoice, type StyleChoice } from "./catalogs";
export { useWindowKeydown } from "./window-keys";

/**
 * One view kept by the reducer. The dispatch applies the action at once and
 * tells whether it changed the view (false: the reducer dropped it), so an
 * event handler can leave its own follow-up undone for a dropped event.
 */
export function usePanelState(): [PanelState, (action: PanelAction) => boolean] {
  const current = useRef<PanelState>(initialPanelState);
  const [view, setView] = useState<PanelState>(initialPanelState);
  const dispatch = useCallback((action: PanelAction) => {
    const next = panelStateReducer(current.current, action);
    if (next === current.current) return false;
    current.current = next;
    setView(next);
    return true;
  }, []);
  return [view, dispatch];
}
