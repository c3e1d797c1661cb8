import clsx from 'clsx';

// A failure box in the error colours (role alert); `action` sits at its right.
export default function Alert({ children, action, className }) {
  return (
    <div role="alert" className={clsx(
      'flex items-center justify-between gap-3 rounded-card border border-red-300 bg-red-50 px-4 py-3 text-sm text-red-700',
      'dark:border-red-800 dark:bg-red-950/40 dark:text-red-300', className)}>
      <span>{children}</span>
      {action}
    </div>
  );
}
