// The controls every settings tab builds its rows from: section, row, switch,
// select, button, text field and link button. The stylesheet's pref- classes
// draw them; they keep no settings of their own.
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { errorText } from "../../app";

export function PrefSection({ title, aside, children }: { title?: ReactNode; aside?: ReactNode; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-2">
      {title !== undefined || aside !== undefined ? (
        <div className="flex items-baseline justify-between px-1">
          {title !== undefined ? <h2 className="text-[13px] font-semibold text-text-primary">{title}</h2> : <span />}
          {aside}
        </div>
      ) : null}
      <div className="pref-group">{children}</div>
    </section>
  );
}

export interface PrefRowProps {
  title: ReactNode;
  description?: ReactNode;
  control?: ReactNode;
  error?: string | null;
  children?: ReactNode;
  controlId?: string;
}

export function PrefRow({ title, description, control, error, children, controlId }: PrefRowProps) {
  return (
    <div className="px-4 py-3">
      {/* The title keeps at least 10 rem: a wide control moves under it
          rather than squeezing it to a character per line. */}
      <div className="flex flex-wrap items-center justify-between gap-x-4 gap-y-2">
        <div className="min-w-0 flex-1 basis-40">
          {controlId ? (
            <label htmlFor={controlId} className="text-[13px] font-medium">
              {title}
            </label>
          ) : (
            <p className="text-[13px] font-medium">{title}</p>
          )}
          {description !== undefined && description !== null && description !== "" ? (
            <p className="text-xs leading-relaxed text-text-tertiary">{description}</p>
          ) : null}
        </div>
        {control !== undefined && control !== null ? (
          <div className="ml-auto flex shrink-0 items-center gap-2">{control}</div>
        ) : null}
      </div>
      {error ? <p className="text-xs text-error">{error}</p> : null}
      {children !== undefined && children !== null ? <div className="mt-3">{children}</div> : null}
    </div>
  );
}

export function PrefSwitch({ checked, onChange, label }: { checked: boolean; onChange: (next: boolean) => void; label: string }) {
  return (
    <button type="button" role="switch" aria-checked={checked} aria-label={label} className="pref-switch" onClick={() => onChange(!checked)}>
      <span />
    </button>
  );
}

export type SelectOption<T> = readonly [value: T, label: string];

export interface PrefSelectProps<T> {
  id: string;
  value: T;
  options: readonly SelectOption<T>[];
  onChange: (value: T) => void;
  label: string;
}

/** Hands back the chosen option's own value, so a number stays a number. */
export function PrefSelect<T>({ id, value, options, onChange, label }: PrefSelectProps<T>) {
  return (
    <select
      id={id}
      aria-label={label}
      className="pref-select"
      value={String(value)}
      onChange={(e) => {
        const chosen = options.find(([v]) => String(v) === e.target.value);
        if (chosen) onChange(chosen[0]);
      }}
    >
      {options.map(([v, text]) => (
        <option key={String(v)} value={String(v)}>
          {text}
        </option>
      ))}
    </select>
  );
}

export function PrefButton({
  children,
  onClick,
  disabled,
  tone = "default",
  id,
}: {
  children: ReactNode;
  onClick: () => void;
  disabled?: boolean;
  tone?: "default" | "danger";
  id?: string;
}) {
  return (
    <button type="button" id={id} className={tone === "danger" ? "pref-button text-error" : "pref-button"} disabled={disabled} onClick={onClick}>
      {children}
    </button>
  );
}

export interface PrefTextInputProps {
  id?: string;
  value: string;
  onCommit: (text: string) => unknown;
  placeholder?: string;
  width?: string;
  multiline?: boolean;
  type?: string;
  list?: string;
  label?: string;
  onError?: (message: string | null) => void;
  badInputMessage?: string;
}

/**
 * A field that saves when the user leaves it (or presses Enter on one line),
 * never while typing. A refused save puts the earlier text back.
 */
export function PrefTextInput({
  id,
  value,
  onCommit,
  placeholder,
  width = "w-56",
  multiline = false,
  type = "text",
  list,
  label,
  onError,
  badInputMessage,
}: PrefTextInputProps) {
  const [buffer, setBuffer] = useState(value);
  const field = useRef<HTMLInputElement & HTMLTextAreaElement>(null);
  // The value of the latest render, for when a save answers.
  const latest = useRef(value);
  latest.current = value;
  // The text of the last commit until the user types again: meanwhile the
  // field shows what was stored (a limit of "-5" is stored and shown as 0),
  // focused or not, and that text is not committed a second time.
  const committed = useRef<string | null>(null);

  // A value changed elsewhere reaches the field unless the user is typing in it.
  useEffect(() => {
    if (committed.current === null && field.current && document.activeElement === field.current) return;
    setBuffer(value);
  }, [value]);

  const commitStep = () => {
    const element = field.current;
    if (!element) return;
    if (type === "number" && !multiline && element.validity?.badInput) {
      onError?.(badInputMessage ?? null);
      return;
    }
    const text = element.value;
    if (text === value || text === committed.current) return;
    const before = value;
    onError?.(null);
    committed.current = text;
    Promise.resolve(onCommit(text)).then(
      () => {
        if (committed.current === text) setBuffer(latest.current);
      },
      (error: unknown) => {
        if (committed.current === text) committed.current = null;
        setBuffer(before);
        onError?.(errorText(error));
      },
    );
  };

  const common = {
    id,
    ref: field,
    value: buffer,
    placeholder,
    spellCheck: false,
    "aria-label": label,
    onChange: (e: { target: { value: string } }) => {
      committed.current = null;
      setBuffer(e.target.value);
    },
    onBlur: commitStep,
  };
  if (multiline) return <textarea {...common} rows={4} className="pref-input w-full" />;
  return (
    <input
      {...common}
      type={type}
      list={list}
      className={`pref-input ${width}`}
      onKeyDown={(e: KeyboardEvent<HTMLInputElement>) => {
        if (e.key === "Enter") commitStep();
      }}
    />
  );
}

export function PrefLinkButton({ onClick, external = false, label }: { onClick: () => void; external?: boolean; label: string }) {
  return (
    <button type="button" aria-label={label} className="kivo-pressable rounded px-1.5 text-text-tertiary" onClick={onClick}>
      {external ? "↗" : "›"}
    </button>
  );
}
