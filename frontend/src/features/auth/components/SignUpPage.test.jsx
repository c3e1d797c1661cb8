import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { currentLocation, renderApp, sampleSession } from '../../../test/render.jsx';
import { deferred, installFakeBridge } from '../../../test/fakeBridge.js';
import { useSessionStore } from '../../../stores/sessionStore.js';

afterEach(() => vi.useRealTimers());

const ok = () => null;
function installSignUp(overrides = {}) {
  return installFakeBridge({
    sign_up: ({ email, displayName }) => sampleSession({ email, displayName, phone: '' }),
    verify_email: ok,
    resend_verification: ok,
    send_phone_code: ok,
    verify_phone: ok,
    ...overrides,
  });
}

const boxes = (name) => Array.from(screen.getByRole('group', { name }).querySelectorAll('input'));
const digits = (name) => boxes(name).map((b) => b.value).join('|');

async function fillForm(user, { name = 'Ada', email = 'ada@example.com', pw = 'password1', confirm = pw, dob = '1990-05-01' } = {}) {
  if (name) await user.type(screen.getByLabelText('Full Name'), name);
  await user.type(screen.getByLabelText('Email'), email);
  await user.type(screen.getByLabelText('Password'), pw);
  await user.type(screen.getByLabelText('Confirm Password'), confirm);
  fireEvent.change(screen.getByLabelText('Date of Birth'), { target: { value: dob } });
  await user.click(screen.getByRole('button', { name: 'Create Account' }));
}

describe('the account form', () => {
  it('shows its texts and fields in order', () => {
    installSignUp();
    renderApp('/sign-up');
    expect(screen.getByRole('heading', { name: 'Create Account' })).toBeTruthy();
    expect(screen.getByText('Sign up for a Zolvar account to get started.')).toBeTruthy();
    const fields = Array.from(document.querySelectorAll('form input')).map((i) => [
      i.id, i.type, i.required, i.placeholder, i.getAttribute('autocomplete'),
    ]);
    expect(fields).toEqual([
      ['name', 'text', false, 'Jane Doe', 'name'],
      ['signup-email', 'email', true, 'you@example.com', 'email'],
      ['signup-password', 'password', true, 'At least 8 characters', 'new-password'],
      ['confirm-password', 'password', true, 'Confirm your password', 'new-password'],
      ['dob', 'date', true, '', null],
    ]);
    expect(screen.getByLabelText('Date of Birth').max).toBe(new Date().toISOString().slice(0, 10));
    expect(screen.getByRole('link', { name: 'Sign In' }).getAttribute('href')).toBe('/sign-in');
  });

  it.each([
    ['a mismatch, even when short', { pw: 'short', confirm: 'other' }, 'Passwords do not match.'],
    ['seven characters', { pw: 'seven77' }, 'Password must be at least 8 characters.'],
  ])('refuses %s without a call', async (_label, form, text) => {
    const fake = installSignUp();
    renderApp('/sign-up');
    await fillForm(userEvent.setup(), form);
    expect(screen.getByRole('alert').textContent).toBe(text);
    expect(fake.calls).toEqual([]);
  });

  it.each([
    ['a name', 'Ada', 'Ada'],
    ['an empty name', '', null],
  ])('sends sign_up with %s, clears the window session and asks for the e-mail code', async (_l, name, displayName) => {
    const fake = installSignUp();
    useSessionStore.setState({ error: 'old' });
    renderApp('/sign-up');
    await fillForm(userEvent.setup(), { name });
    expect(await screen.findByRole('heading', { name: 'Verify your email' })).toBeTruthy();
    expect(fake.argsOf('sign_up')).toEqual([{ email: 'ada@example.com', password: 'password1', displayName }]);
    expect(useSessionStore.getState()).toMatchObject({ session: null, isAuthenticated: false, error: null });
    expect(document.activeElement).toBe(boxes('Email verification code')[0]);
    expect(screen.getByRole('button', { name: 'Resend code' }).disabled).toBe(false);
  });

  it('shows "Creating account..." and disables the inputs while sign_up runs', async () => {
    const answer = deferred();
    installSignUp({ sign_up: () => answer.promise });
    renderApp('/sign-up');
    await fillForm(userEvent.setup());
    expect(screen.getByRole('button', { name: /Creating account\.\.\./ }).disabled).toBe(true);
    expect(screen.getByLabelText('Email').disabled).toBe(true);
    expect(screen.getByRole('link', { name: 'Sign In' })).toBeTruthy();
    await act(async () => answer.resolve(sampleSession()));
  });

  it.each([
    ['an ErrorPayload', { code: 'AUTH_ERROR', message: 'Auth error: Email taken' }, 'Auth error: Email taken'],
    ['a script Error', new Error('gone'), 'gone'],
    ['a dispatcher string', 'invalid args', 'Sign up failed. Please try again.'],
  ])('shows %s from sign_up and keeps every value', async (_l, rejection, text) => {
    installSignUp({ sign_up: () => { throw rejection; } });
    renderApp('/sign-up');
    await fillForm(userEvent.setup());
    expect((await screen.findByRole('alert')).textContent).toBe(text);
    expect(screen.getByLabelText('Full Name').value).toBe('Ada');
    expect(screen.getByLabelText('Date of Birth').value).toBe('1990-05-01');
  });
});

