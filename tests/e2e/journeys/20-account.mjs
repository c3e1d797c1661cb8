// The account from end to end in the real window, against the fake account
// service: sign up, verify the e-mail and the phone, find the stored
// session, sign out, sign in, restart and arrive signed in, and sign in
// offline with the service stopped. Screenshots and checks of every screen
// on the way.
import { writeFileSync } from 'node:fs';
import { expect } from '../lib/journey.mjs';
import { EMAIL_CODE, SMS_CODE } from '../lib/fake-account.mjs';
import { inspectScreen, resizeTo } from '../lib/screens.mjs';

export const name = 'account journey';

const EMAIL = 'ada@example.com';
const PASSWORD = 'correct-horse-9';
const PHONE = '+1 555 123 4567';

// Sets a field the way typing does, for the date field whose parts WebDriver
// cannot type into in every locale.
const setField = (s, id, value) =>
  s.exec(`const el = document.getElementById(arguments[0]);
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, arguments[1]);
    el.dispatchEvent(new Event('input', { bubbles: true }));`, [id, value]);

const typeCode = (s, code) => s.keys(...code.split(''));

function lastRequest(t, path) {
  const found = t.account.requests.filter((r) => r.path === path);
  return found[found.length - 1];
}

async function signInWith(s) {
  await s.typeInto('#email', EMAIL);
  await s.typeInto('#password', PASSWORD);
  await s.clickOn('button[type=submit]');
}

const headerTitle = (s, text) => s.waitFor('header h1', { text, timeout: 15000 });

