import { useState } from "react";
import { mountPage } from "../app";
import { LanguageSelect } from "../shared/LanguageSelect";
import { keycapSymbol } from "../shared/hotkey-format";

function OnboardingPage() {
  const [target, setTarget] = useState("zh-CN");
  return (
    <main className="h-full" data-key={keycapSymbol("Alt")}>
      <LanguageSelect value={target} onChange={setTarget} />
    </main>
  );
}

mountPage("onboarding.html", OnboardingPage);
