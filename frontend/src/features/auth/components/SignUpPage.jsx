import { useEffect, useRef, useState } from 'react';
import { Link, Navigate, useLocation, useNavigate } from 'react-router';
import { CheckCircle2, Mail, Smartphone } from 'lucide-react';
import clsx from 'clsx';
import { useSessionStore } from '../../../stores/sessionStore.js';
import { Button, Field, Spinner, focusRing } from '../../../ui/index.js';
import { signUpErrorText, signUpService } from '../service.js';
import AuthFrame, { ErrorAlert } from './AuthFrame.jsx';
import CodeBoxes, { emptyCode, isFullCode } from './CodeBoxes.jsx';

export const RESEND_COOLDOWN_S = 60;

const TEXT = {
  mismatch: 'Passwords do not match.',
  short: 'Password must be at least 8 characters.',
  signUpFailed: 'Sign up failed. Please try again.',
  fullCode: 'Please enter the full 6-digit code.',
  verifyFailed: 'Verification failed. Please try again.',
  resendFailed: 'Failed to resend code. Please try again.',
  badPhone: 'Please enter a valid phone number with country code (e.g. +1234567890).',
  smsFailed: 'Failed to send SMS. Please try again.',
};

function initialStep(state) {
  if (state?.step === 'phone' && state?.email) return 'phone';
  if (state?.step === 'verify' && state?.email) return 'verify';
  return 'form';
}

// Today's date in UTC as the date field's year-month-day text.
const todayUtc = () => new Date().toISOString().slice(0, 10);

function BusyLabel({ busy, idle, working }) {
  if (!busy) return idle;
  return (
    <>
      <Spinner size="sm" />
      {working}
    </>
  );
}

function StepHeading({ icon: Icon, iconClass = 'text-primary', title, children }) {
  return (
    <div className="mb-6 text-center">
      <div className="mb-3 flex justify-center">
        <Icon size={40} className={iconClass} aria-hidden="true" />
      </div>
      <h1 className="text-2xl font-semibold">{title}</h1>
      <div className="mt-1 text-sm text-text-secondary">{children}</div>
    </div>
  );
}

const linkClass = clsx('rounded text-sm font-medium text-primary hover:underline disabled:cursor-not-allowed disabled:opacity-50', focusRing);