export async function run(t) {
  let s = await t.launch('/sign-up');
  const probe = await s.page("return await call('get_session', {});");
  if (!probe.ok) {
    t.skip('account journey', `the backend answers get_session with ${JSON.stringify(probe.value)}`);
    return;
  }

  await t.step('the form creates the account at the account service and asks for the e-mail code', async () => {
    await s.waitFor('h1', { text: 'Create Account' });
    await s.typeInto('#name', 'Ada Lovelace');
    await s.typeInto('#signup-email', EMAIL);
    await s.typeInto('#signup-password', PASSWORD);
    await s.typeInto('#confirm-password', PASSWORD);
    await setField(s, 'dob', '1990-05-01');
    await s.clickOn('button[type=submit]');
    await s.waitFor('h1', { text: 'Verify your email' });
    const req = lastRequest(t, '/v1/auth/sign-up');
    expect(req && req.body.email === EMAIL && req.body.displayName === 'Ada Lovelace', `sign-up request: ${JSON.stringify(req)}`);
  });
  await inspectScreen(t, s, 'sign-up-verify');

  await t.step('a wrong e-mail code shows the service\'s text and empties the boxes', async () => {
    await s.exec("document.querySelector('[role=group] input').focus()");
    await typeCode(s, '000000');
    await s.waitFor('[role=alert]', { text: 'Invalid verification code' });
    const boxes = await s.exec("return Array.from(document.querySelectorAll('[role=group] input')).map((i) => i.value).join('')");
    expect(boxes === '', `boxes hold ${boxes}`);
  });

  await t.step('the e-mail code reaches the built-in origin\'s stand-in and the phone step follows', async () => {
    await typeCode(s, EMAIL_CODE);
    await s.waitFor('h1', { text: 'Verify your phone' });
    const req = lastRequest(t, '/v1/auth/verify-email');
    expect(req && req.body.code === EMAIL_CODE && req.body.email === EMAIL, `verify-email request: ${JSON.stringify(req)}`);
  });
  await inspectScreen(t, s, 'sign-up-phone');

  await t.step('the number as typed goes to send-phone-code and the SMS step follows', async () => {
    await s.typeInto('#phone', PHONE);
    await s.clickOn('button[type=submit]');
    await s.waitFor('h1', { text: 'Enter SMS code' });
    const req = lastRequest(t, '/v1/auth/send-phone-code');
    expect(req && req.body.phone === PHONE, `send-phone-code request: ${JSON.stringify(req)}`);
    await s.waitFor('button', { text: 'Resend in ' });
  });
  await inspectScreen(t, s, 'sign-up-phone-verify');

  await t.step('the SMS code verifies the phone and the flow ends on its success step', async () => {
    await s.exec("document.querySelector('[role=group] input').focus()");
    await typeCode(s, SMS_CODE);
    await s.waitFor('h1', { text: 'Account Verified!' });
    const req = lastRequest(t, '/v1/auth/verify-phone');
    expect(req && req.body.code === SMS_CODE && req.body.phone === PHONE, `verify-phone request: ${JSON.stringify(req)}`);
  });
  await inspectScreen(t, s, 'sign-up-success');

  await t.step('"Go to Sign In" leads to sign-in; the new account\'s stored session opens the guarded screens', async () => {
    await s.clickOn('button', { text: 'Go to Sign In' });
    await s.waitFor('h1', { text: 'Sign In' });
    await s.open('zolvar://app/account');
    await headerTitle(s, 'Account');
    const shown = await s.exec("return document.getElementById('account-email').value");
    expect(shown === EMAIL, `account screen shows ${shown}`);
  });
  await inspectScreen(t, s, 'account');

  await t.step('signing out through the dialog ends the session', async () => {
    await s.clickOn('aside button', { text: 'Sign Out' });
    await s.waitFor('[role=dialog]', { text: 'Are you sure you want to sign out?' });
  });
  await inspectScreen(t, s, 'sign-out-dialog');
  await t.step('confirming the dialog signs out, and a guarded path then shows sign-in', async () => {
    await s.clickOn('[role=dialog] button', { text: 'Sign Out' });
    await s.waitFor('h1', { text: 'Sign In' });
    const stored = await s.page("return await call('get_session', {});");
    expect(stored.ok && stored.value === null, `get_session after sign-out: ${JSON.stringify(stored)}`);
    await s.open('zolvar://app/models');
    await s.waitFor('h1', { text: 'Sign In' });
  });

  await t.step('signing in with the account service returns to the turned-away path', async () => {
    await signInWith(s);
    await headerTitle(s, 'Models');
    expect(lastRequest(t, '/v1/auth/sign-in'), 'no sign-in request reached the service');
  });

  await t.step('after a restart the window arrives signed in', async () => {
    await t.quit(s);
    s = await t.launch('/');
    await headerTitle(s, 'Chat');
    const name = await s.exec("return document.querySelector('button[aria-controls=user-menu]').textContent");
    expect(name.includes('Ada Lovelace'), `user button reads ${name}`);
  });

  await t.step('below 768 px the sidebar becomes a drawer that closes on a move', async () => {
    await resizeTo(s, 760);
    await s.clickOn('button[aria-label="Open navigation menu"]');
    await s.clickOn('aside a[href="/models"]');
    await headerTitle(s, 'Models');
    const left = await s.exec("return document.querySelectorAll('aside').length");
    expect(left === 0, `the drawer stayed open (${left} sidebars)`);
    writeFileSync(`${t.outDir}/layout-drawer-760-light.png`, await s.screenshot());
    await resizeTo(s, 1200);
    await s.waitFor('aside a[href="/models"][aria-current="page"]');
  });

  await t.step('with the service stopped, signing in falls back to the stored session', async () => {
    await t.account.stop();
    const before = t.account.requests.length;
    await s.open('zolvar://app/sign-in');
    await s.waitFor('h1', { text: 'Sign In' });
    await signInWith(s);
    await headerTitle(s, 'Chat');
    expect(t.account.requests.length === before, 'a request reached the stopped service');
  });

  await t.step('started from the command line, a sign-in shows the card and the application closes', async () => {
    await t.quit(s);
    await t.account.start();
    s = await t.launch('/sign-in', { args: ['--from-cli'] });
    await s.waitFor('h1', { text: 'Sign In' });
    await signInWith(s);
    await s.waitFor('h1', { text: 'Signed in!' });
    writeFileSync(`${t.outDir}/sign-in-cli-card-1200-light.png`, await s.screenshot());
    const end = Date.now() + 10000;
    let alive = true;
    while (alive && Date.now() < end) {
      await new Promise((r) => setTimeout(r, 500));
      alive = await s.exec('return 1').then(() => true, () => false);
    }
    expect(!alive, 'the application was still running 10 s after the sign-in');
  });
}
