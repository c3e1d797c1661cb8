// The views of the five sign-up steps. They hold no state: SignUpPage gives
// each its values, the busy flag, the error text and the actions.
import { Link } from 'react-router';
import { CheckCircle2 } from 'lucide-react';
import clsx from 'clsx';
import { Button, Field, Spinner, focusRing } from '../../../ui/index.js';
import { ErrorAlert } from './AuthFrame.jsx';
import CodeBoxes, { isFullCode } from './CodeBoxes.jsx';

const linkClass = clsx(
  'rounded text-sm font-medium text-primary hover:underline disabled:cursor-not-allowed disabled:opacity-50',
  focusRing,
);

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

// `fields` holds the five values, `set(key, value)` changes one.
export function FormStep({ fields, set, busy, error, onSubmit }) {
  const input = (key) => ({ value: fields[key], onChange: (e) => set(key, e.target.value), disabled: busy });
  return (
    <>
      <h1 className="text-center text-2xl font-semibold">Create Account</h1>
      <p className="mb-6 mt-1 text-center text-sm text-text-secondary">Sign up for a Zolvar account to get started.</p>
      <ErrorAlert>{error}</ErrorAlert>
      <form onSubmit={onSubmit} className="space-y-4">
        <Field id="name" label="Full Name" type="text" placeholder="Jane Doe" autoComplete="name" {...input('name')} />
        <Field id="signup-email" label="Email" type="email" required placeholder="you@example.com" autoComplete="email"
          {...input('email')} />
        <Field id="signup-password" label="Password" type="password" required placeholder="At least 8 characters"
          autoComplete="new-password" {...input('password')} />
        <Field id="confirm-password" label="Confirm Password" type="password" required
          placeholder="Confirm your password" autoComplete="new-password" {...input('confirm')} />
        <Field id="dob" label="Date of Birth" type="date" required max={todayUtc()} {...input('dob')} />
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
}

// The e-mail code and the SMS code steps.
export function CodeStep({
  icon, title, sentTo, label, digits, setDigits, submit, boxes, focusKey, button, busy, error, cooldown, onResend, back,
  onBack,
}) {
  return (
    <>
      <StepHeading icon={icon} title={title}>
        We sent a 6-digit code to <strong className="text-text-primary">{sentTo}</strong>
      </StepHeading>
      <ErrorAlert>{error}</ErrorAlert>
      <CodeBoxes label={label} digits={digits} onChange={setDigits} onComplete={submit} disabled={busy} inputs={boxes}
        focusKey={focusKey} />
      <Button className="mt-6 w-full" disabled={busy || !isFullCode(digits)} onClick={() => submit(digits.join(''))}>
        <BusyLabel busy={busy} idle={button} working="Verifying..." />
      </Button>
      <p className="mt-6 text-center text-sm text-text-secondary">
        Didn&apos;t receive the code?{' '}
        <button type="button" className={linkClass} onClick={onResend} disabled={busy || cooldown > 0}>
          {cooldown > 0 ? `Resend in ${cooldown}s` : 'Resend code'}
        </button>
      </p>
      <div className="mt-4 text-center">
        <button type="button" className={linkClass} onClick={onBack}>
          {back}
        </button>
      </div>
    </>
  );
}

export function PhoneStep({ icon, phone, setPhone, busy, error, onSubmit }) {
  return (
    <>
      <StepHeading icon={icon} title="Verify your phone">
        Enter your phone number to receive a verification code via SMS.
      </StepHeading>
      <ErrorAlert>{error}</ErrorAlert>
      <form onSubmit={onSubmit} className="space-y-4">
        <Field id="phone" label="Phone Number" type="tel" required autoFocus placeholder="+1234567890"
          hint="Include country code (e.g. +1 for US, +92 for PK)" value={phone}
          onChange={(e) => setPhone(e.target.value)} disabled={busy} />
        <Button type="submit" className="w-full" disabled={busy || phone === ''}>
          <BusyLabel busy={busy} idle="Send Verification Code" working="Sending code..." />
        </Button>
      </form>
    </>
  );
}

export function SuccessStep({ onContinue }) {
  return (
    <>
      <StepHeading icon={CheckCircle2} iconClass="text-success" title="Account Verified!">
        <p>Your email and phone have been verified successfully.</p>
        <p className="mt-1">Please sign in to continue.</p>
      </StepHeading>
      <Button className="w-full" onClick={onContinue}>
        Go to Sign In
      </Button>
    </>
  );
}
