// Text helpers for history rows.

function pad2(n: number): string {
  return String(n).padStart(2, "0");
}

// An instant (seconds since the epoch) in local time as "YYYY-MM-DD HH:MM".
export function formatTimestamp(seconds: number): string {
  const d = new Date(seconds * 1000);
  return (
    `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())} ` +
    `${pad2(d.getHours())}:${pad2(d.getMinutes())}`
  );
}
