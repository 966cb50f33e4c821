// The quick panel: pause the global shortcuts, see the current model, type a
// text to translate in the floating panel, copy a recent translation. Its
// state is read again each time the window comes to the front.
import { useEffect, useState } from "react";
import { ipcClient, useTranslator } from "../../app";
import { readQuickState, type QuickState } from "./quick-state";
import { RecentItem } from "./RecentItem";

const ignore = () => {};

export function QuickPage() {
  const t = useTranslator();
  const [state, setState] = useState<QuickState | null>(null);
  const [input, setInput] = useState("");
  const [notice, setNotice] = useState<string | null>(null);

  // A first read, then one on every focus; again from the start after a
  // language change (the translator changes with it).
  useEffect(() => {
    let live = true;
    const take = (reply: unknown) => {
      const read = readQuickState(reply);
      if (live && read) setState(read);
    };
    ipcClient.quickState().then(take, (error: unknown) => {
      if (live) setNotice(t("quick.unavailable", { reason: String(error) }));
    });
    const onFocus = () => {
      ipcClient.quickState().then(take, ignore);
    };
    window.addEventListener("focus", onFocus);
    return () => {
      live = false;
      window.removeEventListener("focus", onFocus);
    };
  }, [t]);

  const paused = state?.paused ?? false;
  const togglePause = () =>
    ipcClient.setPaused(!paused).then((reply: unknown) => {
      if (typeof reply === "boolean") setState((s) => (s ? { ...s, paused: reply } : s));
    }, ignore);

  const canTranslate = input.trim() !== "";
  const translate = () => {
    if (!canTranslate) return;
    ipcClient.quickTranslate(input).catch((error: unknown) => setNotice(String(error)));
  };

  const modelLine = state ? [state.providerLabel, state.model || t("quick.modelUnset")].join(" · ") : "…";
  const section = "border-b border-border px-3 py-2";

  return (
    <main className="flex h-screen flex-col bg-background text-text-primary">
      <header className={`flex items-center ${section}`}>
        <span className="flex-1 text-xs font-semibold">kivo</span>
        <button
          type="button"
          className={`kivo-pressable rounded-sm border px-2 py-0.5 text-xs ${
            paused ? "border-warning text-warning" : "border-border text-text-secondary"
          }`}
          onClick={togglePause}
        >
          {paused ? t("quick.resume") : t("quick.pause")}
        </button>
      </header>
      {paused ? <p className={`${section} text-[11px] text-warning`}>{t("quick.pausedHint")}</p> : null}

      <div className={section}>
        <p className="text-[11px] text-text-muted">{t("quick.currentModel")}</p>
        <div className="mt-0.5 flex items-center gap-2">
          <span className="min-w-0 flex-1 truncate text-xs" data-model-line="">
            {modelLine}
          </span>
          <button
            type="button"
            className="kivo-pressable rounded-sm border border-border px-2 py-0.5 text-xs text-text-secondary"
            onClick={() => ipcClient.openSettings().catch(ignore)}
          >
            {t("quick.configure")}
          </button>
        </div>
      </div>

      <div className={`flex flex-col gap-1.5 ${section}`}>
        <label htmlFor="quick-input" className="text-[11px] text-text-muted">
          {t("quick.quickInput")}
        </label>
        <textarea
          id="quick-input"
          className="h-16 resize-none rounded-sm border border-border bg-transparent px-2 py-1 text-xs"
          spellCheck={false}
          placeholder={t("quick.inputPlaceholder")}
          value={input}
          onChange={(e) => setInput(e.target.value)}
          onKeyDown={(e) => {
            // Ctrl+Enter (or Cmd+Enter) translates; Enter alone is a new line.
            if (e.key !== "Enter" || !(e.ctrlKey || e.metaKey)) return;
            e.preventDefault();
            translate();
          }}
        />
        <div className="flex items-center gap-2">
          <span className="flex-1 text-[10px] text-text-tertiary">{t("quick.inputHint")}</span>
          <button
            type="button"
            disabled={!canTranslate}
            className="rounded-sm bg-primary px-3 py-1 text-xs text-primary-foreground disabled:opacity-50"
            onClick={translate}
          >
            {t("quick.translate")}
          </button>
        </div>
      </div>

      <div className="flex min-h-0 flex-1 flex-col gap-1.5 overflow-y-auto px-3 py-2">
        <p className="text-[11px] text-text-muted">{t("quick.recent")}</p>
        {state && state.recent.length === 0 ? (
          <p className="text-[11px] text-text-tertiary">{t("quick.noRecent")}</p>
        ) : null}
        {state?.recent.map((entry) => (
          <RecentItem
            key={entry.id}
            record={entry}
            onCopied={() => setNotice(t("quick.copied"))}
            onFailed={(error) => setNotice(String(error))}
          />
        ))}
      </div>

      {notice !== null ? (
        <p className="border-t border-border px-3 py-1.5 text-[11px] text-text-muted" role="status">
          {notice}
        </p>
      ) : null}
    </main>
  );
}
