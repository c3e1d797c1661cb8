import { useEffect, useRef, useState } from 'react';
import { Navigate, useLocation } from 'react-router';
import { hasBridge } from '../lib/bridge.js';
import { useSessionStore } from '../stores/sessionStore.js';
import { Spinner } from '../ui/index.js';
import { takeSessionAnswer } from './sessionRequest.js';

// Wraps every screen but sign-in and sign-up. Once per mounting, when no
// session is known yet, it asks the backend for the stored one; signed out,
// it sends the user to /sign-in with the attempted location as `from`. The
// question may already be on its way from the page's start (sessionRequest.js).
export default function RequireAuth({ children }) {
  const isAuthenticated = useSessionStore((s) => s.isAuthenticated);
  const location = useLocation();
  const [checking, setChecking] = useState(() => !useSessionStore.getState().isAuthenticated && hasBridge());
  const asked = useRef(false);

  useEffect(() => {
    if (!checking || asked.current) return;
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
