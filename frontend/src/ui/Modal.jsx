import { useEffect, useRef } from 'react';
import { X } from 'lucide-react';
import { useEscapeKey } from '../lib/useEscapeKey.js';
import IconButton from './IconButton.jsx';

const FOCUSABLE = 'a[href], button, input, select, textarea, [tabindex]:not([tabindex="-1"])';

// A dialog over the whole window. While open: the backdrop and Escape close
// it (Escape only while it is the top layer, see useEscapeKey), the page
// body does not scroll, the focus moves into the panel (and back to where it
// was on close, when that element is still in the page) and Tab cycles
// within the panel.
export default function Modal({ isOpen, onClose, title, children }) {
  const panel = useRef(null);
  const latestClose = useRef(onClose);
  latestClose.current = onClose;
  useEscapeKey(isOpen, () => latestClose.current?.());

  useEffect(() => {
    if (!isOpen) return undefined;
    const before = document.body.style.overflow;
    const focused = document.activeElement;
    document.body.style.overflow = 'hidden';
    panel.current?.focus();
    const onKey = (e) => {
      if (e.key !== 'Tab' || !panel.current) return;
      const inside = Array.from(panel.current.querySelectorAll(FOCUSABLE)).filter((el) => !el.disabled);
      if (inside.length === 0) return;
      const first = inside[0];
      const last = inside[inside.length - 1];
      const at = document.activeElement;
      if (e.shiftKey && (at === first || at === panel.current)) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && (at === last || !panel.current.contains(at))) {
        e.preventDefault();
        first.focus();
      }
    };
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('keydown', onKey);
      document.body.style.overflow = before;
      if (focused?.isConnected && typeof focused.focus === 'function') focused.focus();
    };
  }, [isOpen]);

  if (!isOpen) return null;
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center p-4">
      <div data-testid="modal-backdrop" className="absolute inset-0 bg-black/50" onClick={() => onClose?.()} />
      <div
        ref={panel}
        tabIndex={-1}
        role="dialog"
        aria-modal="true"
        aria-labelledby={title ? 'modal-title' : undefined}
        className="relative w-full max-w-lg rounded-card border border-border bg-background shadow-xl outline-none"
      >
        <div className="flex items-center justify-between border-b border-border px-5 py-3">
          {title ? (
            <h2 id="modal-title" className="text-lg font-semibold">
              {title}
            </h2>
          ) : (
            <span />
          )}
          <IconButton
            label="Close modal"
            icon={X}
            size={18}
            onClick={() => onClose?.()}
            className="p-1 text-text-secondary hover:text-text-primary"
          />
        </div>
        <div className="px-5 py-4">{children}</div>
      </div>
    </div>
  );
}
