// The history window: this month's usage and a two-week chart, the searchable
// list of past translations with their actions, and the favourites. Every
// datum comes from the store; the window keeps nothing between openings.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { errorText, ipcClient, useTranslator } from "../../app";
import {
  dailyBars,
  dayBarTitle,
  favoriteMetaLine,
  formatTimestamp,
  historyMetaLine,
  usageLine,
  type DailyUsage,
  type Favourite,
  type HistoryRow,
  type UsageSummary,
} from "../../shared/history-format";
import {
  barHeight,
  carryStars,
  chartDays,
  runHistoryReload,
  searchDebounceMs,
  type Facets,
  type HistoryAnswers,
  type HistorySearch,
} from "./reload";

const smallButton = "kivo-pressable rounded-sm border border-border px-2 py-0.5 text-xs";
const select = "max-w-40 rounded-sm border px-1.5 py-1 text-xs";
// Failures the window does not show.
const ignore = () => {};

function EmptyState({ children }: { children: ReactNode }) {
  return <p className="px-4 py-6 text-sm text-text-tertiary">{children}</p>;
}

function TabButton({ label, active, onClick }: { label: string; active: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      role="tab"
      aria-selected={active}
      className={`kivo-pressable rounded-sm px-2.5 py-1 text-xs ${
        active ? "bg-background-tertiary text-text-primary" : "text-text-secondary"
      }`}
      onClick={onClick}
    >
      {label}
    </button>
  );
}

