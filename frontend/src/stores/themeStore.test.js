import { afterEach, describe, expect, it, vi } from 'vitest';

// The store reads storage and the system preference when its module loads,
// so each case loads a fresh copy.
function systemPrefers(dark) {
  const listeners = new Set();
  const query = {
    matches: dark,
    addEventListener: (_t, fn) => listeners.add(fn),
    removeEventListener: (_t, fn) => listeners.delete(fn),
  };
  window.matchMedia = vi.fn(() => query);
  return (next) => {
    query.matches = next;
    for (const fn of listeners) fn({ matches: next });
  };
}

async function load() {
  vi.resetModules();
  return (await import('./themeStore.js')).useThemeStore;
}

const htmlIsDark = () => document.documentElement.classList.contains('dark');

afterEach(() => {
  delete window.matchMedia;
  document.documentElement.classList.remove('dark');
});

describe('themeStore', () => {
  it.each([
    ['light', true, 'light', 'light'],
    ['dark', false, 'dark', 'dark'],
    ['system', true, 'system', 'dark'],
    ['system', false, 'system', 'light'],
    ['purple', true, 'system', 'dark'],
    [null, false, 'system', 'light'],
  ])('stored %j with a dark system %s reads as %s and applies %s at once', async (stored, dark, mode, theme) => {
    if (stored !== null) localStorage.setItem('zolvar-theme', stored);
    systemPrefers(dark);
    const store = await load();
    expect(store.getState()).toMatchObject({ mode, theme, isDark: theme === 'dark' });
    expect(htmlIsDark()).toBe(theme === 'dark');
  });

  it('stores the mode, not the resolved theme, and applies it', async () => {
    systemPrefers(true);
    const store = await load();
    store.getState().setMode('light');
    expect([localStorage.getItem('zolvar-theme'), htmlIsDark(), store.getState().theme]).toEqual(['light', false, 'light']);
    store.getState().setMode('system');
    expect([localStorage.getItem('zolvar-theme'), htmlIsDark(), store.getState().isDark]).toEqual(['system', true, true]);
  });

  it('follows the system only while the mode is "system"', async () => {
    const flip = systemPrefers(false);
    const store = await load();
    flip(true);
    expect([store.getState().theme, htmlIsDark()]).toEqual(['dark', true]);
    store.getState().setMode('light');
    flip(false);
    flip(true);
    expect([store.getState().theme, htmlIsDark()]).toEqual(['light', false]);
  });

  it('works without a media query (system reads as light)', async () => {
    const store = await load();
    expect(store.getState()).toMatchObject({ mode: 'system', theme: 'light' });
  });
});
