import { useState } from "react";
import { mountPage } from "../app";
import { LanguageSelect } from "../shared/LanguageSelect";
import { formatTimestamp } from "../shared/history-format";
import { languageLabel } from "../shared/languages";
import { keycapSymbol } from "../shared/hotkey-format";
import appIcon from "../assets/app-icon.png";

function SettingsPage() {
  const [target, setTarget] = useState("zh-CN");
  return (
    <main className="h-full" data-target-label={languageLabel(target)}>
      <img src={appIcon} alt="" className="size-16" />
      <LanguageSelect id="pref-target-lang" value={target} onChange={setTarget} className="pref-select" />
      <span hidden data-opened={formatTimestamp(0)} data-key={keycapSymbol("Alt")} />
    </main>
  );
}

mountPage("settings.html", SettingsPage, "missing #root in settings.html");
