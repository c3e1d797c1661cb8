import { describe, expect, it } from 'vitest';
import { authService, signUpErrorText } from './service.js';
import { signInAndAdopt, useAuth } from './useAuth.js';
import { installFakeBridge } from '../../test/fakeBridge.js';
import { sampleSession } from '../../test/render.jsx';
import { useSessionStore } from '../../stores/sessionStore.js';
import { renderHook, act } from '@testing-library/react';

describe('authService.refreshSession', () => {
  it('answers the new session', async () => {
    const fake = installFakeBridge({ refresh_session: () => sampleSession({ token: 'new' }) });
    await expect(authService.refreshSession('r-1')).resolves.toEqual({ success: true, session: sampleSession({ token: 'new' }) });
    expect(fake.argsOf('refresh_session')).toEqual([{ refreshToken: 'r-1' }]);
  });

  it.each([
    ['an ErrorPayload', { code: 'AUTH_ERROR', message: 'Auth error: expired' }, 'Auth error: expired'],
    ['an object with a non-text message', { message: 404 }, '404'],
    ['an Error', new Error('gone'), 'gone'],
    ['a string', 'refused', 'Session refresh failed.'],
  ])('turns %s into its error text', async (_l, rejection, error) => {
    installFakeBridge({ refresh_session: () => { throw rejection; } });
    await expect(authService.refreshSession('r')).resolves.toEqual({ success: false, error });
  });
});

describe('signUpErrorText', () => {
  it.each([
    [new Error('e'), 'e'],
    [{ code: 'X', message: 'm' }, 'm'],
    ['text', 'Fallback'],
    [undefined, 'Fallback'],
  ])('for %j gives %j', (value, text) => {
    expect(signUpErrorText(value, 'Fallback')).toBe(text);
  });
});

describe('useAuth', () => {
  it('signs out through the command and clears the store, also when it fails', async () => {
    const fake = installFakeBridge({ sign_out: () => { throw 'x'; } });
    useSessionStore.getState().setSession(sampleSession());
    const { result } = renderHook(() => useAuth());
    await act(() => result.current.signOut());
    expect(fake.argsOf('sign_out')).toEqual([{}]);
    expect(result.current.isAuthenticated).toBe(false);
  });

  it.each([
    ['a new session', () => sampleSession({ token: 'new' }), { isAuthenticated: true }],
    ['a refusal', () => { throw { message: 'no' }; }, { isAuthenticated: false, session: null }],
  ])('refreshes with the stored token and adopts %s', async (_l, command, expected) => {
    const fake = installFakeBridge({ refresh_session: command });
    useSessionStore.getState().setSession(sampleSession());
    const { result } = renderHook(() => useAuth());
    await act(() => result.current.refreshSession());
    expect(fake.argsOf('refresh_session')).toEqual([{ refreshToken: 'refresh' }]);
    expect(useSessionStore.getState()).toMatchObject(expected);
  });

  it('clears the store without a call when there is no refresh token', async () => {
    const fake = installFakeBridge({});
    useSessionStore.getState().setSession(sampleSession({ refreshToken: '' }));
    const { result } = renderHook(() => useAuth());
    await act(() => result.current.refreshSession());
    expect(fake.calls).toEqual([]);
    expect(useSessionStore.getState().isAuthenticated).toBe(false);
  });

  it('keeps the loading flag on while sign-in runs and clears the old error', async () => {
    let seen;
    installFakeBridge({
      sign_in: () => {
        seen = { ...useSessionStore.getState() };
        return { session: sampleSession(), phoneVerified: true };
      },
    });
    useSessionStore.getState().setError('old');
    await signInAndAdopt({ email: 'a', password: 'b' });
    expect(seen).toMatchObject({ isLoading: true, error: null });
    expect(useSessionStore.getState()).toMatchObject({ isLoading: false, isAuthenticated: true });
  });
});
