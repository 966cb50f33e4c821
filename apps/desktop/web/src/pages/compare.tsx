import { mountPage } from "../app";
import { keycapSymbol } from "../shared/hotkey-format";

function ComparePage() {
  return <main className="h-full" data-cancel-key={keycapSymbol("Cmd")} />;
}

mountPage("compare.html", ComparePage);
