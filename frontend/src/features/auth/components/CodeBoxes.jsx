import { useEffect } from 'react';
import clsx from 'clsx';

export const CODE_LENGTH = 6;
export const emptyCode = () => Array(CODE_LENGTH).fill('');
export const isFullCode = (digits) => digits.every((d) => /^\d$/.test(d));

// Six one-digit boxes. `onChange(next)` receives the new digits;
// `onComplete(code)` is called as soon as all six boxes hold a digit.
// The first box takes the focus when the boxes appear and again whenever
// `focusKey` changes; the focus moves in an effect, after the boxes are
// enabled again (a disabled box cannot take it).
export default function CodeBoxes({ digits, onChange, onComplete, disabled, inputs, label, focusKey = 0 }) {
  useEffect(() => {
    inputs.current[0]?.focus();
  }, [inputs, focusKey]);

  const focusBox = (i) => inputs.current[i]?.focus();
  const commit = (next) => {
    onChange(next);
    if (next.every((d) => d !== '')) onComplete(next.join(''));
  };

  const onInput = (i, raw) => {
    const value = raw.length > 1 ? raw.slice(-1) : raw;
    if (!/^\d*$/.test(value)) return;
    const next = digits.slice();
    next[i] = value;
    if (value !== '' && i < CODE_LENGTH - 1) focusBox(i + 1);
    commit(next);
  };

  const onKeyDown = (i, e) => {
    if (e.key === 'Backspace' && digits[i] === '' && i > 0) focusBox(i - 1);
  };

  const onPaste = (e) => {
    e.preventDefault();
    const pasted = (e.clipboardData?.getData('text') ?? '').replace(/\D/g, '').slice(0, CODE_LENGTH);
    if (!pasted) return;
    const next = digits.slice();
    for (let i = 0; i < pasted.length; i++) next[i] = pasted[i];
    const firstEmpty = next.findIndex((d) => d === '');
    focusBox(firstEmpty === -1 ? CODE_LENGTH - 1 : firstEmpty);
    commit(next);
  };

  return (
    <div role="group" aria-label={label} className="flex justify-center gap-2">
      {digits.map((d, i) => (
        <input
          // Box order never changes.
          key={i}
          ref={(el) => {
            inputs.current[i] = el;
          }}
          type="text"
          inputMode="numeric"
          autoComplete="one-time-code"
          aria-label={`Digit ${i + 1} of ${CODE_LENGTH}`}
          value={d}
          disabled={disabled}
          onChange={(e) => onInput(i, e.target.value)}
          onKeyDown={(e) => onKeyDown(i, e)}
          onPaste={onPaste}
          className={clsx(
            'h-14 w-12 rounded-button border border-border bg-background text-center text-2xl font-semibold',
            'focus:outline-none focus-visible:border-primary focus-visible:ring-2 focus-visible:ring-primary',
            'disabled:cursor-not-allowed disabled:opacity-50',
          )}
        />
      ))}
    </div>
  );
}
