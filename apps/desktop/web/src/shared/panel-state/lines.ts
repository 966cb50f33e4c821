// The text lines drawn from a view (header, metrics, status) and the two
// selectors the pages pass on to commands.
import type { Translator } from "../../app";
import type { DonePayload } from "./payloads";
import type { PanelState } from "./view";

const separator = " · ";

/** Provider (or the offline word), model and target language. */
export function panelHeaderLine(state: PanelState, t: Translator): string {
  return [state.offline ? t("panel.offline") : state.provider, state.model, state.targetLang]
    .filter((part) => part !== "")
    .join(separator);
}

/** Tokens, cost with four decimals, and the times; null before the request is done. */
export function panelMetricsLine(metrics: DonePayload | null, t: Translator): string | null {
  if (!metrics) return null;
  const tokens = t("panel.tokens", {
    input: metrics.inputTokens,
    output: metrics.outputTokens,
    estimated: metrics.estimated ? t("panel.estimated") : "",
  });
  const cost = metrics.costUsd === null ? t("panel.noPrice") : `$${metrics.costUsd.toFixed(4)}`;
  const latency =
    metrics.firstTokenMs === null
      ? t("panel.latencyTotal", { total: metrics.totalMs })
      : t("panel.latency", { first: metrics.firstTokenMs, total: metrics.totalMs });
  return [tokens, cost, latency].join(separator);
}

/** What a silent replacement is doing; null for every other mode. */
export function panelStatusLine(state: PanelState, t: Translator): string | null {
  if (state.mode !== "silentReplace") return null;
  if (state.status === "streaming") return t("panel.replaceOnDone");
  if (state.status === "done" && state.replaced) return t("panel.sourceReplaced");
  if (state.status === "done" && state.pastedUnchecked) return t("panel.pastedUnchecked");
  return null;
}

/** The notice for the reply of the panel's replace command: a paste nobody saw land is no replacement. */
export function replaceNotice(reply: unknown): "panel.replaced" | "panel.pastedUnchecked" {
  return reply === "pastedUnchecked" ? "panel.pastedUnchecked" : "panel.replaced";
}

/** The `mode` argument of a retranslation: "ocr" for recognised text, else null (selection). */
export function retranslateMode(state: PanelState): "ocr" | null {
  return state.mode === "ocr" ? "ocr" : null;
}

/** The translation once nothing more streams in; null while streaming or when empty. */
export function finishedTranslation(state: PanelState): string | null {
  if (state.status === "streaming") return null;
  return state.translation === "" ? null : state.translation;
}
