// The coloured square before each tab's name in the sidebar, with the tab's
// glyph drawn in white lines.
import type { ReactNode } from "react";
import type { SettingsTab } from "./frame";

const badges: Readonly<Record<SettingsTab, { color: string; glyph: ReactNode }>> = {
  general: {
    color: "#8e8e93",
    glyph: (
      <>
        <circle cx="12" cy="12" r="3" />
        <path d="M12 3v2.5M12 18.5V21M3 12h2.5M18.5 12H21M5.6 5.6l1.8 1.8M16.6 16.6l1.8 1.8M5.6 18.4l1.8-1.8M16.6 7.4l1.8-1.8" />
      </>
    ),
  },
  translate: {
    color: "#30b0c7",
    glyph: (
      <>
        <path d="M4 6h8M8 4v2M5.5 6c.6 2.6 2.4 4.6 5 5.6M10.5 6c-.6 2.6-2.4 4.6-5 5.6" />
        <path d="M13 20l3.5-8 3.5 8M14.3 17h4.4" />
      </>
    ),
  },
  engine: {
    color: "#5e5ce6",
    glyph: (
      <>
        <rect x="7" y="7" width="10" height="10" rx="2" />
        <path d="M10 4v3M14 4v3M10 17v3M14 17v3M4 10h3M4 14h3M17 10h3M17 14h3" />
      </>
    ),
  },
  permissions: {
    color: "#ff3b30",
    glyph: (
      <>
        <rect x="6" y="11" width="12" height="9" rx="2" />
        <path d="M9 11V8a3 3 0 0 1 6 0v3" />
      </>
    ),
  },
  advanced: {
    color: "#ff9500",
    glyph: (
      <>
        <path d="M5 8h14M5 16h14" />
        <circle cx="9" cy="8" r="2" />
        <circle cx="15" cy="16" r="2" />
      </>
    ),
  },
  about: {
    color: "#8e9aaf",
    glyph: (
      <>
        <circle cx="12" cy="12" r="8" />
        <path d="M12 11v5M12 8h.01" />
      </>
    ),
  },
};

export function TabBadge({ tab }: { tab: SettingsTab }) {
  const { color, glyph } = badges[tab];
  return (
    <span
      aria-hidden="true"
      className="inline-flex size-5 shrink-0 items-center justify-center rounded-[5px]"
      style={{ backgroundColor: color }}
    >
      <svg
        viewBox="0 0 24 24"
        width="14"
        height="14"
        fill="none"
        stroke="white"
        strokeWidth="2"
        strokeLinecap="round"
        strokeLinejoin="round"
      >
        {glyph}
      </svg>
    </span>
  );
}
