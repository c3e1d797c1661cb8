// The keyboard and the notes in the real window: the settings drop-downs'
// focus ring against a switch's, Escape on the user menu and on a dialog
// over the narrow drawer (one layer at a time, the focus on a control that
// is still there), and the account screen's note for "Delete Account" in
// view. Screenshots: settings-dropdown-focus.png, user-menu-open.png, user-menu-after-escape.png and
// account-delete-note.png.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect } from '../lib/journey.mjs';
import { resizeTo } from '../lib/screens.mjs';
import { Keys, until } from '../lib/webdriver.mjs';

export const name = 'keyboard and notes';

const USER_BUTTON = 'header button[aria-controls="user-menu"]';

// Presses Tab until the element `css` holds the focus (a real key each time,
// so the focus counts as the keyboard's); answers its focus ring as drawn.
async function tabTo(s, css) {
  for (let i = 0; i < 40; i++) {
    await s.keys(Keys.TAB);
    const ring = await s.exec(`const el = document.querySelector(arguments[0]);
      if (document.activeElement !== el) return null;
      const st = getComputedStyle(el);
      return { shadow: st.boxShadow, outline: st.outlineStyle + ' ' + st.outlineWidth, visible: el.matches(':focus-visible') };`, [css]);
    if (ring) return ring;
  }
  throw new Error(`Tab never reached ${css}`);
}

const focusedIs = (s, css) => s.exec(`return document.activeElement === document.querySelector(arguments[0])`, [css]);

export async function run(t) {
  const s = await t.launchSignedIn('/');
  await resizeTo(s, 1200);
  await s.clickOn('aside a[href="/settings"]');

  await t.check('the settings drop-downs show the focus ring of the switches when the keyboard reaches them', async () => {
    await s.waitFor('#update-frequency');
    await s.exec(`document.activeElement?.blur(); document.querySelector('main p').scrollIntoView();`);
    const frequency = await tabTo(s, '#update-frequency');
    const launch = await tabTo(s, '#launch-at-startup');
    const view = await tabTo(s, '#default-view');
    writeFileSync(join(t.outDir, 'settings-dropdown-focus.png'), await s.screenshot());
    writeFileSync(join(t.outDir, 'keyboard-settings-rings.json'), JSON.stringify({ frequency, launch, view }, null, 2));
    expect(launch.shadow !== 'none', `the switch shows no ring: ${JSON.stringify(launch)}`);
    for (const [what, ring] of [['Check Frequency', frequency], ['Default View', view]]) {
      expect(ring.shadow === launch.shadow, `${what}: ${JSON.stringify(ring)} against the switch's ${JSON.stringify(launch)}`);
    }
  });

  await t.check('Escape closes the user menu and leaves the focus on its button', async () => {
    await s.clickOn(USER_BUTTON);
    await s.waitFor('#user-menu');
    writeFileSync(join(t.outDir, 'user-menu-open.png'), await s.screenshot());
    await s.keys(Keys.ESCAPE);
    await until(s, `return !document.querySelector('#user-menu')`, 'the menu to close', 5000);
    expect(await focusedIs(s, USER_BUTTON), 'the focus is not on the user button');
    writeFileSync(join(t.outDir, 'user-menu-after-escape.png'), await s.screenshot());
  });

  await t.check('over the narrow drawer one Escape closes the sign-out dialog alone, the next the drawer', async () => {
    await resizeTo(s, 700);
    await s.clickOn('button[aria-label="Open navigation menu"]');
    await s.waitFor('nav[aria-label="Main"]');
    // From the keyboard: the button keeps the focus when it opens the dialog.
    await s.exec(`[...document.querySelectorAll('aside button')].find((b) => b.textContent.trim() === 'Sign Out').focus()`);
    await s.keys(Keys.ENTER);
    await s.waitFor('[role=dialog]');
    await s.keys(Keys.ESCAPE);
    await until(s, `return !document.querySelector('[role=dialog]')`, 'the dialog to close', 5000);
    const after = await s.exec(`const a = document.activeElement;
      return { drawer: !!document.querySelector('nav[aria-label="Main"]'), text: a?.textContent?.trim() ?? null,
        inAside: !!a?.closest('aside'), connected: !!a?.isConnected, body: a === document.body };`);
    expect(after.drawer && after.inAside && after.text === 'Sign Out', `after the first Escape: ${JSON.stringify(after)}`);
    await s.keys(Keys.ESCAPE);
    await until(s, `return !document.querySelector('nav[aria-label="Main"]')`, 'the drawer to close', 5000);
    expect(await focusedIs(s, 'button[aria-label="Open navigation menu"]'), 'the focus is not on the drawer button');
  });

  await t.check('the note for "Delete Account" appears beside it, in view', async () => {
    await resizeTo(s, 1200);
    await s.exec(`document.querySelector('${USER_BUTTON}').click()`);
    await s.exec(`[...document.querySelectorAll('#user-menu button')].find((b) => b.textContent.includes('Account Settings')).click()`);
    await s.waitFor('h2', { text: 'Danger Zone' });
    await s.exec(`[...document.querySelectorAll('main button')].find((b) => b.textContent === 'Delete Account').click()`);
    const note = await until(s, `const n = [...document.querySelectorAll('main [role=status]')].find((x) => x.textContent.startsWith('Deleting'));
      if (!n) return null;
      const r = n.getBoundingClientRect(); const m = document.querySelector('main').getBoundingClientRect();
      const b = [...document.querySelectorAll('main button')].find((x) => x.textContent === 'Delete Account').getBoundingClientRect();
      return { text: n.textContent, inView: r.top >= m.top && r.bottom <= m.bottom, gap: Math.abs((r.top + r.bottom) / 2 - (b.top + b.bottom) / 2) };`,
    'the note');
    expect(note.text === 'Deleting the account is not available yet. Your account has not been changed.', `note: ${note.text}`);
    expect(note.inView && note.gap < 80, `placement: ${JSON.stringify(note)}`);
    writeFileSync(join(t.outDir, 'account-delete-note.png'), await s.screenshot());
  });
}
