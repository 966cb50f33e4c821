import { mountPage } from "../app";
import { formatTimestamp } from "../shared/history-format";

function HistoryPage() {
  return <main className="h-full" data-opened={formatTimestamp(Math.floor(Date.now() / 1000))} />;
}

mountPage("history.html", HistoryPage);
