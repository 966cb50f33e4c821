// The Advanced tab: the network proxy (a "custom" choice waits for its
// address), this month's usage, what a reached limit does, one monthly limit
// per provider with its spend line, and the history and privacy settings.
import { useState } from "react";
import { errorText, ipcClient, type Translator } from "../../app";
import { usageLine, type UsageSummary } from "../../shared/history-format";
import type { ProviderInfo, Settings } from "../../shared/settings-record";
import { PrefLinkButton, PrefRow, PrefSection, PrefSelect, PrefSwitch, PrefTextInput } from "./controls";
import { limitFor, parseLimitText, spendLine, spentFor, withLimit, type SpendRow } from "./limits";
import { parseRetentionText } from "./retention";

export interface AdvancedTabProps {
  settings: Settings;
  commit: (patch: Partial<Settings>) => Promise<void>;
  t: Translator;
  providers: readonly ProviderInfo[];
  usage: UsageSummary | null;
  spend: readonly SpendRow[];
}

export function AdvancedTab({ settings, commit, t, providers, usage, spend }: AdvancedTabProps) {
  const [proxyError, setProxyError] = useState<string | null>(null);
  const [customPending, setCustomPending] = useState(false);
  const [retentionError, setRetentionError] = useState<string | null>(null);
  const [limitError, setLimitError] = useState<string | null>(null);
  const quiet = (patch: Partial<Settings>) => void commit(patch).catch(() => {});
  const invalidNumber = t("prefs.invalidNumber");

  const shownMode = customPending ? "custom" : settings.proxyMode;
  const chooseMode = (mode: string) => {
    setProxyError(null);
    if (mode === "custom" && settings.proxyMode !== "custom" && settings.proxyUrl.trim() === "") {
      setCustomPending(true);
      return;
    }
    setCustomPending(false);
    if (mode !== settings.proxyMode) {
      commit({ proxyMode: mode }).catch((error: unknown) => setProxyError(errorText(error)));
    }
  };

  return (
    <div className="flex flex-col gap-6">
      <PrefSection title={t("prefs.advanced.network")}>
        <PrefRow
          title={t("prefs.advanced.proxy")}
          description={t("prefs.advanced.proxyHint")}
          controlId="pref-proxy-mode"
          control={
            <PrefSelect
              id="pref-proxy-mode"
              label={t("prefs.advanced.proxy")}
              value={shownMode}
              options={[
                ["system", t("prefs.followSystem")],
                ["none", t("prefs.advanced.proxyNone")],
                ["custom", t("prefs.advanced.proxyCustom")],
              ]}
              onChange={chooseMode}
            />
          }
        />
        {shownMode === "custom" ? (
          <PrefRow
            title={t("prefs.advanced.proxyUrl")}
            description={t("prefs.advanced.proxyUrlHint")}
            controlId="pref-proxy-url"
            error={proxyError}
            control={
              <PrefTextInput
                id="pref-proxy-url"
                width="w-56"
                placeholder="socks5://127.0.0.1:1080"
                value={settings.proxyUrl}
                onError={setProxyError}
                onCommit={async (text) => {
                  await commit({ proxyMode: "custom", proxyUrl: text });
                  setCustomPending(false);
                }}
              />
            }
          />
        ) : null}
      </PrefSection>
      <PrefSection title={t("prefs.advanced.usage")}>
        <PrefRow title={t("prefs.advanced.usageThisMonth")} description={usageLine(usage, t)} />
        <PrefRow
          title={t("prefs.advanced.limitAction")}
          description={t("prefs.advanced.limitActionHint")}
          controlId="pref-limit-action"
          control={
            <PrefSelect
              id="pref-limit-action"
              label={t("prefs.advanced.limitAction")}
              value={settings.limitAction}
              options={[
                ["warn", t("prefs.advanced.limitWarn")] as const,
                ["failover", t("prefs.advanced.limitFailover")] as const,
              ]}
              onChange={(limitAction) => quiet({ limitAction })}
            />
          }
        />
        <PrefRow title={t("prefs.advanced.limits")} description={t("prefs.advanced.limitsHint")} error={limitError}>
          <div className="flex flex-col gap-1.5">
            {providers.map((p) => {
              const limit = limitFor(settings.monthlyLimits, p.id);
              const spent = spentFor(spend, p.id);
              const reached = limit !== null && spent >= limit;
              return (
                <div key={p.id} className="flex items-center gap-2">
                  <span className="w-28 shrink-0 truncate text-xs text-text-primary">{p.label}</span>
                  <span id={`pref-spend-${p.id}`} className={`min-w-0 flex-1 text-[11px] ${reached ? "text-warning" : "text-text-tertiary"}`}>
                    {spendLine(limit, spent, t)}
                  </span>
                  <PrefTextInput
                    id={`pref-limit-${p.id}`}
                    type="number"
                    width="w-24"
                    label={t("prefs.advanced.limitFor", { name: p.label })}
                    placeholder={t("prefs.advanced.unlimited")}
                    value={limit === null ? "" : String(limit)}
                    onError={setLimitError}
                    badInputMessage={invalidNumber}
                    onCommit={(text) => {
                      const reading = parseLimitText(text);
                      if (reading.kind === "invalid") return Promise.reject(invalidNumber);
                      const next = reading.kind === "limit" ? reading.value : null;
                      return commit({ monthlyLimits: withLimit(settings.monthlyLimits, p.id, next) });
                    }}
                  />
                </div>
              );
            })}
          </div>
        </PrefRow>
      </PrefSection>
      <PrefSection title={t("prefs.advanced.history")}>
        <PrefRow
          title={t("prefs.advanced.historyEnabled")}
          description={t("prefs.advanced.historyEnabledHint")}
          control={
            <PrefSwitch
              label={t("prefs.advanced.historyEnabled")}
              checked={settings.historyEnabled}
              onChange={(historyEnabled) => quiet({ historyEnabled })}
            />
          }
        />
        <PrefRow
          title={t("prefs.advanced.privacy")}
          description={t("prefs.advanced.privacyHint")}
          control={
            <PrefSwitch label={t("prefs.advanced.privacy")} checked={settings.privacyMode} onChange={(privacyMode) => quiet({ privacyMode })} />
          }
        />
        <PrefRow
          title={t("prefs.advanced.retention")}
          description={t("prefs.advanced.retentionHint")}
          controlId="pref-retention"
          error={retentionError}
          control={
            <PrefTextInput
              id="pref-retention"
              type="number"
              width="w-20"
              value={String(settings.historyRetentionDays)}
              onError={setRetentionError}
              badInputMessage={invalidNumber}
              onCommit={(text) => {
                const reading = parseRetentionText(text);
                if (reading.kind === "invalid") return Promise.reject(invalidNumber);
                return commit({ historyRetentionDays: reading.value });
              }}
            />
          }
        />
        <PrefRow
          title={t("prefs.advanced.openHistory")}
          control={<PrefLinkButton label={t("prefs.advanced.openHistory")} onClick={() => void ipcClient.openHistory().catch(() => {})} />}
        />
      </PrefSection>
    </div>
  );
}
