import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { currentLocation, renderApp, sampleSession } from '../../../test/render.jsx';
import { deferred } from '../../../test/fakeBridge.js';
import { installFakeAccount } from '../../../test/fakeAccount.js';
import { useSessionStore } from '../../../stores/sessionStore.js';
import { ALERT_TEXT_LIMIT } from './AuthFrame.jsx';

afterEach(() => vi.useRealTimers());

async function signIn(user, email = 'ada@example.com', password = 'secret-pw') {
  await user.type(screen.getByLabelText('Email'), email);
  await user.type(screen.getByLabelText('Password'), password);
  await user.click(screen.getByRole('button', { name: 'Sign In' }));
}

describe('the sign-in screen', () => {
  it('shows its texts and fields', async () => {
    installFakeAccount();
    renderApp('/sign-in');
    expect(screen.getByRole('heading', { name: 'Sign In' })).toBeTruthy();
    expect(screen.getByText('Sign in to your Zolvar account to get started.')).toBeTruthy();
    const email = screen.getByLabelText('Email');
    expect([email.id, email.type, email.required, email.autocomplete]).toEqual(['email', 'email', true, 'email']);
    const pw = screen.getByLabelText('Password');
    expect([pw.id, pw.type, pw.required, pw.placeholder, pw.autocomplete]).toEqual([
      'password', 'password', true, 'Enter your password', 'current-password',
    ]);
    expect(screen.getByText("Don't have an account?")).toBeTruthy();
    expect(screen.getByRole('link', { name: 'Sign Up' }).getAttribute('href')).toBe('/sign-up');
    expect(screen.getByRole('img', { name: 'Zolvar' }).getAttribute('src')).toMatch(/Logo\.png$/);
    for (const name of ['Light mode', 'System theme', 'Dark mode']) expect(screen.getByRole('button', { name })).toBeTruthy();
  });

  it('sends sign_in with the two fields, disables the form while it runs, and goes to "/"', async () => {
    const answer = deferred();
    const fake = installFakeAccount({ overrides: { sign_in: () => answer.promise } });
    renderApp('/sign-in');
    const user = userEvent.setup();
    await signIn(user);
    expect(fake.argsOf('sign_in')).toEqual([{ email: 'ada@example.com', password: 'secret-pw' }]);
    const button = screen.getByRole('button', { name: /Signing in\.\.\./ });
    expect([button.disabled, screen.getByLabelText('Email').disabled, screen.getByLabelText('Password').disabled])
      .toEqual([true, true, true]);
    await act(async () => answer.resolve({ session: sampleSession(), phoneVerified: true }));
    expect(await screen.findByRole('heading', { level: 1, name: 'Chat' })).toBeTruthy();
    expect(useSessionStore.getState()).toMatchObject({ isAuthenticated: true, isLoading: false, error: null });
  });

  it('sends a phone still to verify into sign-up at the phone step, signed out', async () => {
    installFakeAccount({ overrides: { sign_in: () => ({ session: sampleSession(), phoneVerified: false }) } });
    renderApp('/sign-in');
    await signIn(userEvent.setup(), 'new@example.com');
    expect(await screen.findByRole('heading', { name: 'Verify your phone' })).toBeTruthy();
    expect(currentLocation().state).toEqual({ step: 'phone', email: 'new@example.com' });
    expect(useSessionStore.getState()).toMatchObject({ isAuthenticated: false, isLoading: false });
  });

  it('sends an unverified e-mail into sign-up at the e-mail code step', async () => {
    installFakeAccount({
      overrides: { sign_in: () => { throw { code: 'AUTH_ERROR', message: 'Auth error: Please verify your email first' }; } },
    });
    renderApp('/sign-in');
    await signIn(userEvent.setup(), 'new@example.com');
    expect(await screen.findByRole('heading', { name: 'Verify your email' })).toBeTruthy();
    expect(screen.getByText('new@example.com').tagName).toBe('STRONG');
    expect(currentLocation().state).toEqual({ step: 'verify', email: 'new@example.com' });
  });

  it.each([
    ['an ErrorPayload', { code: 'AUTH_ERROR', message: 'Auth error: Invalid email or password' }, 'Auth error: Invalid email or password'],
    ['a network failure', { code: 'NETWORK_ERROR', message: 'Network error: refused' }, 'Network error: refused'],
    ['a dispatcher string', 'invalid args `email` for command `sign_in`: bad', 'invalid args `email` for command `sign_in`: bad'],
    ['a script Error', new Error('bridge broke'), 'bridge broke'],
    ['an Error without text', new Error(''), 'Sign in failed.'],
    ['anything else', 17, 'Sign in failed. Please try again.'],
    ['"Verify your email" in another case', { message: 'Auth error: Verify your email' }, 'Auth error: Verify your email'],
  ])('shows %s in the alert and keeps both fields', async (_label, rejection, text) => {
    installFakeAccount({ overrides: { sign_in: () => { throw rejection; } } });
    renderApp('/sign-in');
    await signIn(userEvent.setup());
    expect((await screen.findByRole('alert')).textContent).toBe(text);
    expect(screen.getByLabelText('Email').value).toBe('ada@example.com');
    expect(screen.getByLabelText('Password').value).toBe('secret-pw');
    expect(currentLocation().pathname).toBe('/sign-in');
  });

  // A refusal's text is the account service's own and may be of any size.
  it.each([
    ['of the limit itself, whole', 'a'.repeat(ALERT_TEXT_LIMIT), 'a'.repeat(ALERT_TEXT_LIMIT)],
    ['of 10 MB, cut at the limit', `Auth error: ${'y'.repeat(10 * 1024 * 1024)}`,
      `Auth error: ${'y'.repeat(ALERT_TEXT_LIMIT - 12)}…`],
    ['with a surrogate pair across the limit, before the pair',
      `${'b'.repeat(ALERT_TEXT_LIMIT - 1)}😀 and more`, `${'b'.repeat(ALERT_TEXT_LIMIT - 1)}…`],
  ])('shows a refusal text %s', async (_label, message, shown) => {
    installFakeAccount({ overrides: { sign_in: () => { throw { code: 'AUTH_ERROR', message }; } } });
    renderApp('/sign-in');
    await signIn(userEvent.setup());
    expect((await screen.findByRole('alert')).textContent).toBe(shown);
    expect(useSessionStore.getState().error).toBe(message);
  });

  it('finds "verify your email" even past the part of a long refusal that is shown', async () => {
    const message = `Auth error: ${'z'.repeat(5000)} please verify your email`;
    installFakeAccount({ overrides: { sign_in: () => { throw { code: 'AUTH_ERROR', message }; } } });
    renderApp('/sign-in');
    await signIn(userEvent.setup(), 'new@example.com');
    expect(await screen.findByRole('heading', { name: 'Verify your email' })).toBeTruthy();
  });

  it.each([
    ['a refusal', () => { throw { code: 'AUTH_ERROR', message: 'Auth error: Invalid credentials' }; }],
    ['a reply without a session', () => ({ phoneVerified: true })],
  ])('after %s the focus is on the password field, enabled again', async (_case, answer) => {
    installFakeAccount({ overrides: { sign_in: answer } });
    renderApp('/sign-in');
    await signIn(userEvent.setup());
    await screen.findByRole('alert');
    const pw = screen.getByLabelText('Password');
    expect(pw.disabled).toBe(false);
    expect(document.activeElement).toBe(pw);
  });

  it('shows "Sign in failed." for a reply without a session', async () => {
    installFakeAccount({ overrides: { sign_in: () => ({ phoneVerified: true }) } });
    renderApp('/sign-in');
    await signIn(userEvent.setup());
    expect((await screen.findByRole('alert')).textContent).toBe('Sign in failed.');
  });

  it('shows the last failure again on return, until the next attempt clears it', async () => {
    const fake = installFakeAccount({ overrides: { sign_in: () => { throw { message: 'Auth error: no' }; } } });
    const first = renderApp('/sign-in');
    await signIn(userEvent.setup());
    await screen.findByRole('alert');
    first.unmount();
    renderApp('/sign-in');
    expect(screen.getByRole('alert').textContent).toBe('Auth error: no');
    fake.commands.sign_in = () => new Promise(() => {});
    await signIn(userEvent.setup());
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('goes straight on when already signed in', async () => {
    installFakeAccount({ stored: sampleSession() });
    useSessionStore.getState().setSession(sampleSession());
    renderApp('/sign-in', { from: { pathname: '/updates' } });
    expect(await screen.findByRole('heading', { level: 1, name: 'Updates' })).toBeTruthy();
  });
});

describe('started from the command line', () => {
  it('shows the card after signing in and closes the application once, 3 s later', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const fake = installFakeAccount({ overrides: { is_launched_from_cli: () => true } });
    renderApp('/sign-in');
    await act(async () => {});
    await signIn(userEvent.setup({ advanceTimers: vi.advanceTimersByTime }));
    expect(await screen.findByRole('heading', { name: 'Signed in!' })).toBeTruthy();
    expect(screen.getByText('You can continue in your terminal now.')).toBeTruthy();
    expect(screen.getByText('This window will close automatically...')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Dark mode' })).toBeNull();
    await act(async () => vi.advanceTimersByTime(2900));
    expect(fake.argsOf('close_app')).toEqual([]);
    await act(async () => vi.advanceTimersByTime(200));
    act(() => useSessionStore.setState({ error: null }));
    await act(async () => vi.advanceTimersByTime(5000));
    expect(fake.argsOf('close_app')).toEqual([{}]);
    expect(fake.argsOf('is_launched_from_cli')).toEqual([{}]);
  });

  it('reads a failed is_launched_from_cli as false', async () => {
    const fake = installFakeAccount({ overrides: { is_launched_from_cli: () => { throw 'no'; } } });
    renderApp('/sign-in');
    await signIn(userEvent.setup());
    expect(await screen.findByRole('heading', { level: 1, name: 'Chat' })).toBeTruthy();
    expect(fake.argsOf('close_app')).toEqual([]);
  });
});

describe('in a plain browser', () => {
  it('signs in with the sample session after a short wait, without commands', async () => {
    renderApp('/sign-in');
    await signIn(userEvent.setup());
    expect(await screen.findByRole('heading', { level: 1, name: 'Chat' }, { timeout: 2000 })).toBeTruthy();
    expect(useSessionStore.getState().session.email).toBe('ada@example.com');
  });
});
