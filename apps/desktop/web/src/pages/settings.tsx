import { useRef, useState, type KeyboardEvent } from "react";
import { mountPage } from "../app";
import { LanguageSelect } from "../shared/LanguageSelect";
import { formatTimestamp } from "../shared/history-format";
import { languageLabel } from "../shared/languages";
import { captureCombo, createDoubleTapDetector, createSuperKeys, hotkeyKeycaps } from "../shared/hotkey-format";
import appIcon from "../assets/app-icon.png";

function SettingsPage() {
  const [target, setTarget] = useState("zh-CN");
  const [hotkey, setHotkey] = useState("");
  const keys = useRef({ supers: createSuperKeys(), taps: createDoubleTapDetector() });
  // The last combination or double tap pressed on the page.
  const onKey = (e: KeyboardEvent) => {
    const { supers, taps } = keys.current;
    supers.update(e.type, e.code);
    if (e.type === "keydown") {
      taps.down(e.code, e.timeStamp);
      const capture = captureCombo(e, supers.held());
      if (capture.kind === "combo") setHotkey(capture.value);
    } else {
      const tap = taps.up(e.code, e.timeStamp);
      if (tap) setHotkey(tap);
    }
  };
  return (
    <main className="h-full" data-target-label={languageLabel(target)} onKeyDown={onKey} onKeyUp={onKey}>
      <img src={appIcon} alt="" className="size-16" />
      <LanguageSelect id="pref-target-lang" value={target} onChange={setTarget} className="pref-select" />
      <span hidden data-opened={formatTimestamp(0)} data-key={hotkeyKeycaps(hotkey).join("")} />
    </main>
  );
}

mountPage("settings.html", SettingsPage, "missing #root in settings.html");
