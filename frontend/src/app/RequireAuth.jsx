import { useEffect, useRef, useState } from 'react';
import { Navigate, useLocation } from 'react-router';
import { hasBridge } from '../lib/bridge.js';
import { useSessionStore } from '../stores/sessionStore.js';
import { Spinner } from '../ui/index.js';
import { forgetEarlySession, settledSession, takeSessionAnswer } from './sessionRequest.js';

// Wraps every screen but sign-in and sign-up. Once per mounting, when no
// session is known yet, it asks the backend for the stored one; signed out,
// it sends the user to /sign-in with the attempted location as `from`. The
// question may already be on its way from the page's start (sessionRequest.js);
// when its answer is already in, the guard decides from it at once, without
// the spinner.
export default function RequireAuth({ children }) {
  // Decided before the guard reads the store, so a session known from the
  // start is there for its first render.
  const [checking, setChecking] = useState(() => {
    if (useSessionStore.getState().isAuthenticated || !hasBridge()) return false;
    const known = settledSession();
    if (!known) return true;
    if (known.session) useSessionStore.getState().setSession(known.session);
    return false;
  });
  const isAuthenticated = useSessionStore((s) => s.isAuthenticated);
  const location = useLocation();
  const asked = useRef(false);

  useEffect(() => {
    // Decided from the early answer: it is used up.
    if (!checking) {
      if (!asked.current) forgetEarlySession();
      return;
    }
    if (asked.current) return;
    asked.current = true;
    takeSessionAnswer()
      .then(
        (session) => {
          if (session) useSessionStore.getState().setSession(session);
        },
        () => {},
      )
      .finally(() => setChecking(false));
  }, [checking]);

  if (checking) {
    return (
      <div className="flex h-screen items-center justify-center text-primary">
        <Spinner size="lg" label="Loading..." />
      </div>
    );
  }
  if (!isAuthenticated) return <Navigate to="/sign-in" replace state={{ from: location }} />;
  return children;
}
