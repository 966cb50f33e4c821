import { mountPage } from "../app";
import { usePanelState } from "../shared/panel-state";

function PanelPage() {
  const [view] = usePanelState();
  return <main className="h-full" data-status={view.status} />;
}

mountPage("panel.html", PanelPage);
