import clsx from 'clsx';

const STATUSES = {
  installed: ['Installed', 'bg-green-100 text-success dark:bg-green-900/30'],
  update_available: ['Update Available', 'bg-purple-100 text-primary dark:bg-purple-900/30'],
  not_installed: ['Not Installed', 'bg-gray-100 text-text-secondary dark:bg-gray-800'],
  installing: ['Installing', 'bg-amber-100 text-warning dark:bg-amber-900/30'],
  updating: ['Updating', 'bg-amber-100 text-warning dark:bg-amber-900/30'],
};

export default function StatusBadge({ status }) {
  const [label, tint] = STATUSES[status] ?? [String(status ?? ''), STATUSES.not_installed[1]];
  return (
    <span className={clsx('inline-flex items-center rounded-full px-2.5 py-0.5 text-xs font-medium', tint)}>
      {label}
    </span>
  );
}
