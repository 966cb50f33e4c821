// Which remedies the error box offers for a failed request.
import type { PanelState } from "../../shared/panel-state";

export type ErrorButton = "systemSettings" | "retry" | "modelSettings";

/**
 * A missing permission gets only the way to it; otherwise retry when the
 * actions hold it, and one model-settings button for any action a model
 * change would answer. A network check has no button.
 */
export function errorButtons(view: Pick<PanelState, "needsPermission" | "errorActions">): ErrorButton[] {
  if (view.needsPermission) return ["systemSettings"];
  const buttons: ErrorButton[] = [];
  if (view.errorActions.includes("retry")) buttons.push("retry");
  if (view.errorActions.some((a) => a === "switch_model" || a === "open_model_settings" || a === "use_local_model"))
    buttons.push("modelSettings");
  return buttons;
}
