import clsx from 'clsx';
import { forwardRef } from 'react';

export const inputClass = clsx(
  'w-full rounded-button border border-border bg-background px-3 py-2 text-sm text-text-primary',
  // A date field's focus sits in its inner parts, where :focus-visible does
  // not reach the input itself; :focus does.
  'placeholder:text-text-secondary focus:outline-none focus:ring-2 focus:ring-primary',
  'focus:border-primary disabled:cursor-not-allowed disabled:opacity-50',
);

// A labelled form field: the label names the input by its id; a ref
// reaches the input.
const Field = forwardRef(function Field({ id, label, hint, className, ...inputProps }, ref) {
  return (
    <div className={className}>
      <label htmlFor={id} className="mb-1.5 block text-sm font-medium text-text-primary">
        {label}
      </label>
      <input ref={ref} id={id} className={inputClass} {...inputProps} />
      {hint && <p className="mt-1 text-xs text-text-secondary">{hint}</p>}
    </div>
  );
});

export default Field;
