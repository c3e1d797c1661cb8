// The guard's question for the stored session, asked as early as the page
// allows. main.jsx calls askForSessionEarly() before anything else is
// evaluated or drawn, so the backend's answer travels while React starts;
// the guard (app/RequireAuth.jsx) then takes that answer instead of asking
// again. Exactly one call is made either way: without an early question
// (tests, a plain browser) the guard asks itself.
//
// The early answer describes the session as it was at launch, so it is only
// handed out while nothing has changed the session since: once the session
// store is set or cleared (a sign-in, a sign-out), a later guard asks anew.
import { hasBridge } from '../lib/bridge.js';
import { getSession } from '../features/auth/api.js';
import { useSessionStore } from '../stores/sessionStore.js';

let early = null;
let stopWatching = null;

// Drops an early answer not yet taken (tests start each case without one).
export function forgetEarlySession() {
  early = null;
  if (stopWatching) {
    const stop = stopWatching;
    stopWatching = null;
    stop();
  }
}

// The screens outside the guard: a page starting on one of them asks nothing
// at its start, as the guard would not.
const UNGUARDED = ['/sign-in', '/sign-up'];

export function askForSessionEarly(pathname = window.location.pathname) {
  if (early || !hasBridge() || useSessionStore.getState().isAuthenticated) return;
  if (UNGUARDED.includes(pathname)) return;
  early = getSession();
  // Not taken (the first screen is sign-in): its failure is nobody's error.
  early.catch(() => {});
  const at = useSessionStore.getState();
  stopWatching = useSessionStore.subscribe((now) => {
    if (now.session !== at.session || now.isAuthenticated !== at.isAuthenticated) forgetEarlySession();
  });
}

// The answer for a guard that needs one: the early one when it still
// holds, else a fresh call.
export function takeSessionAnswer() {
  const answer = early ?? getSession();
  forgetEarlySession();
  return answer;
}
