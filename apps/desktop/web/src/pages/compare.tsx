import { mountPage } from "../app";
import { hotkeyKeycaps } from "../shared/hotkey-format";

function ComparePage() {
  return <main className="h-full" data-cancel-key={hotkeyKeycaps("Cmd").join("")} />;
}

mountPage("compare.html", ComparePage);
