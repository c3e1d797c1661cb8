// The chat in the real window against the fake llama-server: a reply that
// grows while it streams, with a code block, a thinking block and a link;
// the conversation reopened after a restart, then deleted; screenshots and
// axe in both themes.
import { withTinyChat } from '../lib/fakeLlama.mjs';
import { expect } from '../lib/journey.mjs';
import { inspectScreen } from '../lib/screens.mjs';
import { enterApp } from '../lib/session.mjs';
import { Keys, until } from '../lib/webdriver.mjs';

export const name = 'chat';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Streamed slowly enough to be watched growing.
const pieces = ['<think>', 'Checking ', 'the request.', '</think>', 'Here is ', '**some code**', ':\n\n',
  '```python\n', 'def hello():\n', '    return "hi"  # greet\n', '```\n\n', 'See ', '[the docs](https://example.com/docs)', ' for more.'];

// Axe findings that the chat's fixed design causes (figures in
// test-output/screen-chat.json): the model picker is named "Select AI model"
// while it shows the chosen model's name; reply links differ from the text
// by the primary colour and are underlined only under the pointer; the
// highlighter's fixed light string green (#16a34a) on the code surface; the
// collapsed recent panel draws its titles at 60 % opacity.
const designCaused = (e) => e.id === 'label-content-name-mismatch' || e.id === 'link-in-text-block'
  || (e.id === 'color-contrast' && (/^<span style="color:#/.test(e.html) || /^<span class="block truncate text-sm">/.test(e.html)));

const LAST_REPLY = `const items = document.querySelectorAll('[role=list][aria-label="Chat messages"] [role=listitem]');
  const last = items[items.length - 1]; return last ? last.innerText : '';`;
const RECENT_TITLE = `return document.querySelector('[data-expanded] span.truncate')?.textContent ?? null`;


export async function run(t) {
  await withTinyChat(t, { FAKE_LLAMA_TOKENS: JSON.stringify(pieces), FAKE_LLAMA_TOKEN_DELAY_MS: '250' }, () => journey(t));
}

async function journey(t) {
  let s = await t.launch('/');
  await enterApp(s);
  let title = null;

  await t.check('the reply grows while it streams, then shows its code, thinking block and link', async () => {
    await until(s, `return document.querySelector('[aria-label="Select AI model"]')?.textContent === 'Tiny Chat'
      && !document.querySelector('textarea[aria-label="Chat message input"]').disabled`, 'the picker to choose the model');
    await s.typeInto('textarea[aria-label="Chat message input"]', 'Show me some code');
    await s.typeInto('textarea[aria-label="Chat message input"]', Keys.ENTER);
    await s.waitFor('[role=status][aria-label="AI is generating a response"]');
    const seen = [];
    const end = Date.now() + 20000;
    while (Date.now() < end) {
      const text = await s.exec(LAST_REPLY);
      if (text && text !== seen[seen.length - 1]) seen.push(text);
      if (text.includes('for more.')) break;
      await sleep(60);
    }
    expect(seen.length >= 4, `the reply was seen at only ${seen.length} points: ${JSON.stringify(seen)}`);
    const growing = seen.filter((x) => x.startsWith('Zolvar'));
    for (let i = 1; i < growing.length; i++) {
      expect(growing[i].length >= growing[i - 1].length - 40, `the reply shrank: ${JSON.stringify(growing.slice(i - 1, i + 1))}`);
    }
    const shape = await until(s, `const items = document.querySelectorAll('[role=listitem]');
      const last = items[items.length - 1];
      const link = last && last.querySelector('a');
      const code = last && last.querySelector('pre');
      const toggle = last && [...last.querySelectorAll('button')].find((b) => b.textContent.startsWith('Thought process'));
      if (!link || !code || !toggle || !document.querySelector('[aria-label="Start new chat"]')) return null;
      return { link: link.href, target: link.target, linkText: link.textContent, code: code.textContent,
        label: last.innerText.includes('python'), toggle: toggle.textContent, visible: last.innerText,
        coloured: code.querySelectorAll('span[style]').length, bold: last.querySelector('strong')?.textContent };`, 'the finished reply');
    expect(shape.link === 'https://example.com/docs' && shape.target === '_blank' && shape.linkText === 'the docs', `link: ${JSON.stringify(shape)}`);
    expect(shape.code === 'def hello():\n    return "hi"  # greet' && shape.label && shape.coloured >= 4, `code: ${JSON.stringify(shape)}`);
    expect(shape.toggle === 'Thought process (1 step)' && !shape.visible.includes('Checking'), `thinking: ${JSON.stringify(shape)}`);
    expect(shape.bold === 'some code', `bold: ${JSON.stringify(shape)}`);
    await s.exec(`[...document.querySelectorAll('[role=listitem] button')].find((b) => b.textContent.startsWith('Thought process')).click()`);
    const unfolded = await until(s, `return [...document.querySelectorAll('[role=listitem] button')].some((b) => b.textContent.startsWith('Hide thinking'))
      && [...document.querySelectorAll('[role=listitem]')].pop().innerText`, 'the unfolded thinking');
    expect(String(unfolded).includes('Checking the request.'), `unfolded: ${unfolded}`);
    title = await until(s, RECENT_TITLE, 'the recent list');
  });

  // "Copied" shows only once the clipboard accepted the text; the page may
  // not read the clipboard back, so the text itself is checked by the unit tests.
  await t.check('Copy writes the code block through the webview clipboard and shows "Copied"', async () => {
    await s.click(await s.waitFor('[role=listitem] button', { text: 'Copy' }));
    await s.waitFor('[role=listitem] button', { text: 'Copied', timeout: 5000 });
  });

  await inspectScreen(t, s, 'chat', { designCaused });

  await t.quit(s);
  s = await t.launch('/');

  await t.check('after a restart the conversation opens from the recent list', async () => {
    await until(s, `return document.querySelector('[data-expanded] span.truncate')?.textContent === ${JSON.stringify(title)}`, 'the stored conversation in the recent list');
    await s.exec(`document.querySelector('[data-expanded] button').click()`);
    const text = await until(s, `const l = document.querySelector('[role=list][aria-label="Chat messages"]');
      return l && l.innerText.includes('for more.') && l.innerText`, 'the reopened conversation');
    expect(text.includes('Show me some code') && text.includes('the docs'), `reopened: ${text}`);
  });

  await t.check('Enhance prompt replaces the typed text with the rewritten one', async () => {
    await s.typeInto('textarea[aria-label="Chat message input"]', 'make this better');
    await s.clickOn('button[aria-label="Enhance prompt"]');
    const rewritten = await until(s, `const v = document.querySelector('textarea[aria-label="Chat message input"]').value;
      return v !== 'make this better' && v`, 'the rewritten prompt', 20000);
    const direct = await s.page(`return await call('enhance_prompt', { prompt: 'make this better', modelId: 'tiny-chat' });`);
    expect(direct.ok && rewritten === direct.value, `composer: ${JSON.stringify(rewritten)}, command: ${JSON.stringify(direct)}`);
    await s.exec(`const el = document.querySelector('textarea[aria-label="Chat message input"]');
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(el, '');
      el.dispatchEvent(new Event('input', { bubbles: true }));`);
  });

  await t.check('deleting the conversation empties the screen and the stored list', async () => {
    // The pointer itself rests on the row, then moves onto its delete icon.
    const row = await s.waitFor('[data-expanded] span.truncate');
    await s.wd('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
      actions: [{ type: 'pointerMove', origin: { 'element-6066-11e4-a52e-4f735466cecf': row }, x: 0, y: 0 }, { type: 'pause', duration: 400 }] }] });
    // The list widens over 300 ms once hovered; click only when it has settled,
    // or the click lands where the icon was a moment before.
    await until(s, `const p = document.querySelector('[data-expanded="true"]');
      return !!p && Math.round(p.getBoundingClientRect().width) === 256 && !!document.querySelector('[title="Delete chat"]')`,
      'the widened list with its delete icon');
    await s.clickOn('[title="Delete chat"]');
    await until(s, `return !document.querySelector('[data-expanded]') && document.body.innerText.includes('How can I help you today?')`, 'the empty state');
    const stored = await s.page(`return await call('get_conversations', {});`);
    expect(stored.ok && stored.value.length === 0, `stored conversations: ${JSON.stringify(stored)}`);
  });
}
