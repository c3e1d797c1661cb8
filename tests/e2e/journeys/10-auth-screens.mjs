// The sign-in screen and the sign-up form as a signed-out user first meets
// them: texts, screenshots, layout, axe and the keyboard.
import { expect } from '../lib/journey.mjs';
import { inspectScreen } from '../lib/screens.mjs';

export const name = 'sign-in and sign-up screens';

export async function run(t) {
  const s = await t.launch('/');

  await t.check('a first start without a stored session shows the sign-in screen', async () => {
    await s.waitFor('h1', { text: 'Sign In' });
    expect((await s.path()) === '/sign-in', `at ${await s.currentUrl()}`);
    const texts = await s.exec('return document.body.innerText');
    for (const text of ['Sign in to your Zolvar account to get started.', "Don't have an account?", 'Sign Up']) {
      expect(texts.includes(text), `missing "${text}"`);
    }
  });
  await inspectScreen(t, s, 'sign-in');

  await t.check('"Sign Up" opens the account form', async () => {
    await s.clickOn('a[href="/sign-up"]');
    await s.waitFor('h1', { text: 'Create Account' });
  });
  await inspectScreen(t, s, 'sign-up-form');
}
