import { useSyncExternalStore } from 'react';

// Whether the root element carries the class "dark" (the theme store sets
// it); components that colour code read it so a theme switch recolours them.
function subscribe(onChange) {
  const observer = new MutationObserver(onChange);
  observer.observe(document.documentElement, { attributes: true, attributeFilter: ['class'] });
  return () => observer.disconnect();
}

const isDark = () => document.documentElement.classList.contains('dark');

export function useDarkRoot() {
  return useSyncExternalStore(subscribe, isDark, () => false);
}
