import { StrictMode } from 'react';
import { describe, expect, it } from 'vitest';
import { act, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { AppRoutes } from '../App.jsx';
import userEvent from '@testing-library/user-event';
import { currentLocation, renderApp, sampleSession } from '../test/render.jsx';
import { deferred } from '../test/fakeBridge.js';
import { installFakeAccount } from '../test/fakeAccount.js';
import { useSessionStore } from '../stores/sessionStore.js';
import { initialOf, nameOf } from './layout/Header.jsx';
import { useThemeStore } from '../stores/themeStore.js';
import { askForSessionEarly, earlyAnswerSettled, settledSession } from './sessionRequest.js';

const signInHeading = () => screen.findByRole('heading', { name: 'Sign In' });

// The routes under strict mode, which runs first renders and effects twice.
const renderStrict = (path) =>
  render(
    <StrictMode>
      <MemoryRouter initialEntries={[path]}>
        <AppRoutes />
      </MemoryRouter>
    </StrictMode>,
  );

describe('the session guard', () => {
  it('shows the spinner while asking, then the sign-in screen when nothing is stored', async () => {
    const answer = deferred();
    const fake = installFakeAccount({ overrides: { get_session: () => answer.promise } });
    renderApp('/');
    expect(screen.getByRole('status', { name: 'Loading...' })).toBeTruthy();
    await act(async () => answer.resolve(null));
    await signInHeading();
    expect(currentLocation().pathname).toBe('/sign-in');
    expect(currentLocation().state.from.pathname).toBe('/');
    expect(fake.argsOf('get_session')).toEqual([{}]);
  });

  it('opens the chat screen with a stored session, without asking for credentials', async () => {
    installFakeAccount({ stored: sampleSession() });
    renderApp('/');
    expect(await screen.findByRole('heading', { level: 1, name: 'Chat' })).toBeTruthy();
    expect(useSessionStore.getState().session.email).toBe('ada@example.com');
  });

  it.each([
    ['a rejection', () => { throw { code: 'DATABASE_ERROR', message: 'Database error: x' }; }],
    ['a dispatcher refusal', () => { throw 'Command get_session not found'; }],
  ])('treats %s of get_session as signed out, without a message', async (_label, getSession) => {
    installFakeAccount({ overrides: { get_session: getSession } });
    renderApp('/models');
    await signInHeading();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('asks once per mounting, not on each move between guarded screens', async () => {
    const fake = installFakeAccount({ stored: sampleSession() });
    renderApp('/');
    const user = userEvent.setup();
    await user.click(await screen.findByRole('link', { name: 'Models' }));
    await user.click(screen.getByRole('link', { name: 'Updates' }));
    expect(await screen.findByRole('heading', { level: 1, name: 'Updates' })).toBeTruthy();
    expect(fake.argsOf('get_session')).toHaveLength(1);
  });

  it('returns to the turned-away path after signing in, without its query', async () => {
    installFakeAccount();
    renderApp('/system-check?x=1');
    const user = userEvent.setup();
    await signInHeading();
    await user.type(screen.getByLabelText('Email'), 'ada@example.com');
    await user.type(screen.getByLabelText('Password'), 'secret-pw');
    await user.click(screen.getByRole('button', { name: 'Sign In' }));
    expect(await screen.findByRole('heading', { level: 1, name: 'System Check' })).toBeTruthy();
    expect(currentLocation().search).toBe('');
  });

  it('asks once under strict mode too, whose effects run twice', async () => {
    const fake = installFakeAccount({ stored: sampleSession() });
    renderStrict('/');
    expect(await screen.findByRole('heading', { level: 1, name: 'Chat' })).toBeTruthy();
    expect(fake.argsOf('get_session')).toHaveLength(1);
  });

  it('asks nothing in a plain browser and shows the sign-in screen', async () => {
    renderApp('/');
    expect(screen.queryByRole('status', { name: 'Loading...' })).toBeNull();
    await signInHeading();
  });

  it.each(['/index.html', '/no/such/screen'])('sends %s to the entry screen', async (path) => {
    installFakeAccount({ stored: sampleSession() });
    renderApp(path);
    expect(await screen.findByRole('heading', { level: 1, name: 'Chat' })).toBeTruthy();
    expect(currentLocation().pathname).toBe('/');
  });
});

describe('the session asked for at the page\'s start', () => {
  it('is asked before the first render and decides the guard, with one call in all', async () => {
    const answer = deferred();
    const fake = installFakeAccount({ overrides: { get_session: () => answer.promise } });
    askForSessionEarly();
    expect(fake.argsOf('get_session')).toEqual([{}]);
    renderApp('/');
    expect(screen.getByRole('status', { name: 'Loading...' })).toBeTruthy();
    await act(async () => answer.resolve(null));
    await signInHeading();
    expect(currentLocation().state.from.pathname).toBe('/');
    expect(fake.argsOf('get_session')).toHaveLength(1);
  });

  it('opens the chat screen from a stored session under strict mode, still with one call', async () => {
    const fake = installFakeAccount({ stored: sampleSession() });
    askForSessionEarly();
    renderStrict('/');
    expect(await screen.findByRole('heading', { level: 1, name: 'Chat' })).toBeTruthy();
    expect(useSessionStore.getState().session.email).toBe('ada@example.com');
    expect(fake.argsOf('get_session')).toHaveLength(1);
  });

  it('treats its rejection as signed out, without a message', async () => {
    installFakeAccount({ overrides: { get_session: () => { throw { code: 'DATABASE_ERROR', message: 'x' }; } } });
    askForSessionEarly();
    renderApp('/models');
    await signInHeading();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('is asked only once however often the start asks', () => {
    const fake = installFakeAccount();
    askForSessionEarly();
    askForSessionEarly();
    expect(fake.argsOf('get_session')).toHaveLength(1);
  });

  it('is not used once the session has changed since: the guard asks anew', async () => {
    const fake = installFakeAccount({ stored: sampleSession() });
    askForSessionEarly();
    act(() => useSessionStore.getState().setSession(sampleSession({ email: 'b@example.com' })));
    fake.backend.stored = null;
    act(() => useSessionStore.getState().clearSession());
    renderApp('/');
    await signInHeading();
    expect(fake.argsOf('get_session')).toHaveLength(2);
    expect(useSessionStore.getState().isAuthenticated).toBe(false);
  });

  it.each(['/sign-in', '/sign-up'])('is not asked when the page starts on %s, outside the guard', (path) => {
    const fake = installFakeAccount();
    askForSessionEarly(path);
    expect(fake.argsOf('get_session')).toEqual([]);
  });

  describe('when its answer is already in at the first render', () => {
    it.each([
      ['nothing stored: straight to sign-in', null, 'Sign In'],
      ['a stored session: straight to the chat screen', sampleSession(), 'Chat'],
    ])('%s, without the spinner and with one call', async (_, stored, heading) => {
      const fake = installFakeAccount({ stored });
      askForSessionEarly();
      await earlyAnswerSettled(1000);
      renderApp('/');
      expect(screen.queryByRole('status', { name: 'Loading...' })).toBeNull();
      expect(await screen.findByRole('heading', { level: 1, name: heading })).toBeTruthy();
      expect(fake.argsOf('get_session')).toHaveLength(1);
    });

    it('decides the same under strict mode, whose first render runs twice', async () => {
      const fake = installFakeAccount();
      askForSessionEarly();
      await earlyAnswerSettled(1000);
      renderStrict('/models');
      expect(screen.queryByRole('status', { name: 'Loading...' })).toBeNull();
      await signInHeading();
      expect(fake.argsOf('get_session')).toHaveLength(1);
    });

    it('is used up by that guard: a guard mounted later asks anew', async () => {
      const fake = installFakeAccount();
      askForSessionEarly();
      await earlyAnswerSettled(1000);
      const first = renderApp('/');
      await signInHeading();
      first.unmount();
      renderApp('/');
      await signInHeading();
      expect(fake.argsOf('get_session')).toHaveLength(2);
    });
  });

  it('holds the first render no longer than its limit when the answer is slow', async () => {
    const answer = deferred();
    installFakeAccount({ overrides: { get_session: () => answer.promise } });
    askForSessionEarly();
    let done = false;
    earlyAnswerSettled(20).then(() => {
      done = true;
    });
    await new Promise((r) => setTimeout(r, 60));
    expect(done).toBe(true);
    renderApp('/');
    expect(screen.getByRole('status', { name: 'Loading...' })).toBeTruthy();
    await act(async () => answer.resolve(null));
    await signInHeading();
  });

  it('asks nothing in a plain browser', async () => {
    askForSessionEarly();
    // An early question would fail here (no bridge) and leave its answer.
    await earlyAnswerSettled(1000);
    expect(settledSession()).toBeNull();
    renderApp('/');
    await signInHeading();
  });
});

describe('the layout', () => {
  it.each([
    ['/', 'Chat', 'Chat'],
    ['/models', 'Models', 'Models'],
    ['/models/phi-3-mini', 'Models', 'Models'],
    ['/extensions', 'Skill Packs', 'Skill Packs'],
    ['/system-check', 'System Check', 'System Check'],
    ['/updates', 'Updates', 'Updates'],
    ['/settings', 'Settings', 'Settings'],
    ['/account', 'Account', null],
  ])('on %s shows the title %j and marks %j active', async (path, title, active) => {
    installFakeAccount({ stored: sampleSession() });
    renderApp(path);
    expect(await screen.findByRole('heading', { level: 1, name: title })).toBeTruthy();
    const current = screen.queryAllByRole('link').filter((l) => l.getAttribute('aria-current') === 'page');
    expect(current.map((l) => l.textContent)).toEqual(active ? [active] : []);
  });

  it('lists the five items in order with Settings and Sign Out below', async () => {
    installFakeAccount({ stored: sampleSession() });
    renderApp('/');
    const nav = await screen.findByRole('navigation', { name: 'Main' });
    expect(within(nav).getAllByRole('link').map((l) => [l.textContent, l.getAttribute('href')])).toEqual([
      ['Chat', '/'],
      ['Models', '/models'],
      ['Skill Packs', '/extensions'],
      ['System Check', '/system-check'],
      ['Updates', '/updates'],
    ]);
    expect(screen.getByRole('link', { name: 'Settings' }).getAttribute('href')).toBe('/settings');
    expect(screen.getByRole('button', { name: 'Sign Out' })).toBeTruthy();
  });

  it.each([
    [767, true],
    [768, false],
  ])('at %i px shows the drawer button: %s', async (width, drawer) => {
    window.innerWidth = width;
    installFakeAccount({ stored: sampleSession() });
    renderApp('/');
    await screen.findByRole('heading', { level: 1, name: 'Chat' });
    expect(!!screen.queryByRole('button', { name: 'Open navigation menu' })).toBe(drawer);
    expect(!!screen.queryByRole('navigation', { name: 'Main' })).toBe(!drawer);
  });

  it('follows a resize, and the drawer closes on the backdrop and on a path change', async () => {
    installFakeAccount({ stored: sampleSession() });
    renderApp('/');
    await screen.findByRole('navigation', { name: 'Main' });
    act(() => {
      window.innerWidth = 600;
      window.dispatchEvent(new Event('resize'));
    });
    const user = userEvent.setup();
    await user.click(screen.getByRole('button', { name: 'Open navigation menu' }));
    await user.click(screen.getByTestId('drawer-backdrop'));
    expect(screen.queryByRole('navigation', { name: 'Main' })).toBeNull();
    await user.click(screen.getByRole('button', { name: 'Open navigation menu' }));
    await user.click(within(screen.getByRole('navigation', { name: 'Main' })).getByRole('link', { name: 'Models' }));
    expect(await screen.findByRole('heading', { level: 1, name: 'Models' })).toBeTruthy();
    expect(screen.queryByRole('navigation', { name: 'Main' })).toBeNull();
  });
});

describe('the navigation drawer and the keyboard', () => {
  it('Escape closes the narrow drawer; it opens again from its button', async () => {
    window.innerWidth = 600;
    installFakeAccount({ stored: sampleSession() });
    renderApp('/');
    const user = userEvent.setup();
    await user.click(await screen.findByRole('button', { name: 'Open navigation menu' }));
    expect(screen.getByRole('navigation', { name: 'Main' })).toBeTruthy();
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('navigation', { name: 'Main' })).toBeNull();
    await user.click(screen.getByRole('button', { name: 'Open navigation menu' }));
    expect(screen.getByRole('navigation', { name: 'Main' })).toBeTruthy();
  });
});

describe('Escape and the layers over the screen', () => {
  const userButton = () => screen.getByRole('button', { name: /Ada Lovelace/ });

  it('Escape closes the user menu and gives the focus back to its button', async () => {
    installFakeAccount({ stored: sampleSession() });
    renderApp('/');
    const user = userEvent.setup();
    await user.click(await screen.findByRole('button', { name: /Ada Lovelace/ }));
    within(document.getElementById('user-menu')).getByTitle('Dark').focus();
    await user.keyboard('{Escape}');
    expect(document.getElementById('user-menu')).toBeNull();
    expect(userButton().getAttribute('aria-expanded')).toBe('false');
    expect(document.activeElement).toBe(userButton());
  });

  it('the sign-out dialog from the user menu gives the focus back to the menu button', async () => {
    installFakeAccount({ stored: sampleSession() });
    renderApp('/');
    const user = userEvent.setup();
    await user.click(await screen.findByRole('button', { name: /Ada Lovelace/ }));
    await user.click(within(document.getElementById('user-menu')).getByRole('button', { name: 'Sign Out' }));
    expect(screen.getByRole('dialog', { name: 'Sign Out' })).toBeTruthy();
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(userButton());
  });

  it('one Escape closes the model picker alone, over an open user menu, and the focus returns to the picker', async () => {
    installFakeAccount({
      stored: sampleSession(),
      overrides: {
        list_models: () => [],
        list_installed_models: () => [{ id: 'm1', name: 'Model One' }, { id: 'm2', name: 'Model Two' }],
        get_conversations: () => [],
        get_config: () => ({ activeModelId: 'm1' }),
      },
    });
    renderApp('/');
    const user = userEvent.setup();
    await user.click(await screen.findByRole('button', { name: /Ada Lovelace/ }));
    const picker = screen.getByRole('button', { name: 'Select AI model' });
    await waitFor(() => expect(picker.textContent).toBe('Model One'));
    picker.focus();
    await user.keyboard('{Enter}');
    expect(screen.getByRole('listbox', { name: 'Available models' })).toBeTruthy();
    screen.getByRole('option', { name: 'Model Two' }).focus();
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(document.getElementById('user-menu')).toBeTruthy();
    expect(document.activeElement).toBe(picker);
    await user.keyboard('{Escape}');
    expect(document.getElementById('user-menu')).toBeNull();
  });

  it('a navigation drawer hidden by widening the window is closed, and Escape goes to the layer under it', async () => {
    window.innerWidth = 600;
    installFakeAccount({ stored: sampleSession() });
    renderApp('/');
    const user = userEvent.setup();
    await user.click(await screen.findByRole('button', { name: 'Open navigation menu' }));
    const resize = (width) => act(() => {
      window.innerWidth = width;
      window.dispatchEvent(new Event('resize'));
    });
    resize(1024);
    await user.click(userButton());
    await user.keyboard('{Escape}');
    expect(document.getElementById('user-menu')).toBeNull();
    resize(600);
    expect(screen.queryByRole('navigation', { name: 'Main' })).toBeNull();
  });

  it('in a narrow window one Escape closes the sign-out dialog alone, the next one the drawer', async () => {
    window.innerWidth = 600;
    installFakeAccount({ stored: sampleSession() });
    renderApp('/');
    const user = userEvent.setup();
    await user.click(await screen.findByRole('button', { name: 'Open navigation menu' }));
    const nav = screen.getByRole('navigation', { name: 'Main' });
    const signOut = within(nav.closest('aside')).getByRole('button', { name: 'Sign Out' });
    await user.click(signOut);
    expect(screen.getByRole('dialog', { name: 'Sign Out' })).toBeTruthy();
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByRole('navigation', { name: 'Main' })).toBeTruthy();
    expect(signOut.isConnected && document.activeElement === signOut).toBe(true);
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('navigation', { name: 'Main' })).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Open navigation menu' }));
  });
});

describe('the user menu', () => {
  it.each([
    [{ displayName: 'ada', email: 'x@y.z' }, 'A', 'ada'],
    [{ displayName: null, email: 'grace@navy.mil' }, 'G', 'grace'],
    [{ displayName: '', email: '' }, 'U', 'User'],
    [null, 'U', 'User'],
  ])('for %j shows the initial %s and the name %s', (session, initial, name) => {
    expect(initialOf(session)).toBe(initial);
    expect(nameOf(session)).toBe(name);
  });

  it('shows name and e-mail, sets the theme while staying open, and closes on a press outside', async () => {
    installFakeAccount({ stored: sampleSession() });
    renderApp('/');
    const user = userEvent.setup();
    await user.click(await screen.findByRole('button', { name: /Ada Lovelace/ }));
    const menu = document.getElementById('user-menu');
    expect(menu.textContent).toContain('ada@example.com');
    await user.click(within(menu).getByTitle('Dark'));
    expect(useThemeStore.getState().mode).toBe('dark');
    expect(within(menu).getByTitle('Dark').getAttribute('aria-pressed')).toBe('true');
    expect(document.getElementById('user-menu')).toBeTruthy();
    await user.click(screen.getByRole('heading', { level: 1 }));
    expect(document.getElementById('user-menu')).toBeNull();
  });

  it('opens the account screen from "Account Settings" and closes', async () => {
    installFakeAccount({ stored: sampleSession() });
    renderApp('/');
    const user = userEvent.setup();
    await user.click(await screen.findByRole('button', { name: /Ada Lovelace/ }));
    await user.click(screen.getByRole('button', { name: 'Account Settings' }));
    expect(await screen.findByRole('heading', { level: 1, name: 'Account' })).toBeTruthy();
    expect(document.getElementById('user-menu')).toBeNull();
  });
});

describe('signing out', () => {
  const openFromSidebar = async (user) => user.click(await screen.findByRole('button', { name: 'Sign Out' }));
  const openFromHeader = async (user) => {
    await user.click(await screen.findByRole('button', { name: /Ada Lovelace/ }));
    await user.click(within(document.getElementById('user-menu')).getByRole('button', { name: 'Sign Out' }));
  };

  it.each([
    ['the sidebar', openFromSidebar],
    ['the header', openFromHeader],
  ])('from %s asks, signs out and keeps the guarded screens closed', async (_label, open) => {
    const fake = installFakeAccount({ stored: sampleSession() });
    renderApp('/models');
    const user = userEvent.setup();
    await open(user);
    const dialog = screen.getByRole('dialog', { name: 'Sign Out' });
    expect(dialog.textContent).toContain(
      "Are you sure you want to sign out? You'll need to sign in again to access your account.",
    );
    await user.click(within(dialog).getByRole('button', { name: 'Sign Out' }));
    await signInHeading();
    expect(fake.argsOf('sign_out')).toEqual([{}]);
    expect(useSessionStore.getState()).toMatchObject({ session: null, isAuthenticated: false });
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('cancels without a call', async () => {
    const fake = installFakeAccount({ stored: sampleSession() });
    renderApp('/');
    const user = userEvent.setup();
    await openFromSidebar(user);
    await user.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(fake.argsOf('sign_out')).toEqual([]);
  });

  it('signs the window out even when the command fails', async () => {
    installFakeAccount({ stored: sampleSession(), overrides: { sign_out: () => { throw { code: 'DATABASE_ERROR', message: 'x' }; } } });
    renderApp('/');
    const user = userEvent.setup();
    await openFromSidebar(user);
    await user.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Sign Out' }));
    await signInHeading();
    await waitFor(() => expect(useSessionStore.getState().isAuthenticated).toBe(false));
  });
});
