// The session for the screens: sessionStore's members and the operations
// that change them through authService.
import { useSessionStore } from '../../stores/sessionStore.js';
import { authService } from './service.js';

export async function signInAndAdopt(credentials) {
  const store = useSessionStore.getState();
  // setError also ends loading, so the error is cleared first.
  store.setError(null);
  store.setLoading(true);
  const outcome = await authService.signIn(credentials.email, credentials.password);
  if (outcome.success && outcome.session) {
    // A phone still to verify: the flow goes on in sign-up, signed out.
    if (outcome.phoneVerified === false) {
      useSessionStore.getState().setLoading(false);
      return outcome;
    }
    useSessionStore.getState().setSession(outcome.session);
    useSessionStore.getState().setLoading(false);
  } else {
    useSessionStore.getState().setError(outcome.error || 'Sign in failed.');
  }
  return outcome;
}

async function signOutAndClear() {
  await authService.signOut();
  useSessionStore.getState().clearSession();
}

async function refreshAndAdopt() {
  const { session, clearSession, setSession } = useSessionStore.getState();
  if (!session?.refreshToken) {
    clearSession();
    return;
  }
  const outcome = await authService.refreshSession(session.refreshToken);
  if (outcome.success) setSession(outcome.session);
  else useSessionStore.getState().clearSession();
}

export function useAuth() {
  const session = useSessionStore((s) => s.session);
  const isAuthenticated = useSessionStore((s) => s.isAuthenticated);
  const isLoading = useSessionStore((s) => s.isLoading);
  const error = useSessionStore((s) => s.error);
  return {
    session,
    isAuthenticated,
    isLoading,
    error,
    signIn: signInAndAdopt,
    signOut: signOutAndClear,
    refreshSession: refreshAndAdopt,
  };
}
