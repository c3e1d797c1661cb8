import { useEffect, useRef, useState } from 'react';
import { Navigate, useLocation, useNavigate } from 'react-router';
import { Mail, Smartphone } from 'lucide-react';
import { useSessionStore } from '../../../stores/sessionStore.js';
import { signUpErrorText, signUpService } from '../service.js';
import AuthFrame from './AuthFrame.jsx';
import { emptyCode } from './CodeBoxes.jsx';
import { CodeStep, FormStep, PhoneStep, SuccessStep } from './SignUpSteps.jsx';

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

export default function SignUpPage() {
  const location = useLocation();
  const navigate = useNavigate();
  const isAuthenticated = useSessionStore((s) => s.isAuthenticated);
  const [step, setStep] = useState(() => initialStep(location.state));
  const [fields, setFields] = useState(() => ({
    name: '', email: location.state?.email ?? '', password: '', confirm: '', dob: '',
  }));
  const { name, email, password, confirm } = fields;
  const setField = (key, value) => setFields((f) => ({ ...f, [key]: value }));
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

  // A six-digit code sent to the email or the phone: `next` once `verify`
  // accepts it; a refusal empties the boxes (`setDigits`) and focuses the first.
  const submitCode = async (code, verify, next, setDigits) => {
    if (busyRef.current) return;
    setError(null);
    if (!/^\d{6}$/.test(code)) return setError(TEXT.fullCode);
    const ok = await run(() => verify(code), (err) => signUpErrorText(err, TEXT.verifyFailed));
    if (ok) setStep(next);
    else {
      setDigits(emptyCode());
      setRefusals((n) => n + 1);
    }
  };

  const submitEmailCode = (code) =>
    submitCode(code, (c) => signUpService.verifyEmail({ email, code: c }), 'phone', setEmailCode);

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

  const submitSmsCode = (code) =>
    submitCode(code, (c) => signUpService.verifyPhone({ email, phone, code: c }), 'success', setSmsCode);

  const shared = { busy, error };
  let body;
  if (step === 'form') {
    body = <FormStep {...shared} fields={fields} set={setField} onSubmit={submitForm} />;
  } else if (step === 'verify') {
    body = (
      <CodeStep {...shared} icon={Mail} title="Verify your email" sentTo={email} label="Email verification code"
        digits={emailCode} setDigits={setEmailCode} submit={submitEmailCode} boxes={emailBoxes} focusKey={refusals}
        button="Verify Email" cooldown={cooldown} onResend={resendEmail} back="← Back to sign up"
        onBack={() => {
          setError(null);
          setStep('form');
        }} />
    );
  } else if (step === 'phone') {
    body = <PhoneStep {...shared} icon={Smartphone} phone={phone} setPhone={setPhone} onSubmit={submitPhone} />;
  } else if (step === 'phone-verify') {
    body = (
      <CodeStep {...shared} icon={Smartphone} title="Enter SMS code" sentTo={phone} label="SMS verification code"
        digits={smsCode} setDigits={setSmsCode} submit={submitSmsCode} boxes={smsBoxes} focusKey={refusals}
        button="Verify Phone" cooldown={cooldown} onResend={resendSms} back="← Change phone number"
        onBack={() => {
          setError(null);
          setSmsCode(emptyCode());
          setStep('phone');
        }} />
    );
  } else {
    body = <SuccessStep onContinue={() => navigate('/sign-in')} />;
  }

  return <AuthFrame>{body}</AuthFrame>;
}
