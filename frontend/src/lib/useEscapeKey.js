import { useEffect, useRef } from 'react';

// The layers that Escape closes (dialogs, drawers, menus) that are open now,
// in the order they opened. One Escape goes to the top layer alone, the one
// opened last: a dialog opened from a drawer closes and leaves the drawer
// open, so the control that opened the dialog is still there for the focus
// to return to.
const layers = [];

function onKey(e) {
  if (e.key !== 'Escape' || layers.length === 0) return;
  layers[layers.length - 1].current();
}

// While `active`, the page is one layer more, and Escape while it is the top
// layer calls `onEscape` (the latest one given).
export function useEscapeKey(active, onEscape) {
  const latest = useRef(onEscape);
  latest.current = onEscape;
  useEffect(() => {
    if (!active) return undefined;
    const layer = latest;
    layers.push(layer);
    if (layers.length === 1) document.addEventListener('keydown', onKey);
    return () => {
      const at = layers.lastIndexOf(layer);
      if (at >= 0) layers.splice(at, 1);
      if (layers.length === 0) document.removeEventListener('keydown', onKey);
    };
  }, [active]);
}