describe('the e-mail code step', () => {
  const atVerify = () => renderApp('/sign-up', { step: 'verify', email: 'ada@example.com' });

  it('sends the typed code at the sixth digit and moves on to the phone step', async () => {
    const fake = installSignUp();
    atVerify();
    expect(screen.getByText('ada@example.com').tagName).toBe('STRONG');
    const user = userEvent.setup();
    await user.keyboard('12345');
    expect(screen.getByRole('button', { name: 'Verify Email' }).disabled).toBe(true);
    await user.keyboard('6');
    expect(await screen.findByRole('heading', { name: 'Verify your phone' })).toBeTruthy();
    expect(fake.argsOf('verify_email')).toEqual([{ email: 'ada@example.com', code: '123456' }]);
    expect(fake.argsOf('resend_verification')).toEqual([]);
  });

  it.each([
    ['an ErrorPayload', { code: 'AUTH_ERROR', message: 'Auth error: Invalid code' }, 'Auth error: Invalid code'],
    ['a dispatcher string', 'Command verify_email not found', 'Verification failed. Please try again.'],
  ])('on %s shows the text, empties the boxes and takes a new code from the first', async (_l, rejection, text) => {
    const answer = deferred();
    const fake = installSignUp({ verify_email: () => answer.promise });
    atVerify();
    const user = userEvent.setup();
    await user.keyboard('654321');
    await act(async () => answer.reject(rejection));
    expect((await screen.findByRole('alert')).textContent).toBe(text);
    expect(digits('Email verification code')).toBe('|||||');
    expect(document.activeElement).toBe(boxes('Email verification code')[0]);
    fake.commands.verify_email = () => null;
    await user.keyboard('123456');
    expect(fake.argsOf('verify_email').map((a) => a.code)).toEqual(['654321', '123456']);
  });

  it('ignores letters, cuts a longer value to its last character and moves back on Backspace', async () => {
    installSignUp();
    atVerify();
    const user = userEvent.setup();
    await user.keyboard('a');
    expect(digits('Email verification code')).toBe('|||||');
    await user.keyboard('1');
    expect(document.activeElement).toBe(boxes('Email verification code')[1]);
    fireEvent.change(boxes('Email verification code')[0], { target: { value: '19' } });
    expect(digits('Email verification code')).toBe('9|||||');
    await user.keyboard('{Backspace}');
    expect(document.activeElement).toBe(boxes('Email verification code')[0]);
    expect(digits('Email verification code')).toBe('9|||||');
    await user.keyboard('{Backspace}');
    expect(document.activeElement).toBe(boxes('Email verification code')[0]);
  });

  it.each([
    ['six digits among other text', 'code: 12-34 56!', '1|2|3|4|5|6', 5, true],
    ['two digits', 'x42', '4|2||||', 2, false],
    ['no digits', 'abc', '|||||', 0, false],
  ])('pastes %s', async (_l, text, expected, focused, submitted) => {
    const fake = installSignUp({ verify_email: () => new Promise(() => {}) });
    atVerify();
    fireEvent.paste(boxes('Email verification code')[3], { clipboardData: { getData: () => text } });
    expect(digits('Email verification code')).toBe(expected);
    expect(fake.argsOf('verify_email').length).toBe(submitted ? 1 : 0);
    if (!submitted) expect(document.activeElement).toBe(boxes('Email verification code')[focused]);
  });

  it('resends, counts down from 60 and offers the link again at 0', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const fake = installSignUp();
    atVerify();
    await userEvent.setup({ advanceTimers: vi.advanceTimersByTime }).click(screen.getByRole('button', { name: 'Resend code' }));
    expect(fake.argsOf('resend_verification')).toEqual([{ email: 'ada@example.com' }]);
    expect((await screen.findByRole('button', { name: 'Resend in 60s' })).disabled).toBe(true);
    await act(async () => vi.advanceTimersByTime(59000));
    expect(screen.getByRole('button', { name: 'Resend in 1s' })).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(1000));
    expect(screen.getByRole('button', { name: 'Resend code' }).disabled).toBe(false);
  });

  it('reports a failed resend with its fixed text and starts no countdown', async () => {
    installSignUp({ resend_verification: () => { throw { code: 'AUTH_ERROR', message: 'Auth error: slow down' }; } });
    atVerify();
    await userEvent.setup().click(screen.getByRole('button', { name: 'Resend code' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Failed to resend code. Please try again.');
    expect(screen.getByRole('button', { name: 'Resend code' })).toBeTruthy();
  });

  it('goes back to the form with its values, the error cleared', async () => {
    installSignUp({ verify_email: () => { throw { message: 'bad' }; } });
    renderApp('/sign-up');
    const user = userEvent.setup();
    await fillForm(user);
    await screen.findByRole('heading', { name: 'Verify your email' });
    await user.keyboard('111111');
    await screen.findByRole('alert');
    await user.click(screen.getByRole('button', { name: '← Back to sign up' }));
    expect(screen.getByRole('heading', { name: 'Create Account' })).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByLabelText('Email').value).toBe('ada@example.com');
  });
});

