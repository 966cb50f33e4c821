import { targetLanguages } from "./languages";

export interface LanguageSelectProps {
  id?: string;
  value: string;
  onChange: (code: string) => void;
  className?: string;
}

// A select of the target languages (value = code, text = label, list order).
export function LanguageSelect({ id, value, onChange, className }: LanguageSelectProps) {
  return (
    <select
      id={id}
      value={value}
      className={
        className ?? "w-full rounded-control border border-border bg-background px-2 py-1.5 text-sm"
      }
      onChange={(e) => onChange(e.target.value)}
    >
      {targetLanguages.map((l) => (
        <option key={l.code} value={l.code}>
          {l.label}
        </option>
      ))}
    </select>
  );
}
