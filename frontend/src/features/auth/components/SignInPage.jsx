import { useEffect, useRef, useState } from 'react';
import { Link, Navigate, useLocation, useNavigate } from 'react-router';
import { hasBridge } from '../../../lib/bridge.js';
import { closeApp, isLaunchedFromCli } from '../../app/api.js';
import { Button, Field, Spinner, focusRing } from '../../../ui/index.js';
import { useAuth } from '../useAuth.js';
import AuthFrame, { ErrorAlert } from './AuthFrame.jsx';

export const CLI_CLOSE_DELAY_MS = 3000;

function CliCard() {
  return (
    <AuthFrame showThemeSwitcher={false}>
      <div className="text-center">
        <div className="mb-2 text-4xl text-success" aria-hidden="true">
          ✓
        </div>
        <h1 className="mb-2 text-2xl font-semibold">Signed in!</h1>
        <p className="text-text-secondary">You can continue in your terminal now.</p>
        <p className="mt-4 text-sm text-text-secondary">This window will close automatically...</p>
      </div>
    </AuthFrame>
  );
}

export default function SignInPage() {
  const { isAuthenticated, isLoading, error, signIn } = useAuth();
  const location = useLocation();
  const navigate = useNavigate();
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [fromCli, setFromCli] = useState(false);
  const closeScheduled = useRef(false);
  const passwordField = useRef(null);
  // Counts the refused sign-ins; each one sends the focus to the password
  // once the fields are enabled again (they are disabled while the request
  // runs, which drops the focus to the page).
  const [refusals, setRefusals] = useState(0);

  useEffect(() => {
    if (refusals > 0 && !isLoading) passwordField.current?.focus();
  }, [refusals, isLoading]);

  useEffect(() => {
    if (!hasBridge()) return;
    isLaunchedFromCli().then(
      (answer) => setFromCli(answer === true),
      () => setFromCli(false),
    );
  }, []);

  const showCliCard = isAuthenticated && fromCli;
  useEffect(() => {
    if (!showCliCard || closeScheduled.current) return;
    closeScheduled.current = true;
    // Deliberately not cleared on unmount: the window is going away.
    setTimeout(() => {
      if (hasBridge()) closeApp().catch(() => {});
    }, CLI_CLOSE_DELAY_MS);
  }, [showCliCard]);

  if (showCliCard) return <CliCard />;
  if (isAuthenticated) return <Navigate to={location.state?.from?.pathname ?? '/'} replace />;

  const onSubmit = async (e) => {
    e.preventDefault();
    const outcome = await signIn({ email, password });
    if (outcome.success && outcome.phoneVerified === false) {
      navigate('/sign-up', { state: { step: 'phone', email } });
    } else if (!outcome.success && typeof outcome.error === 'string' && outcome.error.includes('verify your email')) {
      navigate('/sign-up', { state: { step: 'verify', email } });
    } else if (!outcome.success || !outcome.session) {
      setRefusals((n) => n + 1);
    }
  };

  return (
    <AuthFrame>
      <h1 className="text-center text-2xl font-semibold">Sign In</h1>
      <p className="mb-6 mt-1 text-center text-sm text-text-secondary">Sign in to your Zolvar account to get started.</p>
      <ErrorAlert>{error}</ErrorAlert>
      <form onSubmit={onSubmit} className="space-y-4">
        <Field
          id="email"
          label="Email"
          type="email"
          required
          placeholder="you@example.com"
          autoComplete="email"
          value={email}
          onChange={(e) => setEmail(e.target.value)}
          disabled={isLoading}
        />
        <Field
          ref={passwordField}
          id="password"
          label="Password"
          type="password"
          required
          placeholder="Enter your password"
          autoComplete="current-password"
          value={password}
          onChange={(e) => setPassword(e.target.value)}
          disabled={isLoading}
        />
        <Button type="submit" className="w-full" disabled={isLoading}>
          {isLoading ? (
            <>
              <Spinner size="sm" />
              Signing in...
            </>
          ) : (
            'Sign In'
          )}
        </Button>
      </form>
      <p className="mt-6 text-center text-sm text-text-secondary">
        Don&apos;t have an account?{' '}
        <Link to="/sign-up" className={`rounded font-medium text-primary hover:underline ${focusRing}`}>
          Sign Up
        </Link>
      </p>
    </AuthFrame>
  );
}
