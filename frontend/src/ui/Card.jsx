import clsx from 'clsx';

export default function Card({ className, ...rest }) {
  return <div className={clsx('rounded-card border border-border bg-surface shadow-sm', className)} {...rest} />;
}
