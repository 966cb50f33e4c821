// One recent translation; a click copies it.
import { ipcClient, useTranslator } from "../../app";
import { copiedText, type QuickRecentEntry } from "./quick-state";

export interface RecentItemProps {
  record: QuickRecentEntry;
  onCopied: () => void;
  onFailed: (error: unknown) => void;
}

export function RecentItem({ record, onCopied, onFailed }: RecentItemProps) {
  const t = useTranslator();
  return (
    <button
      type="button"
      title={t("quick.copyTranslation")}
      className="kivo-pressable flex w-full min-w-0 flex-col gap-0.5 rounded-sm border border-border px-2.5 py-1.5 text-left"
      onClick={() => ipcClient.copyText(copiedText(record)).then(onCopied, onFailed)}
    >
      <span className="w-full truncate text-[11px] text-text-tertiary">{record.source}</span>
      <span className="w-full truncate text-xs text-text-primary">{record.translation}</span>
    </button>
  );
}
