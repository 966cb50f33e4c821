// One model's column of a comparison: its text as it streams, its figures,
// and the buttons to move it, pick it and copy it.
import { ipcClient, useTranslator } from "../../app";
import { compareMetricsLine, type CompareCard } from "./state";

const small = "kivo-pressable rounded-sm border border-border px-1.5 py-0.5 text-[11px]";
const ignore = () => {};

export function CompareCardView({
  card,
  picked,
  onPick,
  onMove,
}: {
  card: CompareCard;
  picked: boolean;
  onPick: () => void;
  onMove: (direction: "left" | "right") => void;
}) {
  const t = useTranslator();
  const metrics = compareMetricsLine(card, t);
  return (
    <article
      className="flex w-full flex-col overflow-hidden rounded-card border border-border bg-background-surface"
      data-card={card.index}
      data-status={card.status}
    >
      <header className="flex items-center gap-1 border-b border-border px-3 py-2">
        <span className="min-w-0 flex-1 truncate text-xs text-text-primary" title={card.model}>
          {card.provider} <span className="text-text-muted">{card.model}</span>
        </span>
        <button type="button" aria-label={t("compare.moveLeft")} className={`${small} text-text-secondary`} onClick={() => onMove("left")}>
          ◀
        </button>
        <button type="button" aria-label={t("compare.moveRight")} className={`${small} text-text-secondary`} onClick={() => onMove("right")}>
          ▶
        </button>
        <button
          type="button"
          aria-pressed={picked}
          className={`${small} ${picked ? "border-success-border text-success" : "text-text-secondary"}`}
          onClick={onPick}
        >
          {picked ? t("compare.picked") : t("compare.pick")}
        </button>
      </header>
      <div className="flex min-h-0 flex-1 flex-col gap-2 overflow-y-auto px-3 py-2">
        {card.status === "waiting" ? <p className="text-sm text-text-muted">{t("compare.waiting")}</p> : null}
        {card.text !== "" ? (
          <p className="whitespace-pre-wrap break-words text-sm text-text-primary" data-text="">
            {card.text}
          </p>
        ) : card.status === "streaming" ? (
          <p className="text-sm text-text-muted">{t("compare.translating")}</p>
        ) : null}
        {card.metrics?.truncated ? <p className="text-xs text-warning">{t("compare.truncated")}</p> : null}
        {card.error !== null ? (
          <div role="alert" className="rounded-sm border border-error-border bg-error-surface px-2.5 py-2 text-xs text-text-primary">
            {card.error}
          </div>
        ) : null}
      </div>
      {metrics !== null ? (
        <footer className="border-t border-border px-3 py-1.5 text-[11px] text-text-muted" data-metrics="">
          {metrics}
        </footer>
      ) : null}
      {card.text !== "" ? (
        <footer className="border-t border-border px-3 py-1.5">
          <button
            type="button"
            className={`${small} text-text-secondary`}
            onClick={() => ipcClient.copyText(card.text).catch(ignore)}
          >
            {t("compare.copyThis")}
          </button>
        </footer>
      ) : null}
    </article>
  );
}
