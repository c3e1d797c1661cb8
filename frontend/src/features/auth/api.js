// Typed wrappers over the account commands. Every one rejects with a
// BackendError (lib/errors.js).
import { invoke } from '../../lib/bridge.js';

/**
 * @typedef {object} Session
 * @property {string} userId
 * @property {string} email
 * @property {string|null} displayName
 * @property {string|null} phone
 * @property {string} token
 * @property {string} refreshToken
 * @property {string} expiresAt RFC 3339 time in UTC
 */

/** @typedef {{session: Session, phoneVerified: boolean}} SignInResult */

/** @returns {Promise<Session|null>} the stored session, or null */
export const getSession = () => invoke('get_session');

/** @returns {Promise<SignInResult>} */
export const signIn = ({ email, password }) => invoke('sign_in', { email, password });

/** @returns {Promise<Session>} the new account's session */
export const signUp = ({ email, password, displayName }) => invoke('sign_up', { email, password, displayName });

/** @returns {Promise<Session>} */
export const refreshSession = ({ refreshToken }) => invoke('refresh_session', { refreshToken });

/** @returns {Promise<null>} */
export const signOut = () => invoke('sign_out');

/** @returns {Promise<unknown>} */
export const verifyEmail = ({ email, code }) => invoke('verify_email', { email, code });

/** @returns {Promise<unknown>} */
export const resendVerification = ({ email }) => invoke('resend_verification', { email });

/** @returns {Promise<unknown>} */
export const sendPhoneCode = ({ email, phone }) => invoke('send_phone_code', { email, phone });

/** @returns {Promise<unknown>} */
export const verifyPhone = ({ email, phone, code }) => invoke('verify_phone', { email, phone, code });
