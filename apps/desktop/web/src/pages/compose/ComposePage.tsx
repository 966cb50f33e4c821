// The compose window: the user writes, the translation follows each pause,
// can be checked by translating it back, and is then copied (and pasted into
// the application that was in front). The page lives as long as the process.
import { useCallback, useEffect, useMemo, useRef, useState, type ChangeEvent } from "react";
import {
  errorText,
  ipcClient,
  listenComposePrefill,
  listenTranslation,
  subscribeUntilDisposed,
  useTranslator,
} from "../../app";
import {
  panelHeaderLine,
  readProviders,
  readStart,
  readStyles,
  usePanelState,
  useWindowKeydown,
  WordCardView,
  type ProviderChoice,
  type StyleChoice,
} from "../../shared/panel-state";
import { targetLanguages } from "../../shared/languages";
import { enqueueComposeText, idleComposeQueue, nextComposeText, type ComposeQueue } from "./queue";

export const composeDelayMs = 500;

const selectClass = "max-w-36 rounded-sm border px-1 py-0.5";
const footerButton =
  "kivo-pressable rounded-sm border border-border px-2 py-1 text-xs text-text-primary disabled:opacity-40";
// Loads and window commands whose failure the window does not show.
const ignore = () => {};

interface Choices {
  sourceLang: string;
  targetLang: string;
  providerId: string;
  styleId: string;
}

