// The update state machine: idle → checking → available | idle | error;
// available → downloading → ready | error; dismiss → idle. One machine per
// component that uses it; they share nothing. The service and the timers
// are passed in, so tests drive the automatic checks with fake timers.
import { errorText } from '../../lib/errors.js';
import { compareVersions } from '../models/format.js';

export const CHECK_INTERVAL_MS = Object.freeze({ hourly: 3_600_000, daily: 86_400_000, weekly: 604_800_000 });

// The interval of a frequency, looked up among the three above only: a
// stored value such as "constructor" or "__proto__" has none.
export const intervalOf = (frequency) =>
  (typeof frequency === 'string' && Object.hasOwn(CHECK_INTERVAL_MS, frequency) ? CHECK_INTERVAL_MS[frequency] : null);

export const INITIAL = Object.freeze({ state: 'idle', updateInfo: null, downloadProgress: 0, error: null });

export function createUpdater({ service, timers = globalThis, onChange = () => {} }) {
  let current = { ...INITIAL };
  let timer = null;
  const set = (patch) => {
    current = { ...current, ...patch };
    onChange(current);
  };

  async function checkForUpdate() {
    set({ state: 'checking', error: null });
    try {
      const info = await service.checkForUpdate();
      const newer = !!info && info.available === true && compareVersions(info.latestVersion, info.currentVersion);
      set({ updateInfo: info, state: newer ? 'available' : 'idle' });
    } catch (err) {
      set({ error: errorText(err, 'Update check failed.'), state: 'error' });
    }
  }

  async function downloadAndInstall() {
    set({ state: 'downloading', downloadProgress: 0 });
    try {
      await service.downloadUpdate();
      // Only the plain-browser twin reports progress: 10 % steps, 200 ms apart.
      if (service.stepsProgress) {
        for (let p = 10; p <= 90; p += 10) {
          await new Promise((resolve) => timers.setTimeout(resolve, 200));
          set({ downloadProgress: p });
        }
      }
      await service.installUpdate();
      set({ downloadProgress: 100, state: 'ready' });
    } catch (err) {
      set({ error: errorText(err, 'Download failed.'), state: 'error' });
    }
  }

  const restart = () => service.restartApp().catch(() => {});
  const dismiss = () => set({ state: 'idle', updateInfo: null });

  function stopSchedule() {
    if (timer !== null) timers.clearInterval(timer);
    timer = null;
  }

  // Runs the automatic checks for `frequency`, replacing any earlier schedule.
  function schedule(frequency) {
    stopSchedule();
    if (frequency === 'never') return;
    checkForUpdate();
    const every = intervalOf(frequency);
    if (every) timer = timers.setInterval(checkForUpdate, every);
  }

  return {
    get: () => current,
    checkForUpdate, downloadAndInstall, restart, dismiss, schedule, stop: stopSchedule,
  };
}