export default function SignUpPage() {
  const location = useLocation();
  const navigate = useNavigate();
  const isAuthenticated = useSessionStore((s) => s.isAuthenticated);
  const [step, setStep] = useState(() => initialStep(location.state));
  const [name, setName] = useState('');
  const [email, setEmail] = useState(() => location.state?.email ?? '');
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const [dob, setDob] = useState('');
  const [phone, setPhone] = useState('');
  const [emailCode, setEmailCode] = useState(emptyCode);
  const [smsCode, setSmsCode] = useState(emptyCode);
  const [error, setError] = useState(null);
  const [busy, setBusyState] = useState(false);
  const [cooldown, setCooldown] = useState(0);
  const busyRef = useRef(false);
  const timer = useRef(null);
  const emailBoxes = useRef([]);
  const smsBoxes = useRef([]);
  // Bumped after a refused code, to give the first box the focus again.
  const [refusals, setRefusals] = useState(0);

  useEffect(() => () => clearInterval(timer.current), []);

  const startCooldown = () => {
    clearInterval(timer.current);
    setCooldown(RESEND_COOLDOWN_S);
    timer.current = setInterval(() => {
      setCooldown((s) => {
        if (s <= 1) {
          clearInterval(timer.current);
          return 0;
        }
        return s - 1;
      });
    }, 1000);
  };

  // Runs one command with the busy guard; answers whether it succeeded and
  // shows the failure text otherwise.
  const run = async (call, failureText) => {
    if (busyRef.current) return false;
    busyRef.current = true;
    setBusyState(true);
    try {
      await call();
      return true;
    } catch (err) {
      setError(failureText(err));
      return false;
    } finally {
      busyRef.current = false;
      setBusyState(false);
    }
  };

  if (isAuthenticated && step !== 'verify' && step !== 'success') {
    return <Navigate to={location.state?.from?.pathname ?? '/'} replace />;
  }

  const submitForm = async (e) => {
    e.preventDefault();
    setError(null);
    if (password !== confirm) return setError(TEXT.mismatch);
    if (password.length < 8) return setError(TEXT.short);
    const ok = await run(
      () => signUpService.signUp({ email, password, displayName: name === '' ? null : name }),
      (err) => signUpErrorText(err, TEXT.signUpFailed),
    );
    if (ok) {
      useSessionStore.getState().clearSession();
      setStep('verify');
    }
  };

  const submitEmailCode = async (code) => {
    if (busyRef.current) return;
    setError(null);
    if (!/^\d{6}$/.test(code)) return setError(TEXT.fullCode);
    const ok = await run(
      () => signUpService.verifyEmail({ email, code }),
      (err) => signUpErrorText(err, TEXT.verifyFailed),
    );
    if (ok) setStep('phone');
    else {
      setEmailCode(emptyCode());
      setRefusals((n) => n + 1);
    }
  };

  const resendEmail = async () => {
    if (cooldown > 0) return;
    setError(null);
    const ok = await run(() => signUpService.resendVerification({ email }), () => TEXT.resendFailed);
    if (ok) startCooldown();
  };

  const sendPhone = async () => {
    const ok = await run(
      () => signUpService.sendPhoneCode({ email, phone }),
      (err) => signUpErrorText(err, TEXT.smsFailed),
    );
    if (ok) startCooldown();
    return ok;
  };

  const submitPhone = async (e) => {
    e.preventDefault();
    setError(null);
    if (phone.length < 10) {
      setError(TEXT.badPhone);
      return;
    }
    if (await sendPhone()) setStep('phone-verify');
  };

  const resendSms = async () => {
    if (cooldown > 0) return;
    setError(null);
    if (phone.length < 10) {
      setError(TEXT.badPhone);
      return;
    }
    await sendPhone();
  };

  const submitSmsCode = async (code) => {
    if (busyRef.current) return;
    setError(null);
    if (!/^\d{6}$/.test(code)) return setError(TEXT.fullCode);
    const ok = await run(
      () => signUpService.verifyPhone({ email, phone, code }),
      (err) => signUpErrorText(err, TEXT.verifyFailed),
    );
    if (ok) setStep('success');
    else {
      setSmsCode(emptyCode());
      setRefusals((n) => n + 1);
    }
  };

  const resendLink = (onClick) => (
    <p className="mt-6 text-center text-sm text-text-secondary">
      Didn&apos;t receive the code?{' '}
      <button type="button" className={linkClass} onClick={onClick} disabled={busy || cooldown > 0}>
        {cooldown > 0 ? `Resend in ${cooldown}s` : 'Resend code'}
      </button>
    </p>
  );

  const backLink = (text, onClick) => (
    <div className="mt-4 text-center">
      <button type="button" className={linkClass} onClick={onClick}>
        {text}
      </button>
    </div>
  );

  // The two code steps differ only in their texts, boxes and actions.
  const codeStep = ({ icon, title, sentTo, label, digits, setDigits, submit, boxes, button, resend, back, onBack }) => (
    <>
      <StepHeading icon={icon} title={title}>
        We sent a 6-digit code to <strong className="text-text-primary">{sentTo}</strong>
      </StepHeading>
      <ErrorAlert>{error}</ErrorAlert>
      <CodeBoxes label={label} digits={digits} onChange={setDigits} onComplete={submit} disabled={busy} inputs={boxes}
        focusKey={refusals} />
      <Button className="mt-6 w-full" disabled={busy || !isFullCode(digits)} onClick={() => submit(digits.join(''))}>
        <BusyLabel busy={busy} idle={button} working="Verifying..." />
      </Button>
      {resendLink(resend)}
      {backLink(back, onBack)}
    </>
  );

  let body;
  if (step === 'form') {
    body = (
      <>
        <h1 className="text-center text-2xl font-semibold">Create Account</h1>
        <p className="mb-6 mt-1 text-center text-sm text-text-secondary">Sign up for a Zolvar account to get started.</p>
        <ErrorAlert>{error}</ErrorAlert>
        <form onSubmit={submitForm} className="space-y-4">
          <Field id="name" label="Full Name" type="text" placeholder="Jane Doe" autoComplete="name" value={name}
            onChange={(e) => setName(e.target.value)} disabled={busy} />
          <Field id="signup-email" label="Email" type="email" required placeholder="you@example.com"
            autoComplete="email" value={email} onChange={(e) => setEmail(e.target.value)} disabled={busy} />
          <Field id="signup-password" label="Password" type="password" required placeholder="At least 8 characters"
            autoComplete="new-password" value={password} onChange={(e) => setPassword(e.target.value)} disabled={busy} />
          <Field id="confirm-password" label="Confirm Password" type="password" required
            placeholder="Confirm your password" autoComplete="new-password" value={confirm}
            onChange={(e) => setConfirm(e.target.value)} disabled={busy} />
          <Field id="dob" label="Date of Birth" type="date" required max={todayUtc()} value={dob}
            onChange={(e) => setDob(e.target.value)} disabled={busy} />
          <Button type="submit" className="w-full" disabled={busy}>
            <BusyLabel busy={busy} idle="Create Account" working="Creating account..." />
          </Button>
        </form>
        <p className="mt-6 text-center text-sm text-text-secondary">
          Already have an account?{' '}
          <Link to="/sign-in" className={linkClass}>
            Sign In
          </Link>
        </p>
      </>
    );
  } else if (step === 'verify') {
    body = codeStep({
      icon: Mail, title: 'Verify your email', sentTo: email, label: 'Email verification code',
      digits: emailCode, setDigits: setEmailCode, submit: submitEmailCode, boxes: emailBoxes,
      button: 'Verify Email', resend: resendEmail, back: '← Back to sign up',
      onBack: () => {
        setError(null);
        setStep('form');
      },
    });
  } else if (step === 'phone') {
    body = (
      <>
        <StepHeading icon={Smartphone} title="Verify your phone">
          Enter your phone number to receive a verification code via SMS.
        </StepHeading>
        <ErrorAlert>{error}</ErrorAlert>
        <form onSubmit={submitPhone} className="space-y-4">
          <Field id="phone" label="Phone Number" type="tel" required autoFocus placeholder="+1234567890"
            hint="Include country code (e.g. +1 for US, +92 for PK)" value={phone}
            onChange={(e) => setPhone(e.target.value)} disabled={busy} />
          <Button type="submit" className="w-full" disabled={busy || phone === ''}>
            <BusyLabel busy={busy} idle="Send Verification Code" working="Sending code..." />
          </Button>
        </form>
      </>
    );
  } else if (step === 'phone-verify') {
    body = codeStep({
      icon: Smartphone, title: 'Enter SMS code', sentTo: phone, label: 'SMS verification code',
      digits: smsCode, setDigits: setSmsCode, submit: submitSmsCode, boxes: smsBoxes,
      button: 'Verify Phone', resend: resendSms, back: '← Change phone number',
      onBack: () => {
        setError(null);
        setSmsCode(emptyCode());
        setStep('phone');
      },
    });
  } else {
    body = (
      <>
        <StepHeading icon={CheckCircle2} iconClass="text-success" title="Account Verified!">
          <p>Your email and phone have been verified successfully.</p>
          <p className="mt-1">Please sign in to continue.</p>
        </StepHeading>
        <Button className="w-full" onClick={() => navigate('/sign-in')}>
          Go to Sign In
        </Button>
      </>
    );
  }

  return <AuthFrame>{body}</AuthFrame>;
}
