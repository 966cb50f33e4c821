// The Permissions tab: one card per permission the program depends on, with
// its state, the ways to grant it while it is not granted, and a recheck.
import type { ReactNode } from "react";
import { ipcClient, type TextKey, type Translator } from "../../app";
import { PrefButton } from "./controls";
import type { TriState } from "./frame";

export interface PermissionsTabProps {
  t: Translator;
  accessibility: TriState;
  screenRecording: TriState;
  onRecheck: () => Promise<unknown>;
}

const ignore = () => {};

export function PermissionsTab({ t, accessibility, screenRecording, onRecheck }: PermissionsTabProps) {
  return (
    <div className="flex flex-col gap-3">
      <PermissionCard
        id="pref-permission-accessibility"
        t={t}
        title={t("prefs.permissions.accessibility")}
        description={t("prefs.permissions.accessibilityHint")}
        granted={accessibility}
        onRecheck={onRecheck}
        actions={
          <PrefButton onClick={() => void ipcClient.openAccessibilitySettings().catch(ignore)}>
            {t("prefs.permissions.enableAccessibility")}
          </PrefButton>
        }
      />
      <PermissionCard
        id="pref-permission-screen"
        t={t}
        title={t("prefs.permissions.screen")}
        description={t("prefs.permissions.screenHint")}
        granted={screenRecording}
        onRecheck={onRecheck}
        actions={
          <>
            <PrefButton onClick={() => void ipcClient.ocrRequestPermission().then(() => onRecheck(), ignore)}>
              {t("prefs.permissions.request")}
            </PrefButton>
            <PrefButton onClick={() => void ipcClient.openScreenRecordingSettings().catch(ignore)}>
              {t("prefs.permissions.openSettings")}
            </PrefButton>
          </>
        }
      />
    </div>
  );
}

const states: Readonly<Record<"true" | "false" | "null", readonly [TextKey, string, string]>> = {
  true: ["prefs.permissions.granted", "text-success", "bg-success"],
  false: ["prefs.permissions.missing", "text-warning", "bg-warning"],
  null: ["prefs.permissions.unknown", "text-text-tertiary", "bg-text-tertiary"],
};

export interface PermissionCardProps {
  id?: string;
  t: Translator;
  title: string;
  description: string;
  granted: TriState;
  actions: ReactNode;
  onRecheck: () => Promise<unknown>;
}

export function PermissionCard({ id, t, title, description, granted, actions, onRecheck }: PermissionCardProps) {
  const [textKey, textColour, dotColour] = states[String(granted) as "true" | "false" | "null"];
  return (
    <section id={id} className="pref-card px-4 py-3">
      <div className="flex items-start justify-between gap-4">
        <div>
          <h2 className="text-[13px] font-semibold text-text-primary">{title}</h2>
          <p className="mt-1 text-xs leading-relaxed text-text-tertiary">{description}</p>
        </div>
        <span className={`flex shrink-0 items-center gap-1.5 text-xs ${textColour}`}>
          <span className={`size-1.5 rounded-full ${dotColour}`} />
          {t(textKey)}
        </span>
      </div>
      <div className="mt-3 flex flex-wrap gap-2">
        {granted !== true ? actions : null}
        <PrefButton onClick={() => void onRecheck().catch(ignore)}>{t("prefs.permissions.recheck")}</PrefButton>
      </div>
    </section>
  );
}