export function HistoryPage() {
  const t = useTranslator();
  const [tab, setTab] = useState<"history" | "favorites">("history");
  const [rows, setRows] = useState<HistoryRow[]>([]);
  const [starred, setStarred] = useState<boolean[]>([]);
  const [favourites, setFavourites] = useState<Favourite[]>([]);
  const [usage, setUsage] = useState<UsageSummary | null>(null);
  const [daily, setDaily] = useState<DailyUsage[]>([]);
  const [query, setQuery] = useState("");
  const [sourceApp, setSourceApp] = useState("");
  const [model, setModel] = useState("");
  const [facets, setFacets] = useState<Facets>({ apps: [], models: [] });
  const [privacyMode, setPrivacyMode] = useState(false);
  const [status, setStatus] = useState<string | null>(null);

  // The rows and flags on screen, for the flags of rows a reload brings.
  const shown = useRef<{ rows: HistoryRow[]; starred: boolean[] }>({ rows: [], starred: [] });
  const latest = useRef(0);

  const reload = useCallback((search: HistorySearch) => {
    const number = ++latest.current;
    const setters: { [K in keyof HistoryAnswers]: (value: HistoryAnswers[K]) => void } = {
      rows(value) {
        const flags = carryStars(shown.current.rows, shown.current.starred, value);
        shown.current = { rows: value, starred: flags };
        setRows(value);
        setStarred(flags);
      },
      starred(value) {
        shown.current = { ...shown.current, starred: value };
        setStarred(value);
      },
      usage: setUsage,
      daily: setDaily,
      favourites: setFavourites,
      facets: setFacets,
      privacyMode: setPrivacyMode,
    };
    return runHistoryReload(search, () => latest.current === number, {
      store: (key, value) => setters[key](value),
      finish: (failure) => setStatus(failure === null ? null : t("history.unavailable", { reason: failure })),
    });
  }, [t]);

  // Typing and the filters go through one delay; the first load comes the same way.
  useEffect(() => {
    const timer = setTimeout(() => void reload({ query, sourceApp, model }), searchDebounceMs);
    return () => clearTimeout(timer);
  }, [query, sourceApp, model, reload]);

  useEffect(() => {
    const onFocus = () => void reload({ query, sourceApp, model });
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [query, sourceApp, model, reload]);

  const reloadNow = () => reload({ query, sourceApp, model });
  const toStatus = (error: unknown) => setStatus(errorText(error));

  const star = (row: HistoryRow) =>
    ipcClient.favoriteToggle(row.sourceText, row.translatedText).then((on: unknown) => {
      setStatus(on === true ? t("history.favorited") : t("history.unfavorited"));
      return reloadNow();
    }, toStatus);
  const remove = (row: HistoryRow) => ipcClient.historyDelete(row.id).then(reloadNow, ignore);
  const clear = () => {
    if (!window.confirm(t("history.confirmClear"))) return;
    ipcClient.historyClear().then((count: unknown) => {
      setStatus(t("history.cleared", { count: Number(count) || 0 }));
      return reloadNow();
    }, ignore);
  };

  const bars = dailyBars(daily, chartDays);
  const historyTab = tab === "history";

  return (
    <main className="flex h-screen flex-col bg-background">
      <header className="flex flex-col gap-2 border-b border-border px-4 pt-3 pb-2">
        <div className="flex items-baseline gap-3">
          <h1 className="text-sm font-semibold text-text-primary">{t("history.title")}</h1>
          <span className="min-w-0 truncate text-xs text-text-muted" data-usage="">
            {usageLine(usage, t)}
          </span>
        </div>
        {bars.length > 0 ? (
          <div className="flex items-end gap-1" title={t("history.chartTitle")} data-chart="">
            {bars.map((bar) => (
              <div key={bar.day} className="flex flex-col items-center gap-0.5" title={dayBarTitle(bar, t)}>
                <div className="w-3 rounded-sm bg-primary" style={{ height: `${barHeight(bar.ratio)}px` }} />
                <span className="text-[9px] text-text-muted">{bar.label}</span>
              </div>
            ))}
          </div>
        ) : null}
        <div role="tablist" className="flex items-center gap-1">
          <TabButton label={t("history.tabHistory")} active={historyTab} onClick={() => setTab("history")} />
          <TabButton
            label={
              favourites.length > 0
                ? t("history.tabFavoritesCount", { count: favourites.length })
                : t("history.tabFavorites")
            }
            active={!historyTab}
            onClick={() => setTab("favorites")}
          />
          <span className="flex-1" />
          {historyTab ? (
            <button type="button" className={`${smallButton} text-text-secondary`} onClick={clear}>
              {t("history.clear")}
            </button>
          ) : null}
        </div>
        {historyTab ? (
          <div className="flex items-center gap-2">
            <input
              type="search"
              className="min-w-0 flex-1 rounded-sm border border-border bg-background-surface px-2 py-1 text-xs text-text-primary"
              placeholder={t("history.searchPlaceholder")}
              spellCheck={false}
              value={query}
              onChange={(e) => setQuery(e.target.value)}
            />
            <select
              aria-label={t("history.allSources")}
              className={select}
              value={sourceApp}
              onChange={(e) => setSourceApp(e.target.value)}
            >
              <option value="">{t("history.allSources")}</option>
              {facets.apps.map((app) => (
                <option key={app} value={app}>
                  {app}
                </option>
              ))}
            </select>
            <select aria-label={t("history.allModels")} className={select} value={model} onChange={(e) => setModel(e.target.value)}>
              <option value="">{t("history.allModels")}</option>
              {facets.models.map((m) => (
                <option key={m} value={m}>
                  {m}
                </option>
              ))}
            </select>
          </div>
        ) : null}
        {historyTab && privacyMode ? (
          <p className="text-xs text-warning" data-privacy-notice="">
            {t("history.privacyNotice")}
          </p>
        ) : null}
        {status !== null ? (
          <p className="text-xs text-text-muted" role="status">
            {status}
          </p>
        ) : null}
      </header>

      <div className="min-h-0 flex-1 overflow-y-auto">
        {historyTab ? (
          rows.length === 0 ? (
            <EmptyState>{query.trim() !== "" ? t("history.emptyNoMatch") : t("history.emptyNoRecords")}</EmptyState>
          ) : (
            <ul className="divide-y divide-border">
              {rows.map((row, i) => (
                <li key={row.id} className="flex gap-3 px-4 py-3" data-row={row.id}>
                  <div className="flex min-w-0 flex-1 flex-col gap-1">
                    <span className="text-xs text-text-muted">{formatTimestamp(row.createdAt)}</span>
                    <p className="whitespace-pre-wrap break-words text-sm text-text-primary">{row.translatedText}</p>
                    <p className="line-clamp-2 whitespace-pre-wrap break-words text-xs text-text-tertiary">
                      {row.sourceText}
                    </p>
                    <span className="text-[11px] text-text-muted">{historyMetaLine(row, t)}</span>
                  </div>
                  <div className="flex shrink-0 flex-col gap-1">
                    <button
                      type="button"
                      aria-pressed={starred[i] === true}
                      className={`${smallButton} ${
                        starred[i] ? "border-success-border text-success" : "text-text-secondary"
                      }`}
                      onClick={() => void star(row)}
                    >
                      {starred[i] ? t("history.starOn") : t("history.starOff")}
                    </button>
                    <button
                      type="button"
                      className={`${smallButton} text-text-secondary`}
                      onClick={() => ipcClient.copyText(row.translatedText).catch(ignore)}
                    >
                      {t("history.copy")}
                    </button>
                    <button
                      type="button"
                      title={t("history.editAgainHint")}
                      className={`${smallButton} text-text-secondary`}
                      onClick={() => ipcClient.openComposeWith(row.sourceText, row.translatedText).catch(toStatus)}
                    >
                      {t("history.editAgain")}
                    </button>
                    <button type="button" className={`${smallButton} text-text-secondary`} onClick={() => void remove(row)}>
                      {t("history.delete")}
                    </button>
                  </div>
                </li>
              ))}
            </ul>
          )
        ) : favourites.length === 0 ? (
          <EmptyState>{t("history.emptyNoFavorites")}</EmptyState>
        ) : (
          <ul className="divide-y divide-border">
            {favourites.map((f) => (
              <li key={f.id} className="flex gap-3 px-4 py-3" data-favourite={f.id}>
                <div className="flex min-w-0 flex-1 flex-col gap-1">
                  <p className="break-words text-sm text-text-primary">{f.text}</p>
                  {f.translation ? (
                    <p className="whitespace-pre-wrap break-words text-sm text-text-secondary">{f.translation}</p>
                  ) : null}
                  <span className="text-[11px] text-text-muted">{favoriteMetaLine(f, t)}</span>
                </div>
                <div className="flex shrink-0 flex-col gap-1">
                  <button
                    type="button"
                    className={`${smallButton} text-text-secondary`}
                    onClick={() => ipcClient.copyText(f.translation ? f.translation : f.text).catch(toStatus)}
                  >
                    {t("history.copy")}
                  </button>
                  <button
                    type="button"
                    className={`${smallButton} text-text-secondary`}
                    onClick={() => ipcClient.favoriteRemove(f.id).then(reloadNow, toStatus)}
                  >
                    {t("history.remove")}
                  </button>
                </div>
              </li>
            ))}
          </ul>
        )}
      </div>
    </main>
  );
}
