// The floating panel: one translation as it streams in, and what can be done
// with it (copy, replace, favourite, read aloud, compose, retranslate, pin,
// hide). The window lives as long as the process, and so does this page.
import { useEffect, useState, type ReactNode } from "react";
import { dragRegionAttribute, ipcClient, listenTranslation, subscribeUntilDisposed, useTranslator } from "../../app";
import {
  finishedTranslation,
  panelHeaderLine,
  panelMetricsLine,
  panelStatusLine,
  readProviders,
  readStart,
  readStyles,
  replaceNotice,
  retranslateMode,
  usePanelState,
  useWindowKeydown,
  WordCardView,
  type ProviderChoice,
  type StyleChoice,
} from "../../shared/panel-state";
import { ErrorBox } from "./ErrorBox";
import { SpeakButton } from "./SpeakButton";
import { useFavourite } from "./useFavourite";

const dragRegion = { [dragRegionAttribute]: "" };
const textButton = "kivo-pressable rounded-sm px-1.5 py-0.5 text-xs";
const switchSelect = "max-w-28 rounded-sm border px-1.5 py-0.5 text-xs";
// Failures of loads and window commands are not shown.
const ignore = () => {};

export function PanelPage() {
  const t = useTranslator();
  const [view, dispatch] = usePanelState();
  const [pinned, setPinned] = useState(false);
  const [providers, setProviders] = useState<ProviderChoice[]>([]);
  const [styles, setStyles] = useState<StyleChoice[]>([]);
  const favourite = useFavourite();
  const [notice, setNotice] = useState<string | null>(null);
  const [ocrText, setOcrText] = useState("");
  const readFavourite = favourite.read;

  useEffect(() => {
    ipcClient.panelPinned().then((reply: unknown) => {
      if (typeof reply === "boolean") setPinned(reply);
    }, ignore);
    ipcClient.configuredProviders().then((reply: unknown) => setProviders(readProviders(reply)), ignore);
    ipcClient.styleCatalog().then((reply: unknown) => setStyles(readStyles(reply)), ignore);
  }, []);

  useEffect(
    () =>
      subscribeUntilDisposed(
        listenTranslation(
          {
            onStart(payload) {
              // A start the view drops as older leaves the editor, the notice
              // and the favourite flag to the request the view shows.
              if (!dispatch({ type: "start", payload })) return;
              const text = readStart(payload)!.text;
              setOcrText(text);
              setNotice(null);
              readFavourite(text);
            },
            onDelta: (requestId, text) => dispatch({ type: "delta", requestId, text }),
            onCard: (requestId, payload) => dispatch({ type: "card", requestId, payload }),
            onDone: (payload) => dispatch({ type: "done", payload }),
            onError: (payload) => dispatch({ type: "error", payload }),
          },
          "main",
        ),
      ),
    [dispatch, readFavourite],
  );

  const streaming = view.status === "streaming";
  useWindowKeydown((e) => {
    if (e.key !== "Escape") return;
    e.preventDefault();
    (streaming ? ipcClient.cancelTranslation() : ipcClient.hidePanel()).catch(ignore);
  });

  // Failures of the user's own actions go to the notice line.
  const toNotice = (error: unknown) => setNotice(String(error));
  const mode = retranslateMode(view);
  const hasText = view.source !== "" || view.translation !== "";
  const statusLine = panelStatusLine(view, t);
  const metricsLine = panelMetricsLine(view.metrics, t);

  const body: ReactNode[] = [];
  if (view.source !== "") {
    body.push(
      view.mode === "ocr" ? (
        <div key="ocr" className="flex flex-col gap-1">
          <textarea
            className="max-h-24 min-h-12 resize-none rounded-sm border border-border bg-transparent px-2 py-1 text-xs text-text-primary"
            spellCheck={false}
            aria-label={t("panel.ocrEditAria")}
            value={ocrText}
            onChange={(e) => setOcrText(e.target.value)}
          />
          <div className="flex items-center gap-2">
            <span className="flex-1 text-[11px] text-text-muted">{t("panel.ocrEditHint")}</span>
            {ocrText.trim() !== "" && ocrText !== view.source ? (
              <button
                type="button"
                className={`${textButton} border border-border text-text-primary`}
                onClick={() => ipcClient.retranslate(ocrText, null, null, null, "ocr").catch(toNotice)}
              >
                {t("panel.retranslate")}
              </button>
            ) : null}
          </div>
        </div>
      ) : (
        <p key="source" className="line-clamp-3 whitespace-pre-wrap break-words text-xs text-text-muted">
          {view.source}
        </p>
      ),
    );
  }
  if (streaming && view.translation === "" && !view.card) {
    body.push(
      <p key="translating" className="text-sm text-text-muted">
        {t("panel.translating")}
      </p>,
    );
  }
  if (view.card) {
    body.push(<WordCardView key="card" card={view.card} />);
  } else if (view.translation !== "") {
    body.push(
      <p key="translation" className="whitespace-pre-wrap break-words text-sm text-text-primary" data-translation="">
        {view.translation}
      </p>,
    );
  }
  if (view.status === "error") body.push(<ErrorBox key="error" view={view} />);

  return (
    <main className="h-screen overflow-y-auto p-2" data-window-frame="">
      <section
        aria-label={t("panel.resultAria")}
        className="flex flex-col overflow-hidden rounded-card border border-border bg-background-surface shadow-theme-lg"
        data-window-card=""
      >
        <header {...dragRegion} className="flex items-center gap-1 px-3 py-2">
          <span {...dragRegion} className="min-w-0 flex-1 truncate text-xs text-text-muted">
            {panelHeaderLine(view, t)}
          </span>
          {view.translation !== "" && !streaming ? (
            <button
              type="button"
              className={`${textButton} text-text-secondary`}
              onClick={() => ipcClient.copyText(view.translation).catch(ignore)}
            >
              {t("panel.copy")}
            </button>
          ) : null}
          <button
            type="button"
            title={t("panel.pinHint")}
            aria-pressed={pinned}
            className={`${textButton} ${pinned ? "text-success" : "text-text-secondary"}`}
            onClick={() =>
              ipcClient.panelSetPinned(!pinned).then((reply: unknown) => {
                if (typeof reply === "boolean") setPinned(reply);
              }, ignore)
            }
          >
            {pinned ? t("panel.pinned") : t("panel.pin")}
          </button>
          <button
            type="button"
            className={`${textButton} text-text-secondary`}
            onClick={() => ipcClient.openSettings().catch(ignore)}
          >
            {t("panel.settings")}
          </button>
          <button
            type="button"
            aria-label={t("panel.collapseAria")}
            className={`${textButton} text-text-secondary`}
            onClick={() => ipcClient.hidePanel().catch(ignore)}
          >
            {t("panel.collapse")}
          </button>
        </header>

        {body.length > 0 ? (
          <div className="flex max-h-[46vh] flex-col gap-2 overflow-y-auto px-3 pb-2" data-panel-body="">
            {body}
          </div>
        ) : null}

        {view.warning ? <p className="px-3 pb-1 text-[11px] text-warning">{view.warning}</p> : null}

        {/* Kept mounted, only hidden, so a button's failed label outlives the text it failed on. */}
        <div hidden={!hasText} className="flex flex-wrap items-center gap-1 px-2.5 pb-1">
          <SpeakButton label={t("panel.speakSource")} text={view.source} />
          <SpeakButton label={t("panel.speakTranslation")} text={view.translation} />
          <button
            type="button"
            className={`${textButton} text-text-secondary`}
            onClick={() => ipcClient.stopSpeaking().catch(ignore)}
          >
            {t("panel.stop")}
          </button>
        </div>

        {hasText ? (
          <div className="flex flex-wrap items-center gap-1 px-2.5 pb-2">
            {view.translation !== "" && view.status === "done" ? (
              <button
                type="button"
                title={t("panel.replaceHint")}
                className={`${textButton} text-text-secondary`}
                onClick={() =>
                  ipcClient.replaceSource(view.translation, view.source).then(
                    (reply: unknown) => setNotice(t(replaceNotice(reply))),
                    (error: unknown) => setNotice(t("panel.replaceFailed", { reason: String(error) })),
                  )
                }
              >
                {t("panel.replace")}
              </button>
            ) : null}
            <button
              type="button"
              disabled={streaming}
              aria-pressed={favourite.favourited}
              className={`${textButton} disabled:opacity-50 ${favourite.favourited ? "text-success" : "text-text-secondary"}`}
              onClick={() => favourite.toggle(view.source, finishedTranslation(view)).catch(toNotice)}
            >
              {favourite.favourited ? t("panel.favorited") : t("panel.favorite")}
            </button>
            <button
              type="button"
              className={`${textButton} text-text-secondary`}
              onClick={() => ipcClient.openComposeWith(view.source, view.translation).catch(toNotice)}
            >
              {t("panel.compose")}
            </button>
            <span className="flex-1" />
            <select
              aria-label={t("panel.switchModel")}
              className={switchSelect}
              value=""
              onChange={(e) => {
                const provider = providers.find((p) => p.id === e.target.value);
                if (!provider) return;
                setNotice(t("panel.switchingModel", { provider: provider.label }));
                ipcClient.retranslate(view.source, provider.id, provider.defaultModel, null, mode).catch(toNotice);
              }}
            >
              <option value="">{t("panel.switchModel")}</option>
              {providers.map((p) => (
                <option key={p.id} value={p.id}>
                  {p.label}
                </option>
              ))}
            </select>
            <select
              aria-label={t("panel.switchStyle")}
              className={switchSelect}
              value=""
              onChange={(e) => {
                const style = styles.find((s) => s.id === e.target.value);
                if (!style) return;
                setNotice(t("panel.switchingStyle"));
                ipcClient.retranslate(view.source, null, null, style.id, mode).catch(toNotice);
              }}
            >
              <option value="">{t("panel.switchStyle")}</option>
              {styles.map((s) => (
                <option key={s.id} value={s.id}>
                  {s.label}
                </option>
              ))}
            </select>
          </div>
        ) : null}

        {notice !== null ? <p className="px-3 pb-1 text-[11px] text-text-muted">{notice}</p> : null}
        {statusLine !== null ? (
          <p className={`px-3 pb-1 text-[11px] ${view.replaced ? "text-success" : "text-text-tertiary"}`}>{statusLine}</p>
        ) : null}
        {metricsLine !== null ? (
          <footer className="border-t border-border px-3 py-1.5 text-[11px] text-text-muted">{metricsLine}</footer>
        ) : null}
      </section>
    </main>
  );
}
