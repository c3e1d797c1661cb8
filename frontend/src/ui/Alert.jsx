import clsx from 'clsx';
import { useEffect, useRef } from 'react';

// A failure box in the error colours (role alert); `action` sits at its right.
// It usually answers a button pressed further down the screen: when it
// appears or its text changes, it is scrolled into view (no farther than
// needed, so an alert already in view does not move the screen).
export default function Alert({ children, action, className }) {
  const box = useRef(null);
  const text = typeof children === 'string' ? children : null;
  useEffect(() => {
    box.current?.scrollIntoView?.({ block: 'nearest' });
  }, [text]);
  return (
    <div ref={box} role="alert" className={clsx(
      'flex items-center justify-between gap-3 rounded-card border border-red-300 bg-red-50 px-4 py-3 text-sm text-red-700',
      'dark:border-red-800 dark:bg-red-950/40 dark:text-red-300', className)}>
      <span>{children}</span>
      {action}
    </div>
  );
}
