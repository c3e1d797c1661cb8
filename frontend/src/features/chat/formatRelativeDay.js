const DAY_MS = 86_400_000;

// "Today", "Yesterday", "N days ago" below a week, else the locale date.
// Days are elapsed 24-hour periods, not calendar days; a time a little ahead
// of the page's clock counts as today.
export function formatRelativeDay(time, now = Date.now()) {
  const then = new Date(time);
  const days = Math.floor((now - then.getTime()) / DAY_MS);
  if (days === 0 || days === -1) return 'Today';
  if (days === 1) return 'Yesterday';
  if (days > 1 && days < 7) return `${days} days ago`;
  return then.toLocaleDateString();
}
