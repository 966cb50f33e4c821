import { mountPage } from "../app";
import { usePanelState } from "../shared/panel-state";
import { targetLanguages } from "../shared/languages";

function ComposePage() {
  const [view] = usePanelState();
  const [back] = usePanelState();
  return (
    <main
      className="h-full"
      data-status={view.status}
      data-back-status={back.status}
      data-target={targetLanguages[0].code}
    />
  );
}

mountPage("compose.html", ComposePage);
