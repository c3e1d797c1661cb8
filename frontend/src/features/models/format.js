// Version comparison and the display texts of sizes and dates.

// Whether dotted version `a` is newer than `b`. Missing parts count as 0; a
// part that is not a number never decides (1.0.0-beta is not newer than 1.0.0).
export function compareVersions(a, b) {
  const pa = String(a).split('.').map(toPart);
  const pb = String(b).split('.').map(toPart);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const x = pa[i] ?? 0;
    const y = pb[i] ?? 0;
    if (x > y) return true;
    if (x < y) return false;
  }
  return false;
}

function toPart(text) {
  return text === '' ? 0 : Number(text);
}

// Decimal units: 1,000,000,000 bytes is "1.0 GB", below that whole megabytes.
export function formatModelSize(bytes) {
  const gb = bytes / 1_000_000_000;
  if (gb >= 1) return `${gb.toFixed(1)} GB`;
  return `${Math.round(bytes / 1_000_000)} MB`;
}

// RFC 3339 text, or SQLite's "YYYY-MM-DD HH:MM:SS" (read as UTC) for models
// registered at start-up; a text that is no date is shown as it stands.
export function formatModelDate(text) {
  if (!text) return 'Never';
  const sqlite = /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/.test(text) ? `${text.replace(' ', 'T')}Z` : text;
  const date = new Date(sqlite);
  if (Number.isNaN(date.getTime())) return text;
  return date.toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' });
}