export function ComposePage() {
  const t = useTranslator();
  const [text, setText] = useState("");
  const [auto, setAuto] = useState(true);
  const [choices, setChoices] = useState<Choices>({ sourceLang: "", targetLang: "", providerId: "", styleId: "" });
  const [providers, setProviders] = useState<ProviderChoice[]>([]);
  const [styles, setStyles] = useState<StyleChoice[]>([]);
  const [view, dispatch] = usePanelState();
  const [back, dispatchBack] = usePanelState();
  const [notice, setNotice] = useState<string | null>(null);
  const editor = useRef<HTMLTextAreaElement>(null);

  // Outside the render state: changing it re-renders nothing.
  const queue = useRef<ComposeQueue>(idleComposeQueue);
  // The event handlers send with the choices of the moment.
  const current = useRef({ text, choices });
  current.current = { text, choices };

  // Sending and the queue's end step call each other: a refused send ends
  // its request at once, and an ended request sends the waiting text.
  const { send, requestEnded } = useMemo(() => {
    function send(value: string) {
      const c = current.current.choices;
      ipcClient
        .composeTranslate(value, {
          sourceLang: c.sourceLang || null,
          targetLang: c.targetLang || null,
          providerId: c.providerId || null,
          model: null,
          styleId: c.styleId || null,
        })
        .catch((error: unknown) => {
          const refusal = { requestId: null, message: errorText(error), actions: [], needsPermission: false, permission: null, source: null };
          dispatch({ type: "error", payload: refusal });
          requestEnded();
        });
    }
    function requestEnded() {
      const step = nextComposeText(queue.current);
      queue.current = step.queue;
      if (step.start !== undefined) send(step.start);
    }
    return { send, requestEnded };
  }, [dispatch]);

  useEffect(() => {
    ipcClient.configuredProviders().then((reply: unknown) => setProviders(readProviders(reply)), ignore);
    ipcClient.styleCatalog().then((reply: unknown) => setStyles(readStyles(reply)), ignore);
    ipcClient.getSettings().then((reply: unknown) => {
      const target = (reply as { targetLang?: unknown } | null)?.targetLang;
      if (typeof target === "string") setChoices((c) => ({ ...c, targetLang: target }));
    }, ignore);
    editor.current?.focus();
  }, []);

  useEffect(() => subscribeUntilDisposed(listenComposePrefill((payload) => setText(String(payload?.text ?? "")))), []);

  useEffect(
    () =>
      subscribeUntilDisposed(
        listenTranslation(
          {
            onStart(payload) {
              dispatch({ type: "start", payload });
              dispatchBack({ type: "reset", requestId: readStart(payload)?.requestId });
            },
            onDelta: (requestId, piece) => dispatch({ type: "delta", requestId, text: piece }),
            onCard: (requestId, payload) => dispatch({ type: "card", requestId, payload }),
            onDone(payload) {
              dispatch({ type: "done", payload });
              requestEnded();
            },
            onError(payload) {
              dispatch({ type: "error", payload });
              requestEnded();
            },
          },
          "main",
        ),
      ),
    [dispatch, dispatchBack, requestEnded],
  );

  useEffect(
    () =>
      subscribeUntilDisposed(
        listenTranslation(
          {
            onStart: (payload) => dispatchBack({ type: "start", payload }),
            onDelta: (requestId, piece) => dispatchBack({ type: "delta", requestId, text: piece }),
            onCard: (requestId, payload) => dispatchBack({ type: "card", requestId, payload }),
            onDone: (payload) => dispatchBack({ type: "done", payload }),
            onError: (payload) => dispatchBack({ type: "error", payload }),
          },
          "back",
        ),
      ),
    [dispatchBack],
  );

  // Each pause of the typing, and each change of a choice, sends the text.
  useEffect(() => {
    if (!auto) return;
    const timer = setTimeout(() => {
      const step = enqueueComposeText(queue.current, current.current.text);
      queue.current = step.queue;
      if (step.start !== undefined) send(step.start);
    }, composeDelayMs);
    return () => clearTimeout(timer);
  }, [text, auto, choices, send]);

  const canCommit = view.status === "done" && view.translation.trim() !== "";
  const canBackTranslate = canCommit && view.source !== "";

  const commit = useCallback(
    (paste: boolean) => {
      if (!canCommit) return;
      ipcClient.composeCommit(view.translation, paste).then(
        () => setNotice(paste ? t("compose.copiedPasted") : t("compose.copied")),
        (error: unknown) => setNotice(t("compose.submitFailed", { reason: errorText(error) })),
      );
    },
    [canCommit, view.translation, t],
  );

  useWindowKeydown((e) => {
    if (e.key === "Escape") {
      e.preventDefault();
      ipcClient.hideCompose().catch(ignore);
    } else if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      commit(e.shiftKey);
    }
  });

  const backTranslate = () => {
    if (!canBackTranslate) return;
    ipcClient.composeBackTranslate(view.source, view.translation).catch((error: unknown) => setNotice(errorText(error)));
  };

  const choose = (key: keyof Choices) => (e: ChangeEvent<HTMLSelectElement>) => {
    const value = e.target.value;
    setChoices((c) => ({ ...c, [key]: value }));
  };

  const header = panelHeaderLine(view, t);

  return (
    <main className="h-screen p-3" data-window-frame="">
      <section
        className="flex h-full flex-col overflow-hidden rounded-card border border-border bg-background-surface shadow-theme-lg"
        data-window-card=""
      >
        <div className="flex flex-wrap items-center gap-1.5 border-b border-border px-3 py-1.5 text-[11px]">
          <select
            title={t("compose.sourceLangHint")}
            aria-label={t("compose.sourceLangHint")}
            className={selectClass}
            value={choices.sourceLang}
            onChange={choose("sourceLang")}
          >
            <option value="">{t("compose.autoDetect")}</option>
            {targetLanguages.map((l) => (
              <option key={l.code} value={l.code}>
                {l.label}
              </option>
            ))}
          </select>
          <span className="text-text-muted">→</span>
          <select
            title={t("compose.targetLangHint")}
            aria-label={t("compose.targetLangHint")}
            className={selectClass}
            value={choices.targetLang}
            onChange={choose("targetLang")}
          >
            <option value="">{t("compose.bySettings")}</option>
            {targetLanguages.map((l) => (
              <option key={l.code} value={l.code}>
                {l.label}
              </option>
            ))}
          </select>
          <select
            title={t("compose.providerHint")}
            aria-label={t("compose.providerHint")}
            className={selectClass}
            value={choices.providerId}
            onChange={choose("providerId")}
          >
            <option value="">{t("compose.defaultModel")}</option>
            {providers.map((p) => (
              <option key={p.id} value={p.id}>
                {p.label}
              </option>
            ))}
          </select>
          <select
            title={t("compose.styleHint")}
            aria-label={t("compose.styleHint")}
            className={selectClass}
            value={choices.styleId}
            onChange={choose("styleId")}
          >
            <option value="">{t("compose.defaultStyle")}</option>
            {styles.map((s) => (
              <option key={s.id} value={s.id}>
                {s.label}
              </option>
            ))}
          </select>
        </div>

        <header className="flex items-center gap-2 px-3 py-1.5">
          <span className="min-w-0 flex-1 truncate text-xs text-text-muted">{header !== "" ? header : t("compose.title")}</span>
          <label className="flex items-center gap-1 text-xs text-text-secondary">
            <input type="checkbox" checked={auto} onChange={(e) => setAuto(e.target.checked)} />
            {t("compose.autoTranslate")}
          </label>
          <button
            type="button"
            className="kivo-pressable rounded-sm px-1.5 py-0.5 text-xs text-text-secondary"
            onClick={() => ipcClient.hideCompose().catch(ignore)}
          >
            {t("compose.close")}
          </button>
        </header>

        <textarea
          ref={editor}
          className="min-h-28 flex-1 resize-none bg-transparent px-3 py-2 text-sm text-text-primary outline-none"
          placeholder={t("compose.placeholder")}
          spellCheck={false}
          value={text}
          onChange={(e) => setText(e.target.value)}
        />

        <div className="flex min-h-28 flex-1 flex-col gap-2 overflow-y-auto border-t border-border px-3 py-2" data-result="">
          {view.status === "streaming" && view.translation === "" && !view.card ? (
            <p className="text-sm text-text-muted">{t("compose.translating")}</p>
          ) : null}
          {view.card ? (
            <WordCardView card={view.card} />
          ) : view.translation !== "" ? (
            <p className="whitespace-pre-wrap break-words text-sm text-text-primary" data-translation="">
              {view.translation}
            </p>
          ) : null}
          {view.status === "error" ? (
            <div role="alert" className="flex flex-col gap-2 rounded-sm border border-error-border bg-error-surface px-2.5 py-2">
              <p className="whitespace-pre-wrap break-words text-xs text-text-primary">{view.error}</p>
              <div>
                <button
                  type="button"
                  className="kivo-pressable rounded-sm border border-border px-2 py-0.5 text-xs text-text-primary"
                  onClick={() => send(current.current.text)}
                >
                  {t("compose.retry")}
                </button>
              </div>
            </div>
          ) : null}
        </div>

        {back.status !== "idle" ? (
          <div className="flex max-h-24 flex-col gap-1 overflow-y-auto border-t border-border px-3 py-2" data-back="">
            <span className="text-[11px] text-text-muted">{t("compose.backTranslate")}</span>
            {back.status === "streaming" && back.translation === "" && !back.card ? (
              <p className="text-xs text-text-muted">{t("compose.translating")}</p>
            ) : null}
            {/* A short translation is looked up as a word: its card is the back-translation. */}
            {back.card ? (
              <WordCardView card={back.card} />
            ) : back.translation !== "" ? (
              <p className="whitespace-pre-wrap break-words text-xs text-text-secondary" data-back-translation="">
                {back.translation}
              </p>
            ) : null}
            {back.status === "error" ? <p className="text-xs text-error">{back.error}</p> : null}
          </div>
        ) : null}

        <footer className="flex items-center gap-1.5 border-t border-border px-3 py-2">
          <button type="button" className={footerButton} disabled={!canCommit} onClick={() => commit(false)}>
            {t("compose.copy")}
          </button>
          <button type="button" className={footerButton} disabled={!canCommit} onClick={() => commit(true)}>
            {t("compose.copyPaste")}
          </button>
          <button type="button" className={footerButton} disabled={!canBackTranslate} onClick={backTranslate}>
            {t("compose.backTranslate")}
          </button>
          <span className="min-w-0 flex-1 truncate text-right text-xs text-text-muted" role="status">
            {notice}
          </span>
        </footer>
      </section>
    </main>
  );
}
