// The error of a failed request with the buttons of its remedies.
import { ipcClient, useTranslator } from "../../app";
import { retranslateMode, type PanelState } from "../../shared/panel-state";
import { errorButtons, type ErrorButton } from "./error-buttons";

export function ErrorActionButton({ label, onClick }: { label: string; onClick: () => void }) {
  return (
    <button
      type="button"
      className="kivo-pressable rounded-sm border border-border px-2 py-0.5 text-xs text-text-primary"
      onClick={onClick}
    >
      {label}
    </button>
  );
}

// The buttons' own failures are not shown: the user can simply try again.
const ignore = () => {};

export function ErrorBox({ view }: { view: PanelState }) {
  const t = useTranslator();
  const message = view.needsPermission && !view.error ? t("panel.noPermission") : (view.error ?? "");
  const buttons: Record<ErrorButton, [string, () => void]> = {
    systemSettings: [
      // On this desktop the accessibility remedy is the switch itself, so the button says so.
      view.permission === "screenRecording" ? t("panel.actionOpenSystemSettings") : t("panel.actionEnableAccessibility"),
      () =>
        (view.permission === "screenRecording"
          ? ipcClient.openScreenRecordingSettings()
          : ipcClient.openAccessibilitySettings()
        ).catch(ignore),
    ],
    retry: [
      t("panel.actionRetry"),
      () =>
        (retranslateMode(view) === "ocr"
          ? ipcClient.retranslate(view.source, null, null, null, "ocr")
          : ipcClient.translateText(view.source)
        ).catch(ignore),
    ],
    modelSettings: [t("panel.actionOpenModelSettings"), () => ipcClient.openSettings().catch(ignore)],
  };
  const shown = errorButtons(view);
  return (
    <div role="alert" className="flex flex-col gap-2 rounded-sm border border-error-border bg-error-surface px-2.5 py-2">
      <p className="whitespace-pre-wrap break-words text-xs text-text-primary">{message}</p>
      {shown.length > 0 ? (
        <div className="flex flex-wrap gap-1.5">
          {shown.map((b) => (
            <ErrorActionButton key={b} label={buttons[b][0]} onClick={buttons[b][1]} />
          ))}
        </div>
      ) : null}
    </div>
  );
}
