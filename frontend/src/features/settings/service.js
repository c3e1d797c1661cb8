// Reading and writing the settings record, and the screen's three
// operations over the store. The record always travels whole, its members
// in the order of DEFAULT_SETTINGS.
import { hasBridge } from '../../lib/bridge.js';
import { errorText } from '../../lib/errors.js';
import { readSettings, writeSettings } from './api.js';
import { DEFAULT_SETTINGS, copyDefaults, useSettingsStore } from './store.js';

const store = () => useSettingsStore.getState();

// The record in the fixed member order.
function ordered(record) {
  const out = {};
  for (const key of Object.keys(DEFAULT_SETTINGS)) out[key] = record[key];
  out.notifications = { updateAlerts: record.notifications?.updateAlerts, downloadComplete: record.notifications?.downloadComplete };
  return out;
}

// In a plain browser (no desktop window) the record lives in browser storage.
export const BROWSER_KEY = 'zolvar-settings';

function readFromBrowser() {
  try {
    const parsed = JSON.parse(window.localStorage.getItem(BROWSER_KEY));
    return parsed && typeof parsed === 'object' ? parsed : null;
  } catch {
    return null;
  }
}

export const settingsService = {
  // Any rejection answers null: the screen keeps what it shows.
  readSettings: async () => (hasBridge() ? readSettings().then((r) => r ?? null, () => null) : readFromBrowser()),
  writeSettings: async (record) => {
    if (hasBridge()) return writeSettings(ordered(record));
    window.localStorage.setItem(BROWSER_KEY, JSON.stringify(ordered(record)));
    return null;
  },
};

export async function loadSettings() {
  store().setLoading(true);
  try {
    const stored = await settingsService.readSettings();
    if (stored) store().setSettings({ ...copyDefaults(), ...stored, notifications: { ...DEFAULT_SETTINGS.notifications, ...stored.notifications } });
    store().setLoading(false);
  } catch (err) {
    store().setError(errorText(err, 'Failed to load settings.'));
  }
}

export async function updateSetting(key, value) {
  store().setSetting(key, value);
  try {
    await settingsService.writeSettings(store().settings);
  } catch (err) {
    store().setError(errorText(err, 'Failed to save setting.'));
  }
}

export async function resetSettings() {
  store().resetToDefaults();
  try {
    await settingsService.writeSettings(copyDefaults());
  } catch (err) {
    store().setError(errorText(err, 'Failed to reset settings.'));
  }
}
