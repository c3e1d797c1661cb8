// The screens' frame in the real window: the window's icon; the chat's
// message column clear of the recent panel and its history button at every
// width; the keyboard on the panel, the navigation drawer and the composer;
// the models' pills on one line; a skill-pack registry with a wrong-typed
// pack. The chat screen, after a reply of plain text longer than the
// screen, in axe's and the keyboard's walks: its message list is reached
// and scrolled from the keyboard. Screenshots of the chat, models and skill-pack screens at 900, 1200
// and 1600 px go to test-output/ as after-<screen>-<width>.png.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { withTinyChat } from '../lib/fakeLlama.mjs';
import { serveSkillRegistry } from '../lib/fake-hosts.mjs';
import { expect } from '../lib/journey.mjs';
import { WIDTHS, inspectScreen, resizeTo } from '../lib/screens.mjs';
import { enterApp } from '../lib/session.mjs';
import { Keys, until } from '../lib/webdriver.mjs';

export const name = 'screens';

const pack = (id, extra = {}) => ({
  id, name: `Pack ${id}`, type: 'language', version: '1.0.0', description: `About ${id}.`,
  keywords: ['one', 'two'], systemPrompt: `Prompt ${id}.`, rules: 'Be brief.', ...extra,
});
// One pack whose name is an object: drawn as it is, it would unmount the page.
const PACKS = [pack('first'), pack('broken', { name: { en: 'Broken' } }), pack('second', { rules: ['not', 'text'] }), pack('third')];

// The boxes of the first message row and of what the recent list shows at
// the top left (the panel in a wide window, the history button in a narrow
// one), and whether they overlap; also what is drawn over the row's avatar.
const BOXES = `const row = document.querySelector('[role=list][aria-label="Chat messages"] [role=listitem]');
  const over = document.querySelector('[data-expanded]') || document.querySelector('[aria-label="Toggle chat history"]');
  if (!row || !over) return null;
  const box = (el) => { const r = el.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom }; };
  const a = box(row), b = box(over);
  const overlap = Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0;
  const avatar = row.firstElementChild.getBoundingClientRect();
  const hit = document.elementFromPoint(avatar.left + avatar.width / 2, avatar.top + avatar.height / 2);
  return { row: a, over: b, what: over.tagName, overlap, avatarClear: !!hit && row.contains(hit) };`;

// WebDriver's codes of the keys that scroll.
const HOME = '\uE011';
const END = '\uE010';

// A reply of plain text, with no control in it, taller than the screen.
const LONG_REPLY = ['Hello ', 'from ', 'the ', 'model.',
  ...Array.from({ length: 30 }, (_, i) => `\n\nLine ${i + 1} of a reply longer than the screen.`)];

// The message list: how far it scrolls and whether it has the focus.
const LIST_STATE = `const l = document.querySelector('[role=list][aria-label="Chat messages"]');
  const st = l && { top: Math.round(l.scrollTop), max: l.scrollHeight - l.clientHeight, focused: document.activeElement === l };`;

// Axe findings that the chat's fixed design causes (as in the chat journey):
// the model picker is named "Select AI model" while it shows the chosen
// model's name; the collapsed recent panel draws its titles at 60 % opacity.
const designCaused = (e) => e.id === 'label-content-name-mismatch'
  || (e.id === 'color-contrast' && /^<span class="block truncate text-sm">/.test(e.html));

const shot = async (t, s, screen, width) => {
  await resizeTo(s, width);
  writeFileSync(join(t.outDir, `after-${screen}-${width}.png`), await s.screenshot());
};

export async function run(t) {
  serveSkillRegistry(t.account, () => PACKS);
  const tokens = JSON.stringify(LONG_REPLY);
  await withTinyChat(t, { FAKE_LLAMA_TOKENS: tokens, FAKE_LLAMA_TOKEN_DELAY_MS: '20' }, () => journey(t));
}

