import { useCallback, useEffect, useRef, useState } from 'react';
import { useEscapeKey } from './useEscapeKey.js';

// A drawer that a button opens while the window is too narrow for the panel
// it stands in for (`inUse`). Open, it is a layer that Escape closes (see
// useEscapeKey). However it closes, through `close`, the focus goes back to
// the button that opened it (`buttonRef`): what had the focus inside the
// drawer is gone. A drawer that widening the window hides is closed, so
// that it neither takes an Escape meant for another layer nor opens again
// when the window narrows.
//
// Answers `open` (shown now), `setOpen` (React's setter, for opening and
// toggling, and for closing without moving the focus), `close` and
// `buttonRef`.
export function useDrawer(inUse) {
  const [open, setOpen] = useState(false);
  const buttonRef = useRef(null);
  useEffect(() => {
    if (!inUse) setOpen(false);
  }, [inUse]);
  const close = useCallback(() => {
    setOpen(false);
    buttonRef.current?.focus();
  }, []);
  useEscapeKey(open && inUse, close);
  return { open: open && inUse, setOpen, close, buttonRef };
}