describe('the phone steps', () => {
  const atPhone = () => renderApp('/sign-up', { step: 'phone', email: 'ada@example.com' });

  it('shows its texts, focuses the number and keeps the button off while it is empty', () => {
    installSignUp();
    atPhone();
    expect(screen.getByText('Enter your phone number to receive a verification code via SMS.')).toBeTruthy();
    expect(screen.getByText('Include country code (e.g. +1 for US, +92 for PK)')).toBeTruthy();
    const phone = screen.getByLabelText('Phone Number');
    expect([phone.id, phone.type, phone.required, document.activeElement]).toEqual(['phone', 'tel', true, phone]);
    expect(screen.getByRole('button', { name: 'Send Verification Code' }).disabled).toBe(true);
  });

  it.each([
    ['nine characters counting spaces and the plus', '+12 345 6', false],
    ['eleven characters with spaces, exactly as typed', '+1 234 5678', true],
  ])('with %s sends: %s', async (_l, number, sent) => {
    const fake = installSignUp();
    atPhone();
    const user = userEvent.setup();
    await user.type(screen.getByLabelText('Phone Number'), number);
    await user.click(screen.getByRole('button', { name: 'Send Verification Code' }));
    if (sent) {
      expect(await screen.findByRole('heading', { name: 'Enter SMS code' })).toBeTruthy();
      expect(fake.argsOf('send_phone_code')).toEqual([{ email: 'ada@example.com', phone: number }]);
      expect(screen.getByText(number).tagName).toBe('STRONG');
      expect(screen.getByRole('button', { name: 'Resend in 60s' })).toBeTruthy();
    } else {
      expect(screen.getByRole('alert').textContent).toBe(
        'Please enter a valid phone number with country code (e.g. +1234567890).',
      );
      expect(fake.calls).toEqual([]);
    }
  });

  it.each([
    [{ code: 'NETWORK_ERROR', message: 'Network error: down' }, 'Network error: down'],
    [42, 'Failed to send SMS. Please try again.'],
  ])('keeps the step when send_phone_code fails with %j', async (rejection, text) => {
    installSignUp({ send_phone_code: () => { throw rejection; } });
    atPhone();
    const user = userEvent.setup();
    await user.type(screen.getByLabelText('Phone Number'), '+1234567890');
    await user.click(screen.getByRole('button', { name: 'Send Verification Code' }));
    expect((await screen.findByRole('alert')).textContent).toBe(text);
    expect(screen.getByRole('heading', { name: 'Verify your phone' })).toBeTruthy();
  });

  async function toSmsStep() {
    atPhone();
    const user = userEvent.setup(vi.isFakeTimers() ? { advanceTimers: vi.advanceTimersByTime } : {});
    await user.type(screen.getByLabelText('Phone Number'), '+1234567890');
    await user.click(screen.getByRole('button', { name: 'Send Verification Code' }));
    await screen.findByRole('heading', { name: 'Enter SMS code' });
    return user;
  }

  it('verifies the SMS code and ends on the success step, which leads to sign-in', async () => {
    const fake = installSignUp();
    const user = await toSmsStep(fake);
    await user.keyboard('246810');
    expect(await screen.findByRole('heading', { name: 'Account Verified!' })).toBeTruthy();
    expect(fake.argsOf('verify_phone')).toEqual([{ email: 'ada@example.com', phone: '+1234567890', code: '246810' }]);
    expect(screen.getByText('Your email and phone have been verified successfully.')).toBeTruthy();
    expect(screen.getByText('Please sign in to continue.')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: 'Go to Sign In' }));
    expect(currentLocation().pathname).toBe('/sign-in');
  });

  it('empties the SMS boxes on a failed code, and the resend restarts the countdown', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const fake = installSignUp({ verify_phone: () => { throw new Error('expired'); } });
    const user = await toSmsStep(fake);
    await user.keyboard('111111');
    expect((await screen.findByRole('alert')).textContent).toBe('expired');
    expect(digits('SMS verification code')).toBe('|||||');
    await act(async () => vi.advanceTimersByTime(30000));
    expect(screen.getByRole('button', { name: /Resend in 3\ds/ }).disabled).toBe(true);
    await act(async () => vi.advanceTimersByTime(30000));
    await user.click(screen.getByRole('button', { name: 'Resend code' }));
    expect(fake.argsOf('send_phone_code')).toHaveLength(2);
    expect(await screen.findByRole('button', { name: 'Resend in 60s' })).toBeTruthy();
    expect(screen.getByRole('heading', { name: 'Enter SMS code' })).toBeTruthy();
  });

  it('returns to the number with "← Change phone number", boxes emptied', async () => {
    const fake = installSignUp({ verify_phone: () => new Promise(() => {}) });
    const user = await toSmsStep(fake);
    await user.keyboard('12');
    await user.click(screen.getByRole('button', { name: '← Change phone number' }));
    expect(screen.getByRole('heading', { name: 'Verify your phone' })).toBeTruthy();
    expect(screen.getByLabelText('Phone Number').value).toBe('+1234567890');
    await user.click(screen.getByRole('button', { name: 'Send Verification Code' }));
    await screen.findByRole('heading', { name: 'Enter SMS code' });
    expect(digits('SMS verification code')).toBe('|||||');
  });
});