async function journey(t) {
  const s = await t.launch('/');
  await enterApp(s);
  await s.waitFor('header h1');

  await t.check('the window carries the application icon drawn from the embedded logo', async () => {
    const r = await s.page(`return await call('__zolvar_test_window_icon', {});`);
    expect(r.ok && r.value.set === true, `icon: ${JSON.stringify(r)}`);
    expect(r.value.width === 64 && r.value.height === 64 && r.value.source === '/White LOGO.png', `icon: ${JSON.stringify(r.value)}`);
  });

  await t.step('a chat reply fills the message list and the recent list', async () => {
    await until(s, `return document.querySelector('[aria-label="Select AI model"]')?.textContent === 'Tiny Chat'
      && !document.querySelector('textarea[aria-label="Chat message input"]').disabled`, 'the picker to choose the model');
    await s.typeInto('textarea[aria-label="Chat message input"]', 'Hello there');
    await s.typeInto('textarea[aria-label="Chat message input"]', Keys.ENTER);
    await until(s, `const l = document.querySelector('[role=list][aria-label="Chat messages"]');
      return l && l.innerText.includes('Line 30 of a reply') && !!document.querySelector('[aria-label="Start new chat"]')
        && !!document.querySelector('[data-expanded]')`, 'the reply and the recent panel', 20000);
  });

  await t.check('a reply longer than the screen: Tab reaches the message list, and End and Home scroll it', async () => {
    await resizeTo(s, 1200);
    await until(s, `${LIST_STATE} return st && st.max > 200 && st`, 'a message list taller than its column');
    await s.exec(`document.activeElement?.blur()`);
    let reached = false;
    for (let i = 0; i < 40 && !reached; i++) {
      await s.keys(Keys.TAB);
      reached = (await s.exec(`${LIST_STATE} return st`)).focused;
    }
    expect(reached, 'Tab never gave the message list the focus');
    // The keyboard's scrolling is animated: the next key goes in once the
    // list has come to rest (two reads a tenth of a second apart agree).
    const restsAt = (where, what) => until(s, `${LIST_STATE} if (!st || !st.focused || !(${where})) return null;
      return new Promise((r) => setTimeout(() => r(Math.round(l.scrollTop) === st.top && st), 100));`, what);
    await s.keys(END);
    await restsAt('st.top >= st.max - 2', 'End to scroll the list to its end');
    await s.keys(HOME);
    await restsAt('st.top === 0', 'Home to scroll the list to its top');
  });

  await inspectScreen(t, s, 'chat-long', { designCaused });

  await t.check('the first message stays clear of the recent panel (900, 1200, 1600 px) and of the history button (600 px)', async () => {
    const found = [];
    for (const width of [600, ...WIDTHS]) {
      await resizeTo(s, width);
      const b = await until(s, BOXES, `the boxes at ${width} px`);
      found.push({ width, ...b });
      expect(b.what === (width >= 900 ? 'DIV' : 'BUTTON'), `at ${width} px the top left shows a ${b.what}`);
      expect(!b.overlap && b.avatarClear, `at ${width} px: ${JSON.stringify(b)}`);
      if (width >= 900) writeFileSync(join(t.outDir, `after-chat-${width}.png`), await s.screenshot());
    }
    writeFileSync(join(t.outDir, 'screens-chat-boxes.json'), JSON.stringify(found, null, 2));
  });

  await t.check('the recent panel unfolds while the keyboard focus is in it and folds when it leaves', async () => {
    await resizeTo(s, 1200);
    await s.exec(`document.activeElement?.blur()`);
    expect(await s.exec(`return document.querySelector('[data-expanded]').dataset.expanded`) === 'false', 'the panel starts unfolded');
    await s.exec(`document.querySelector('[data-expanded] button').focus()`);
    await until(s, `return document.querySelector('[data-expanded]').dataset.expanded === 'true'
      && document.querySelector('[data-expanded]').getBoundingClientRect().width > 200`, 'the panel to unfold');
    await s.exec(`document.querySelector('textarea[aria-label="Chat message input"]').focus()`);
    await until(s, `return document.querySelector('[data-expanded]').dataset.expanded === 'false'`, 'the panel to fold');
  });

  await t.check('the composer shows a focus ring while its text box has the focus', async () => {
    const ring = await s.exec(`const t = document.querySelector('textarea[aria-label="Chat message input"]');
      const form = t.closest('form');
      t.blur(); const plain = getComputedStyle(form).boxShadow;
      t.focus(); const focused = getComputedStyle(form).boxShadow;
      return { plain, focused };`);
    expect(ring.focused !== ring.plain && ring.focused !== 'none', `composer: ${JSON.stringify(ring)}`);
  });

  await t.check('Escape closes the narrow navigation drawer', async () => {
    await resizeTo(s, 700);
    await s.clickOn('button[aria-label="Open navigation menu"]');
    await s.waitFor('nav[aria-label="Main"]');
    await s.keys(Keys.ESCAPE);
    await until(s, `return !document.querySelector('nav[aria-label="Main"]')`, 'the drawer to close', 5000);
  });

  await resizeTo(s, 1200);
  await s.clickOn('aside a[href="/models"]');
  await s.waitFor('[aria-label^="View details for "]');
  await t.check('the models\' status pills stay on one line at 1200 px', async () => {
    const pills = await until(s, `const pills = [...document.querySelectorAll('[aria-label^="View details for "] span.rounded-full')];
      if (pills.length === 0) return null;
      return pills.map((p) => ({ text: p.textContent, lines: p.getClientRects().length, height: p.getBoundingClientRect().height,
        line: parseFloat(getComputedStyle(p).lineHeight) }));`, 'the pills');
    expect(pills.some((p) => p.text === 'Not Installed'), `pills: ${JSON.stringify(pills)}`);
    for (const p of pills) expect(p.lines === 1 && p.height < 2 * p.line, `pill wraps: ${JSON.stringify(p)}`);
  });
  for (const width of WIDTHS) await shot(t, s, 'models', width);

  await resizeTo(s, 1200);
  await s.clickOn('aside a[href="/extensions"]');
  await t.check('a registry with wrong-typed packs shows the valid ones and leaves the others out', async () => {
    await s.waitFor('h3', { text: 'Pack first' });
    const shown = await s.exec(`return { packs: [...document.querySelectorAll('main h3')].map((h) => h.textContent),
      alert: document.querySelector('main [role=alert]')?.textContent ?? null,
      title: document.querySelector('header h1')?.textContent }`);
    expect(JSON.stringify(shown.packs) === JSON.stringify(['Pack first', 'Pack third']), `packs: ${JSON.stringify(shown)}`);
    expect(shown.alert === null && shown.title === 'Skill Packs', `screen: ${JSON.stringify(shown)}`);
  });
  for (const width of WIDTHS) await shot(t, s, 'skill-packs', width);
  await t.quit(s);
}
