// The provider and style lists a translation page offers (the panel for a
// retranslation, the compose window for its choices), read
// from their commands' replies; malformed rows are left out.

export interface ProviderChoice {
  id: string;
  label: string;
  defaultModel: string;
}

export interface StyleChoice {
  id: string;
  label: string;
}

type Row = Record<string, unknown>;

function rows(reply: unknown): Row[] {
  return Array.isArray(reply) ? reply.filter((r): r is Row => r !== null && typeof r === "object") : [];
}

/** `configured_providers`: {id, label, defaultModel, ...} rows. */
export function readProviders(reply: unknown): ProviderChoice[] {
  return rows(reply).flatMap((r) =>
    typeof r.id === "string" && r.id !== "" && typeof r.label === "string"
      ? [{ id: r.id, label: r.label, defaultModel: typeof r.defaultModel === "string" ? r.defaultModel : "" }]
      : [],
  );
}

/** `style_catalog`: {id, label, custom} rows. */
export function readStyles(reply: unknown): StyleChoice[] {
  return rows(reply).flatMap((r) =>
    typeof r.id === "string" && r.id !== "" && typeof r.label === "string" ? [{ id: r.id, label: r.label }] : [],
  );
}
