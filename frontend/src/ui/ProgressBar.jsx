export function clampPercentage(value) {
  const n = Number(value);
  if (!Number.isFinite(n)) return 0;
  return Math.min(100, Math.max(0, n));
}

export default function ProgressBar({ percentage, showLabel = true }) {
  const value = clampPercentage(percentage);
  const shown = Math.round(value);
  return (
    <div className="w-full">
      {showLabel && <div className="mb-1 text-right text-xs text-text-secondary">{shown}%</div>}
      <div
        role="progressbar"
        aria-valuenow={value}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-label={`Progress: ${shown}%`}
        className="h-2 w-full overflow-hidden rounded-full bg-surface-tertiary"
      >
        <div className="h-full rounded-full bg-primary transition-[width] duration-300" style={{ width: `${value}%` }} />
      </div>
    </div>
  );
}
