// The comparison window: one source text translated by several models side
// by side. The page starts nothing itself; it shows the latest run's cards,
// lets the user arrange them, pick the best one and copy one.
import { useCallback, useEffect, useRef, useState } from "react";
import { ipcClient, listenCompare, subscribeUntilDisposed, useTranslator } from "../../app";
import { hotkeyLine } from "../../shared/hotkey-format";
import { CompareCardView } from "./CompareCardView";
import {
  compareReducer,
  initialCompareState,
  moveIndex,
  orderCards,
  type CompareAction,
  type CompareViewState,
} from "./state";

export interface PickCount {
  providerId: string;
  model: string;
  count: number;
}

const ignore = () => {};

function readPicks(reply: unknown): PickCount[] {
  if (!Array.isArray(reply)) return [];
  return reply.flatMap((r) =>
    r && typeof r.providerId === "string" && typeof r.model === "string" && typeof r.count === "number"
      ? [{ providerId: r.providerId, model: r.model, count: r.count }]
      : [],
  );
}

const pickKey = (providerId: string, model: string) => `${providerId}:${model}`;

/** What a dragged card carries: its index, under a type no other application reads. */
export const cardDragType = "application/x-kivo-compare-card";

export function ComparePage() {
  const t = useTranslator();
  const current = useRef<CompareViewState>(initialCompareState);
  const [view, setView] = useState<CompareViewState>(initialCompareState);
  const [userOrder, setUserOrder] = useState<readonly number[]>([]);
  const dragOrigin = useRef<number | null>(null);
  const [dragged, setDragged] = useState<number | null>(null);
  const [picks, setPicks] = useState<PickCount[]>([]);
  const [picked, setPicked] = useState<string | null>(null);
  const [hotkey, setHotkey] = useState<string | null>(null);

  const apply = useCallback((action: CompareAction) => {
    const next = compareReducer(current.current, action);
    if (next === current.current) return;
    current.current = next;
    setView(next);
  }, []);

  useEffect(() => {
    const load = () =>
      ipcClient.getSettings().then((reply: unknown) => {
        const keys = (reply as { compareHotkey?: unknown } | null)?.compareHotkey;
        if (typeof keys === "string") setHotkey(hotkeyLine(keys));
      }, ignore);
    void load();
    window.addEventListener("focus", load);
    return () => window.removeEventListener("focus", load);
  }, []);

  useEffect(() => {
    const unsubscribe = subscribeUntilDisposed(
      listenCompare({
        onStart(payload) {
          setPicked(null);
          apply({ type: "start", payload });
        },
        onDelta: (payload) => apply({ type: "delta", payload }),
        onDone: (payload) => apply({ type: "done", payload }),
        onError: (payload) => apply({ type: "error", payload }),
        onNotice(payload) {
          setPicked(null);
          apply({ type: "notice", payload });
        },
      }),
    );
    ipcClient.comparePicks().then((reply: unknown) => setPicks(readPicks(reply)), ignore);
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      ipcClient.cancelTranslation().catch(ignore);
      ipcClient.hideCompare().catch(ignore);
    };
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("keydown", onKey);
      unsubscribe();
    };
  }, [apply]);

  const shown = orderCards(view.cards, userOrder);
  const shownIndexes = shown.map((c) => c.index);
  const move = (from: number, to: number) => {
    const next = moveIndex(shownIndexes, from, to);
    if (next !== shownIndexes) setUserOrder(next);
  };
  const endDrag = () => {
    dragOrigin.current = null;
    setDragged(null);
  };
  const pick = (providerId: string, model: string) =>
    ipcClient.recordComparePick(providerId, model).then((reply: unknown) => {
      setPicks(readPicks(reply));
      setPicked(pickKey(providerId, model));
    }, ignore);

  const top = picks[0];
  return (
    <main className="flex h-screen flex-col bg-background">
      <header className="flex items-center gap-3 border-b border-border px-4 py-2">
        <div className="flex min-w-0 flex-1 flex-col">
          <span className="truncate text-xs text-text-muted">
            {view.cards.length > 0
              ? t("compare.summary", { count: view.cards.length, lang: view.targetLang })
              : t("compare.title")}
          </span>
          <span className="truncate text-sm text-text-secondary" data-source="">
            {view.source !== "" ? view.source : t("compare.waitingSelection")}
          </span>
        </div>
        {view.cards.length > 1 ? (
          <span className="shrink-0 text-[11px] text-text-muted">
            {t("compare.reorderHint")}
            {t("compare.reorderKeyboard")}
          </span>
        ) : null}
        {top ? (
          <span className="shrink-0 text-[11px] text-text-muted" data-top-pick="">
            {t("compare.topPick", { provider: top.providerId, model: top.model, count: top.count })}
          </span>
        ) : null}
        <button
          type="button"
          className="kivo-pressable shrink-0 rounded-sm px-1.5 py-0.5 text-xs text-text-secondary"
          onClick={() => ipcClient.hideCompare().catch(ignore)}
        >
          {t("compare.close")}
        </button>
      </header>

      {view.cards.length === 0 ? (
        <div className="flex flex-1 items-center justify-center px-6">
          <p className="max-w-md text-center text-sm text-text-tertiary" data-empty="">
            {hotkey ? (
              <>
                {t("compare.emptyHint", { keys: hotkey })}
                <br />
              </>
            ) : null}
            {view.notice ?? t("compare.needTwoKeys")}
          </p>
        </div>
      ) : (
        <ul className="flex min-h-0 flex-1 gap-3 overflow-x-auto p-3">
          {shown.map((card, position) => (
            <li
              key={card.index}
              draggable
              className={`flex min-w-[240px] flex-1 cursor-grab ${dragged === position ? "opacity-60" : ""}`}
              onDragStart={(e) => {
                // A drag that carries no data is never started by WebKitGTK.
                e.dataTransfer?.setData(cardDragType, String(card.index));
                if (e.dataTransfer) e.dataTransfer.effectAllowed = "move";
                dragOrigin.current = position;
                setDragged(position);
              }}
              onDragOver={(e) => {
                e.preventDefault();
                if (e.dataTransfer) e.dataTransfer.dropEffect = "move";
              }}
              onDrop={(e) => {
                e.preventDefault();
                const origin = dragOrigin.current;
                endDrag();
                if (origin !== null && origin !== position) move(origin, position);
              }}
              onDragEnd={endDrag}
            >
              <CompareCardView
                card={card}
                picked={picked === pickKey(card.providerId, card.model)}
                onPick={() => void pick(card.providerId, card.model)}
                onMove={(direction) => move(position, direction === "left" ? position - 1 : position + 1)}
              />
            </li>
          ))}
        </ul>
      )}
    </main>
  );
}
