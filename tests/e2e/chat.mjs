// The chat journey in the real window, against the fake llama-server:
// send, watch the reply grow, see its code block, thinking block and link,
// reopen the conversation after a restart, delete it; screenshots and axe.
// node chat.mjs WEBDRIVER_PORT BINARY OUTDIR FAKE_LLAMA
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { axeViolations } from './lib/axe.mjs';
import { driver, sleep } from './lib/driver.mjs';
import { startFakeLlama } from './lib/fakeLlama.mjs';
import { enterApp } from './lib/session.mjs';

const [port, binary, outDir, fakeLlamaBinary] = process.argv.slice(2);
const results = [];
async function check(name, fn) {
  try { await fn(); results.push([name, true]); console.log(`ok   ${name}`); }
  catch (e) { results.push([name, false]); console.log(`FAIL ${name}: ${e.message}`); }
}
const expect = (cond, what) => { if (!cond) throw new Error(what); };
// Serious or critical axe findings that the screen's own design causes.
// Findings the screen's fixed design causes: the model picker's accessible
// name is "Select AI model" while it shows the chosen model's name, and the
// highlighter's fixed colours (the light string green, #16a34a) fall below
// 4.5:1 on the code surface.
const partCaused = (v) => v.id === 'label-content-name-mismatch'
  || (v.id === 'color-contrast' && v.html.every((h) => h.startsWith('<span style="color:#')));

// The reply: a thinking block, bold text, a python code block and a link,
// streamed piece by piece slowly enough to be watched.
const pieces = ['<think>', 'Checking ', 'the request.', '</think>', 'Here is ', '**some code**', ':\n\n',
  '```python\n', 'def hello():\n', '    return "hi"  # greet\n', '```\n\n', 'See ', '[the docs](https://example.com/docs)', ' for more.'];
const fullReply = pieces.join('');

const home = process.env.HOME;
mkdirSync(join(home, '.zolvar', 'models'), { recursive: true });
writeFileSync(join(home, '.zolvar', 'models', 'tiny-chat.gguf'), 'GGUF');
const llama = await startFakeLlama(fakeLlamaBinary, {
  FAKE_LLAMA_TOKENS: JSON.stringify(pieces), FAKE_LLAMA_TOKEN_DELAY_MS: '250',
});
writeFileSync(join(home, '.zolvar', 'config.json'), JSON.stringify({
  runtime: { host: '127.0.0.1', port: llama.port }, manager: { autoStartRuntime: false },
}));

const { ready, openApp } = driver(port);
await ready();
const lastReply = `const items = document.querySelectorAll('[role=list][aria-label="Chat messages"] [role=listitem]');
  const last = items[items.length - 1]; return last ? last.innerText : '';`;

let app = await openApp(binary, '/');
await enterApp(app);
let conversationTitle = '';

await check('chat: the reply grows while it streams, then shows code, thinking and link', async () => {
  await app.waitFor(`return document.querySelector('[aria-label="Select AI model"]')?.textContent === 'Tiny Chat'
    && !document.querySelector('textarea[aria-label="Chat message input"]').disabled`, 'the picker to choose the model');
  await app.type('textarea[aria-label="Chat message input"]', 'Show me some code');
  await app.type('textarea[aria-label="Chat message input"]', '\uE007');
  await app.waitFor(`return !!document.querySelector('[role=status][aria-label="AI is generating a response"]')`, 'the typing indicator');
  const seen = [];
  const end = Date.now() + 20000;
  while (Date.now() < end) {
    const text = await app.sync(lastReply);
    if (text && text !== seen[seen.length - 1]) seen.push(text);
    if (text.includes('for more.')) break;
    await sleep(60);
  }
  expect(seen.length >= 4, `the reply was seen at only ${seen.length} points: ${JSON.stringify(seen)}`);
  for (let i = 1; i < seen.length; i++) {
    expect(seen[i].length >= seen[i - 1].length - 40, `the reply shrank: ${JSON.stringify(seen.slice(i - 1, i + 1))}`);
  }
  const shape = await app.waitFor(`const items = document.querySelectorAll('[role=listitem]');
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
  await app.sync(`[...document.querySelectorAll('[role=listitem] button')].find((b) => b.textContent.startsWith('Thought process')).click()`);
  const unfolded = await app.waitFor(`return [...document.querySelectorAll('[role=listitem] button')].find((b) => b.textContent.startsWith('Hide thinking')) && [...document.querySelectorAll('[role=listitem]')].pop().innerText`, 'the unfolded thinking');
  expect(String(unfolded).includes('Checking the request.'), `unfolded: ${unfolded}`);
  writeFileSync(join(outDir, 'chat-reply.png'), await app.screenshot());
  conversationTitle = await app.waitFor(`return document.querySelector('[data-expanded] span.truncate')?.textContent`, 'the recent list');
});

const shots = [];
await check('chat: screenshots at 900, 1200 and 1600 px in light and dark, and axe', async () => {
  for (const theme of ['light', 'dark']) {
    await app.sync(`localStorage.setItem('zolvar-theme', arguments[0]); document.documentElement.classList.toggle('dark', arguments[0] === 'dark');`, [theme]);
    for (const width of [900, 1200, 1600]) {
      await app.setWidth(width);
      await sleep(300);
      const file = `chat-${width}-${theme}.png`;
      writeFileSync(join(outDir, file), await app.screenshot());
      shots.push(file);
    }
    const violations = await axeViolations(app);
    writeFileSync(join(outDir, `chat-axe-${theme}.json`), JSON.stringify(violations, null, 2));
    console.log(`axe (${theme}): ${JSON.stringify(violations)}`);
    const unexpected = violations.filter((v) => !partCaused(v));
    expect(unexpected.length === 0, `axe ${theme}: ${JSON.stringify(unexpected)}`);
  }
  await app.sync(`localStorage.setItem('zolvar-theme', 'light'); document.documentElement.classList.remove('dark');`);
});

await app.close();
app = await openApp(binary, '/');
await enterApp(app);

await check('chat: after a restart the conversation opens from the recent list', async () => {
  await app.waitFor(`return document.querySelector('[data-expanded] span.truncate')?.textContent === arguments[0]`.replace('arguments[0]', JSON.stringify(conversationTitle)), 'the stored conversation in the recent list');
  await app.sync(`document.querySelector('[data-expanded] button').click()`);
  const text = await app.waitFor(`const l = document.querySelector('[role=list][aria-label="Chat messages"]'); return l && l.innerText.includes('for more.') && l.innerText`, 'the reopened conversation');
  expect(text.includes('Show me some code') && text.includes('the docs'), `reopened: ${text}`);
});

await check('chat: deleting the conversation empties the screen and the list', async () => {
  await app.sync(`const panel = document.querySelector('[data-expanded]');
    panel.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
    panel.querySelector('button').dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));`);
  await app.waitFor(`return !!document.querySelector('[title="Delete chat"]')`, 'the delete icon');
  await app.sync(`document.querySelector('[title="Delete chat"]').click()`);
  await app.waitFor(`return !document.querySelector('[data-expanded]') && document.body.innerText.includes('How can I help you today?')`, 'the empty state');
  const stored = await app.run(`return await window.__ZOLVAR__.invoke('get_conversations', {});`);
  expect(Array.isArray(stored) && stored.length === 0, `stored conversations: ${JSON.stringify(stored)}`);
});

await app.close();
llama.stop();
const failed = results.filter(([, ok]) => !ok).length;
console.log(`chat e2e: ${results.length - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
