import clsx from 'clsx';

const PILLS = {
  installed: ['Installed', 'text-success'],
  installing: ['Installing...', 'text-warning'],
  updating: ['Updating...', 'text-warning'],
  update_available: ['Update Available', 'text-primary'],
};

export default function ModelStatusPill({ status, isActive }) {
  if (isActive) {
    return (
      <span className="inline-flex shrink-0 items-center gap-1.5 whitespace-nowrap rounded-full border border-primary/40 px-2 py-0.5 text-xs font-medium text-primary">
        <span aria-hidden="true" className="h-1.5 w-1.5 animate-pulse rounded-full bg-primary" />
        Active
      </span>
    );
  }
  const [label, colour] = PILLS[status] ?? ['Not Installed', 'text-text-secondary'];
  return <span className={clsx('inline-flex shrink-0 whitespace-nowrap rounded-full border border-border px-2 py-0.5 text-xs font-medium', colour)}>{label}</span>;
}
