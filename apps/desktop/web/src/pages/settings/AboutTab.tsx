// The About tab: icon, name and version, where updates come from, the
// feedback and website links, and where the user's data lives.
import { ipcClient, type Translator } from "../../app";
import appIcon from "../../assets/app-icon.png";
import { PrefLinkButton, PrefRow, PrefSection } from "./controls";
import { contactAddress, contactMailLink, productWebsite } from "./product-links";

// Only https links and the contact mail link pass the native side; failures show nothing.
function open(url: string) {
  ipcClient.openExternal(url).catch(() => {});
}

export function AboutTab({ t, appVersion }: { t: Translator; appVersion: string | null }) {
  return (
    <div className="flex flex-col gap-6">
      <div className="flex flex-col items-center gap-1 pt-2">
        <img src={appIcon} alt="" className="size-16" />
        <p className="text-base font-semibold">kivo</p>
        <p className="text-xs text-text-tertiary">
          {t("prefs.about.version", { version: appVersion ?? t("prefs.about.versionUnknown") })}
        </p>
      </div>
      <PrefSection title={t("prefs.about.updates")}>
        <PrefRow
          title={t("prefs.about.checkUpdates")}
          description={t("prefs.about.checkUpdatesHint")}
          control={<PrefLinkButton external label={t("prefs.about.website")} onClick={() => open(productWebsite)} />}
        />
      </PrefSection>
      <PrefSection title={t("prefs.about.links")}>
        <PrefRow
          title={t("prefs.about.feedback")}
          description={t("prefs.about.feedbackHint", { address: contactAddress })}
          control={<PrefLinkButton external label={t("prefs.about.feedback")} onClick={() => open(contactMailLink)} />}
        />
        <PrefRow
          title={t("prefs.about.website")}
          control={<PrefLinkButton external label={t("prefs.about.website")} onClick={() => open(productWebsite)} />}
        />
      </PrefSection>
      <PrefSection title={t("prefs.about.data")}>
        <PrefRow title={t("prefs.about.dataLocal")} description={t("prefs.about.dataLocalHint")} />
      </PrefSection>
    </div>
  );
}
