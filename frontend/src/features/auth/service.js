// The account service of the screens: outcome objects for sign-in and
// refresh, plain promises for the sign-up steps. In the desktop window every
// call goes to the backend; in a plain browser a canned twin answers instead
// and no command is invoked.
import { hasBridge } from '../../lib/bridge.js';
import { ErrorKind, toBackendError } from '../../lib/errors.js';
import * as api from './api.js';

const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Sign-in shows the backend's whole text: an Error's message, a refusal's
// text, or the ErrorPayload's message.
export function signInErrorText(value) {
  const err = toBackendError(value);
  return err.kind === ErrorKind.UNKNOWN ? 'Sign in failed. Please try again.' : err.message;
}

// The sign-up steps show an Error's or an ErrorPayload's message, else the
// step's own text.
export function signUpErrorText(value, fallback) {
  const err = toBackendError(value);
  return err.kind === ErrorKind.SCRIPT || err.kind === ErrorKind.COMMAND ? err.message : fallback;
}

function refreshErrorText(value) {
  const raw = toBackendError(value).raw ?? value;
  if (raw !== null && typeof raw === 'object' && 'message' in raw) return String(raw.message);
  return 'Session refresh failed.';
}

function sampleSession(email) {
  return {
    userId: 'sample-user',
    email,
    displayName: null,
    phone: null,
    token: 'sample-token',
    refreshToken: 'sample-refresh-token',
    expiresAt: new Date(Date.now() + 3600 * 1000).toISOString(),
  };
}

export const authService = {
  async signIn(email, password) {
    if (!hasBridge()) {
      await wait(500);
      if (!email || !password) return { success: false, error: 'Email and password are required.' };
      return { success: true, session: sampleSession(email), phoneVerified: true };
    }
    try {
      const result = await api.signIn({ email, password });
      return { success: true, session: result?.session, phoneVerified: result?.phoneVerified };
    } catch (err) {
      return { success: false, error: signInErrorText(err) };
    }
  },

  async signOut() {
    if (!hasBridge()) {
      await wait(200);
      return;
    }
    try {
      await api.signOut();
    } catch {
      // The window signs out all the same.
    }
  },

  async refreshSession(refreshToken) {
    if (!hasBridge()) {
      await wait(200);
      return { success: true, session: sampleSession('user@example.com') };
    }
    try {
      return { success: true, session: await api.refreshSession({ refreshToken }) };
    } catch (err) {
      return { success: false, error: refreshErrorText(err) };
    }
  },
};

// The sign-up steps. Each resolves on success and rejects with the
// command's BackendError; without the bridge each resolves at once.
const inWindow = (call) => (args) => (hasBridge() ? call(args) : Promise.resolve(null));

export const signUpService = {
  signUp: inWindow(api.signUp),
  verifyEmail: inWindow(api.verifyEmail),
  resendVerification: inWindow(api.resendVerification),
  sendPhoneCode: inWindow(api.sendPhoneCode),
  verifyPhone: inWindow(api.verifyPhone),
};
