import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, installFakeBridge } from '../../test/fakeBridge.js';
import { useSettingsStore } from '../settings/store.js';
import UpdateBanner from './components/UpdateBanner.jsx';
import UpdatesPage from './components/UpdatesPage.jsx';
import { createUpdater } from './updater.js';

const upToDate = { available: false, currentVersion: '0.1.0', latestVersion: '0.1.0', releaseNotes: null, downloadSize: null };
const newer = { available: true, currentVersion: '0.1.0', latestVersion: '0.2.0', releaseNotes: 'Faster chat', downloadSize: 45_000_000 };
const flush = () => new Promise((r) => setTimeout(r, 0));

// A service whose every call is scripted; timers are counted by hand.
function fakes(check = () => upToDate) {
  const calls = [];
  const service = {
    checkForUpdate: vi.fn(async () => { calls.push('check'); return check(); }),
    downloadUpdate: vi.fn(async () => { calls.push('download'); }),
    installUpdate: vi.fn(async () => { calls.push('install'); }),
    restartApp: vi.fn(async () => { calls.push('restart'); }),
  };
  const intervals = new Map();
  let next = 1;
  const timers = {
    setInterval: (fn, ms) => { const id = next++; intervals.set(id, { fn, ms }); return id; },
    clearInterval: (id) => intervals.delete(id),
  };
  const fire = () => { for (const { fn } of intervals.values()) fn(); };
  return { service, timers, intervals, fire, calls };
}

describe('update state machine', () => {
  it.each([
    ['up to date', () => upToDate, 'idle'],
    ['a newer version', () => newer, 'available'],
    ['available but not newer', () => ({ ...newer, latestVersion: '0.1.0' }), 'idle'],
    ['available and older', () => ({ ...newer, latestVersion: '0.0.9' }), 'idle'],
  ])('a check finding %s ends %s', async (_l, answer, end) => {
    const f = fakes(answer);
    const states = [];
    const u = createUpdater({ service: f.service, timers: f.timers, onChange: (s) => states.push(s.state) });
    await u.checkForUpdate();
    expect(states).toEqual(['checking', end]);
    expect(u.get().updateInfo).toEqual(answer());
  });

  it.each([
    ['an ErrorPayload', { code: 'NETWORK_ERROR', message: 'offline' }, 'Update check failed.'],
    ['a script Error', new Error('no network stack'), 'no network stack'],
  ])('a failed check with %s shows %s and keeps the earlier info', async (_l, failure, text) => {
    let fail = false;
    const f = fakes(() => { if (fail) throw failure; return newer; });
    const u = createUpdater({ service: f.service, timers: f.timers });
    await u.checkForUpdate();
    fail = true;
    await u.checkForUpdate();
    expect(u.get()).toMatchObject({ state: 'error', error: text, updateInfo: newer });
    u.dismiss();
    expect(u.get()).toMatchObject({ state: 'idle', updateInfo: null, error: text });
    fail = false;
    await u.checkForUpdate();
    expect(u.get().error).toBeNull();
  });

  it('download and install go through downloading at 0 % to ready at 100 %; restart restarts', async () => {
    const f = fakes(() => newer);
    const seen = [];
    const u = createUpdater({ service: f.service, timers: f.timers, onChange: (s) => seen.push([s.state, s.downloadProgress]) });
    await u.checkForUpdate();
    await u.downloadAndInstall();
    expect(seen.slice(2)).toEqual([['downloading', 0], ['ready', 100]]);
    await u.restart();
    expect(f.calls).toEqual(['check', 'download', 'install', 'restart']);
  });

  it('a failed install ends in error with "Download failed."', async () => {
    const f = fakes(() => newer);
    f.service.installUpdate.mockRejectedValueOnce({ code: 'GENERIC', message: 'x' });
    const u = createUpdater({ service: f.service, timers: f.timers });
    await u.downloadAndInstall();
    expect(u.get()).toMatchObject({ state: 'error', error: 'Download failed.' });
  });

  it.each([
    ['startup', 1, null],
    ['hourly', 1, 3_600_000],
    ['daily', 1, 86_400_000],
    ['weekly', 1, 604_800_000],
    ['never', 0, null],
    ['fortnightly', 1, null],
    ['constructor', 1, null],
    ['toString', 1, null],
    ['__proto__', 1, null],
    ['hasOwnProperty', 1, null],
  ])('frequency %s: %i check at once, interval %s', async (frequency, atOnce, every) => {
    const f = fakes();
    const u = createUpdater({ service: f.service, timers: f.timers });
    u.schedule(frequency);
    await flush();
    expect(f.calls.length).toBe(atOnce);
    expect([...f.intervals.values()].map((t) => t.ms)).toEqual(every ? [every] : []);
    f.fire();
    await flush();
    expect(f.calls.length).toBe(atOnce + (every ? 1 : 0));
  });

  it('a new frequency stops the running timer and starts again; stop ends it', async () => {
    const f = fakes();
    const u = createUpdater({ service: f.service, timers: f.timers });
    u.schedule('daily');
    u.schedule('hourly');
    expect([...f.intervals.values()].map((t) => t.ms)).toEqual([3_600_000]);
    u.schedule('never');
    expect(f.intervals.size).toBe(0);
    await flush();
    expect(f.calls).toEqual(['check', 'check']);
    u.schedule('weekly');
    u.stop();
    expect(f.intervals.size).toBe(0);
  });
});

