// A read-aloud button that shows, until its next click, that it failed.
import { useState } from "react";
import { ipcClient, useTranslator } from "../../app";

export function SpeakButton({ label, text }: { label: string; text: string }) {
  const t = useTranslator();
  const [failed, setFailed] = useState(false);
  return (
    <button
      type="button"
      hidden={text === ""}
      className={`kivo-pressable rounded-sm px-1.5 py-0.5 text-xs ${failed ? "text-error" : "text-text-secondary"}`}
      onClick={() => {
        setFailed(false);
        ipcClient.speakText(text).catch(() => setFailed(true));
      }}
    >
      {failed ? t("panel.speakFailed", { label }) : label}
    </button>
  );
}
