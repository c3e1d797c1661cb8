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
//
// main.jsx holds the first render until that answer is in (briefly, see
// earlyAnswerSettled), so a guard mounted then decides at once from it
// (settledSession) instead of drawing the spinner and deciding a frame
// later.
import { hasBridge } from '../lib/bridge.js';
import { getSession } from '../features/auth/api.js';
import { useSessionStore } from '../stores/sessionStore.js';

let early = null;
// { session } once the early answer is in; a rejection counts as no session.
let settled = null;
let stopWatching = null;

// Drops an early answer not yet taken (tests start each case without one).
export function forgetEarlySession() {
  early = null;
  settled = null;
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
  const asked = getSession();
  early = asked;
  // A failure counts as signed out, as the guard treats it; nobody else's
  // error (the answer may never be taken).
  asked.then(
    (session) => {
      if (early === asked) settled = { session: session ?? null };
    },
    () => {
      if (early === asked) settled = { session: null };
    },
  );
  const at = useSessionStore.getState();
  stopWatching = useSessionStore.subscribe((now) => {
    if (now.session !== at.session || now.isAuthenticated !== at.isAuthenticated) forgetEarlySession();
  });
}

// Resolves once the early answer is in, at once when none is on its way, and
// at the latest after `limitMs` (a slow answer then finds the spinner).
export function earlyAnswerSettled(limitMs) {
  if (!early) return Promise.resolve();
  let timer;
  const limit = new Promise((resolve) => {
    timer = setTimeout(resolve, limitMs);
  });
  return Promise.race([early.then(() => {}, () => {}), limit]).finally(() => clearTimeout(timer));
}

// The early answer when it is already in ({ session }, with null when none
// was stored); null while it is still on its way or when there is none. It
// stays until forgetEarlySession() or a change of the session store, so a
// guard may read it more than once while it mounts.
export function settledSession() {
  return settled;
}

// The answer for a guard that needs one: the early one when it still
// holds, else a fresh call.
export function takeSessionAnswer() {
  const answer = early ?? getSession();
  forgetEarlySession();
  return answer;
}
