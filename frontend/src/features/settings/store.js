// The application settings as the page holds them. Filled from storage only
// by the settings screen; until then the defaults hold (the updater reads
// its check frequency from here).
import { create } from 'zustand';

export const DEFAULT_SETTINGS = Object.freeze({
  storageDirectory: '',
  updateCheckFrequency: 'daily',
  launchAtStartup: false,
  defaultView: 'chat',
  notifications: Object.freeze({ updateAlerts: true, downloadComplete: true }),
});

export const copyDefaults = () => ({ ...DEFAULT_SETTINGS, notifications: { ...DEFAULT_SETTINGS.notifications } });

export const useSettingsStore = create((set) => ({
  settings: copyDefaults(),
  isLoading: false,
  error: null,
  setSetting: (key, value) => set((s) => ({ settings: { ...s.settings, [key]: value } })),
  setSettings: (settings) => set({ settings }),
  resetToDefaults: () => set({ settings: copyDefaults() }),
  setLoading: (isLoading) => set({ isLoading }),
  setError: (error) => set({ error, isLoading: false }),
}));

export const settingsStore = useSettingsStore;