const initialSettings = useSettingsStore.getState();
beforeEach(() => useSettingsStore.setState(initialSettings, true));
afterEach(() => vi.useRealTimers());

describe('UpdatesPage and UpdateBanner', () => {
  it('with the backend\'s fixed answer: current version, then "You\'re up to date"; the banner stays hidden', async () => {
    installFakeBridge({ check_for_update: () => upToDate });
    const { container } = render(<><UpdateBanner /><UpdatesPage /></>);
    expect(screen.getByText('v0.1.0')).toBeTruthy();
    expect(await screen.findByText('You\'re up to date')).toBeTruthy();
    expect(container.textContent).not.toContain('Update available');
  });

  it('a newer version: the card with its size, download to ready, restart', async () => {
    const download = deferred();
    const fake = installFakeBridge({ check_for_update: () => newer, download_update: () => download.promise, install_update: () => null, restart_app: () => new Promise(() => {}) });
    render(<UpdatesPage />);
    expect(await screen.findByText('New version available')).toBeTruthy();
    expect(screen.getByText('Download size: 45.0 MB')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Download & Install' }));
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('0');
    expect(screen.getByRole('button', { name: 'Check for Updates' }).disabled).toBe(true);
    await act(async () => download.resolve(null));
    expect(screen.getByText('Update installed successfully')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Restart Now' }));
    expect(fake.calls.map((c) => c.name)).toEqual(['check_for_update', 'download_update', 'install_update', 'restart_app']);
  });

  it('the banner goes through available, downloading, ready and error, and Later/Dismiss hide it', async () => {
    const answers = [() => newer, () => { throw { code: 'NETWORK_ERROR', message: 'x' }; }];
    installFakeBridge({ check_for_update: () => answers.shift()(), download_update: () => null, install_update: () => null });
    const { container } = render(<UpdateBanner />);
    expect(await screen.findByText('Update available: v0.2.0')).toBeTruthy();
    expect(screen.getByText('Faster chat')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Download & Install' })));
    expect(screen.getByText('Update installed. Restart to apply changes.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Later' }));
    expect(container.textContent).toBe('');
    // A frequency change checks again at once; this check fails.
    await act(async () => useSettingsStore.getState().setSetting('updateCheckFrequency', 'hourly'));
    expect(screen.getByText('Update check failed.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(container.textContent).toBe('');
  });

  it('with "never" nothing checks by itself; the button still checks', async () => {
    useSettingsStore.getState().setSetting('updateCheckFrequency', 'never');
    const fake = installFakeBridge({ check_for_update: () => upToDate });
    render(<><UpdateBanner /><UpdatesPage /></>);
    await act(async () => {});
    expect(fake.calls).toEqual([]);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Check for Updates' })));
    expect(fake.argsOf('check_for_update')).toEqual([{}]);
    expect(screen.getByText('You\'re up to date')).toBeTruthy();
  });
});

describe('without the desktop window', () => {
  it('the twin offers 0.2.0 and steps the download progress by ten', async () => {
    vi.useFakeTimers();
    const { updateService } = await import('./api.js');
    const seen = [];
    const u = createUpdater({ service: updateService, onChange: (s) => seen.push(s.downloadProgress) });
    const check = u.checkForUpdate();
    await vi.advanceTimersByTimeAsync(500);
    await check;
    expect(u.get()).toMatchObject({ state: 'available', updateInfo: { latestVersion: '0.2.0', downloadSize: 45_000_000 } });
    const run = u.downloadAndInstall();
    await vi.advanceTimersByTimeAsync(100 + 9 * 200 + 300);
    await run;
    expect(seen.slice(-11)).toEqual([0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100]);
    expect(u.get().state).toBe('ready');
  });
});
