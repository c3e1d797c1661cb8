// The colour theme. The user's mode ("light", "dark" or "system") is kept in
// browser storage under "zolvar-theme"; the resolved theme is applied as the
// class "dark" on <html> as soon as this module loads, before the first
// screen is drawn, and again whenever the system preference changes while
// the mode is "system".
import { create } from 'zustand';

export const THEME_KEY = 'zolvar-theme';
const MODES = ['light', 'dark', 'system'];

function darkQuery() {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function'
    ? window.matchMedia('(prefers-color-scheme: dark)')
    : null;
}

function readMode() {
  try {
    const stored = window.localStorage.getItem(THEME_KEY);
    return MODES.includes(stored) ? stored : 'system';
  } catch {
    return 'system';
  }
}

function resolve(mode) {
  if (mode === 'system') return darkQuery()?.matches ? 'dark' : 'light';
  return mode;
}

// Whether <html> carries the class "dark" right now; drawing code that
// paints outside React's styles reads it.
export function isDarkDocument() {
  return typeof document !== 'undefined' && document.documentElement.classList.contains('dark');
}

function apply(theme) {
  document.documentElement.classList.toggle('dark', theme === 'dark');
}

function themeState(mode) {
  const theme = resolve(mode);
  apply(theme);
  return { mode, theme, isDark: theme === 'dark' };
}

export const useThemeStore = create((set) => ({
  ...themeState(readMode()),
  setMode: (mode) => {
    const next = themeState(MODES.includes(mode) ? mode : 'system');
    try {
      window.localStorage.setItem(THEME_KEY, next.mode);
    } catch {
      // Storage refused (private mode, quota): the choice lasts for this page.
    }
    set(next);
  },
}));

export const themeStore = useThemeStore;

darkQuery()?.addEventListener?.('change', () => {
  if (useThemeStore.getState().mode === 'system') useThemeStore.setState(themeState('system'));
});
