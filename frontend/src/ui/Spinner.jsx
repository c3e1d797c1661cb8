import clsx from 'clsx';

const SIZES = { sm: 'h-4 w-4', md: 'h-6 w-6', lg: 'h-10 w-10' };

// A turning ring; `label` is its accessible name and is never shown.
export default function Spinner({ size = 'md', label = 'Loading', className }) {
  return (
    <span role="status" aria-label={label} className={clsx('inline-flex', className)}>
      <span
        aria-hidden="true"
        className={clsx(
          'animate-spin rounded-full border-2 border-current border-t-transparent',
          SIZES[size] ?? SIZES.md,
        )}
      />
      <span className="sr-only">{label}</span>
    </span>
  );
}
