import { mountPage } from "../app";
import { usePanelView } from "../shared/panel-state";

function PanelPage() {
  const [view] = usePanelView();
  return <main className="h-full" data-status={view.status} />;
}

mountPage("panel.html", PanelPage);