describe('while a step\'s command runs', () => {
  it.each([
    ['verify', 'verify_email', async (user) => user.keyboard('123456'), 'Verifying...', 'Email verification code'],
    ['phone', 'send_phone_code', async (user) => {
      await user.type(screen.getByLabelText('Phone Number'), '+1234567890');
      await user.click(screen.getByRole('button', { name: 'Send Verification Code' }));
    }, 'Sending code...', null],
  ])('at %s, %s shows %3$s and disables the controls, the back link excepted', async (step, command, act1, label, group) => {
    const answer = deferred();
    installSignUp({ [command]: () => answer.promise });
    renderApp('/sign-up', { step, email: 'ada@example.com' });
    const user = userEvent.setup();
    await act1(user);
    const button = screen.getByRole('button', { name: new RegExp(label.replace(/\./g, '\\.')) });
    expect(button.disabled).toBe(true);
    if (group) {
      expect(boxes(group).every((b) => b.disabled)).toBe(true);
      expect(screen.getByRole('button', { name: 'Resend code' }).disabled).toBe(true);
      expect(screen.getByRole('button', { name: '← Back to sign up' }).disabled).toBe(false);
    } else {
      expect(screen.getByLabelText('Phone Number').disabled).toBe(true);
    }
    await act(async () => answer.resolve(null));
  });
});

describe('the first step', () => {
  it.each([
    [{ step: 'phone', email: 'a@b.c' }, 'Verify your phone'],
    [{ step: 'verify', email: 'a@b.c' }, 'Verify your email'],
    [{ step: 'phone', email: '' }, 'Create Account'],
    [{ step: 'success', email: 'a@b.c' }, 'Create Account'],
    [undefined, 'Create Account'],
  ])('for the state %j is %s', (state, heading) => {
    installSignUp();
    renderApp('/sign-up', state);
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe(heading);
  });

  it('sends a signed-in user on from the form', async () => {
    installFakeBridge({ get_session: () => sampleSession() });
    useSessionStore.getState().setSession(sampleSession());
    renderApp('/sign-up', { from: { pathname: '/models' } });
    expect(await screen.findByRole('heading', { level: 1, name: 'Models' })).toBeTruthy();
  });

  it('advances without commands in a plain browser', async () => {
    renderApp('/sign-up');
    await fillForm(userEvent.setup());
    expect(await screen.findByRole('heading', { name: 'Verify your email' })).toBeTruthy();
  });
});
