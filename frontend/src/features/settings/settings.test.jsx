import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge } from '../../test/fakeBridge.js';
import SettingsPage from './components/SettingsPage.jsx';
import { loadSettings, resetSettings, updateSetting } from './service.js';
import { DEFAULT_SETTINGS, useSettingsStore } from './store.js';

const initial = useSettingsStore.getState();
beforeEach(() => useSettingsStore.setState(initial, true));
const state = () => useSettingsStore.getState();
const defaults = {
  storageDirectory: '', updateCheckFrequency: 'daily', launchAtStartup: false, defaultView: 'chat',
  notifications: { updateAlerts: true, downloadComplete: true },
};

describe('settings store and operations', () => {
  it('starts from the defaults', () => {
    expect(state().settings).toEqual(defaults);
    expect(state().settings).not.toBe(DEFAULT_SETTINGS);
  });

  it.each([
    ['a stored record replaces the store', () => ({ ...defaults, updateCheckFrequency: 'never' }), 'never', null],
    ['nothing stored keeps the defaults', () => null, 'daily', null],
    ['a rejected read keeps the defaults and shows nothing', () => { throw { code: 'DATABASE', message: 'x' }; }, 'daily', null],
  ])('load: %s', async (_l, read, frequency, error) => {
    installFakeBridge({ read_settings: read });
    await loadSettings();
    expect(state()).toMatchObject({ isLoading: false, error });
    expect(state().settings.updateCheckFrequency).toBe(frequency);
  });

  it('a change writes the whole record in its member order; a failed write keeps the change with its text', async () => {
    const answers = [() => null, () => { throw { code: 'DATABASE', message: 'disk full' }; }, () => null];
    const fake = installFakeBridge({ write_settings: () => answers.shift()() });
    await updateSetting('notifications', { ...state().settings.notifications, updateAlerts: false });
    expect(fake.argsOf('write_settings')).toEqual([{ settings: { ...defaults, notifications: { updateAlerts: false, downloadComplete: true } } }]);
    expect(Object.keys(fake.argsOf('write_settings')[0].settings)).toEqual(Object.keys(defaults));
    await updateSetting('launchAtStartup', true);
    expect(state().settings.launchAtStartup).toBe(true);
    expect(state().error).toBe('Failed to save setting.');
    await updateSetting('defaultView', 'models');
    expect(state().error).toBe('Failed to save setting.');
  });

  it('reset writes exactly the defaults; a failed reset has its own text', async () => {
    const fake = installFakeBridge({ write_settings: () => null });
    useSettingsStore.setState({ settings: { ...defaults, updateCheckFrequency: 'hourly' } });
    await resetSettings();
    expect(fake.argsOf('write_settings')).toEqual([{ settings: defaults }]);
    installFakeBridge({ write_settings: () => { throw 'Command write_settings not found'; } });
    await resetSettings();
    expect(state().error).toBe('Failed to reset settings.');
  });
});

describe('SettingsPage', () => {
  it('shows the stored record and writes each change at once', async () => {
    const fake = installFakeBridge({ read_settings: () => ({ ...defaults, defaultView: 'models' }), write_settings: () => null });
    render(<SettingsPage />);
    const frequency = screen.getByLabelText('Check Frequency');
    await waitFor(() => expect(screen.getByLabelText('Default View').value).toBe('models'));
    expect([...frequency.options].map((o) => [o.value, o.textContent])).toEqual([
      ['startup', 'On Startup'], ['hourly', 'Hourly'], ['daily', 'Daily'], ['weekly', 'Weekly'], ['never', 'Never']]);
    fireEvent.change(frequency, { target: { value: 'weekly' } });
    const alerts = screen.getByRole('switch', { name: 'Update Alerts' });
    expect(alerts.getAttribute('aria-checked')).toBe('true');
    await act(async () => fireEvent.click(alerts));
    expect(alerts.getAttribute('aria-checked')).toBe('false');
    expect(fake.argsOf('write_settings').map((a) => [a.settings.updateCheckFrequency, a.settings.notifications])).toEqual([
      ['weekly', { updateAlerts: true, downloadComplete: true }],
      ['weekly', { updateAlerts: false, downloadComplete: true }]]);
  });

  it('reset asks first; Cancel changes nothing, Reset writes the defaults', async () => {
    const fake = installFakeBridge({ read_settings: () => ({ ...defaults, launchAtStartup: true }), write_settings: () => null });
    render(<SettingsPage />);
    await waitFor(() => expect(screen.getByRole('switch', { name: 'Launch at Startup' }).getAttribute('aria-checked')).toBe('true'));
    fireEvent.click(screen.getByRole('button', { name: 'Reset to Defaults' }));
    expect(screen.getByRole('dialog', { name: 'Reset Settings' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(fake.argsOf('write_settings')).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: 'Reset to Defaults' }));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Reset' })));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(fake.argsOf('write_settings')).toEqual([{ settings: defaults }]);
    expect(screen.getByRole('switch', { name: 'Launch at Startup' }).getAttribute('aria-checked')).toBe('false');
  });
});

describe('without the desktop window', () => {
  it('keeps the record in browser storage under zolvar-settings; a broken text reads as nothing', async () => {
    await updateSetting('defaultView', 'extensions');
    expect(JSON.parse(window.localStorage.getItem('zolvar-settings'))).toEqual({ ...defaults, defaultView: 'extensions' });
    useSettingsStore.setState(initial, true);
    await loadSettings();
    expect(state().settings.defaultView).toBe('extensions');
    window.localStorage.setItem('zolvar-settings', '{broken');
    useSettingsStore.setState(initial, true);
    await loadSettings();
    expect(state().settings).toEqual(defaults);
  });
});
