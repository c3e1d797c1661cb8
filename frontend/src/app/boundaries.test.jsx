import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppGuard, APP_FAILED } from '../App.jsx';
import { installFakeAccount } from '../test/fakeAccount.js';
import { renderApp, sampleSession } from '../test/render.jsx';
import { SCREEN_FAILED } from './layout/AppLayout.jsx';

// The Updates screen stands in for any screen that throws while drawing.
const fault = vi.hoisted(() => ({ on: false }));
vi.mock('../features/updates/components/UpdatesPage.jsx', () => ({
  default: function UpdatesPage() {
    if (fault.on) throw new Error('a screen fault');
    return <p>Updates drawn</p>;
  },
}));

beforeEach(() => {
  fault.on = false;
  // React reports every caught fault on the console; the tests expect them.
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('a screen that throws', () => {
  it('shows its message inside the layout, which stays usable; Reload screen draws it again', async () => {
    installFakeAccount({ stored: sampleSession() });
    fault.on = true;
    renderApp('/updates');
    expect((await screen.findByRole('alert')).textContent).toContain(SCREEN_FAILED);
    expect(screen.getByRole('heading', { level: 1, name: 'Updates' })).toBeTruthy();

    fault.on = false;
    fireEvent.click(screen.getByRole('button', { name: 'Reload screen' }));
    expect(await screen.findByText('Updates drawn')).toBeTruthy();
    expect(screen.queryByText(SCREEN_FAILED)).toBeNull();
  });

  it('going to another screen leaves the failed one behind', async () => {
    installFakeAccount({ stored: sampleSession() });
    fault.on = true;
    renderApp('/updates');
    await screen.findByText(SCREEN_FAILED);
    fireEvent.click(screen.getByRole('link', { name: 'Settings' }));
    expect(await screen.findByRole('heading', { level: 1, name: 'Settings' })).toBeTruthy();
    expect(screen.queryByText(SCREEN_FAILED)).toBeNull();
    expect(screen.getByText('Configure application preferences and behavior.')).toBeTruthy();
  });
});

describe('the application guard', () => {
  function Broken() {
    throw new Error('a layout fault');
  }

  it('replaces a fault outside the screens with its message and a reload', () => {
    const reload = vi.fn();
    render(<AppGuard onRetry={reload}><Broken /></AppGuard>);
    expect(screen.getByRole('alert').textContent).toContain(APP_FAILED);
    fireEvent.click(screen.getByRole('button', { name: 'Reload' }));
    expect(reload).toHaveBeenCalledTimes(1);
  });
});
