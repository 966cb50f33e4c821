import { useState } from "react";
import { mountPage, useTranslator } from "../app";
import { LanguageSelect } from "../shared/LanguageSelect";
import { hotkeyKeycaps } from "../shared/hotkey-format";

function OnboardingPage() {
  const t = useTranslator();
  const [target, setTarget] = useState("zh-CN");
  return (
    <main className="h-full" data-key={hotkeyKeycaps("Alt").join("")}>
      <h1 className="text-base font-semibold">{t("onboarding.title")}</h1>
      <LanguageSelect value={target} onChange={setTarget} />
    </main>
  );
}

mountPage("onboarding.html", OnboardingPage);
