// Models and skill packs in the real window, against loopback stand-ins for
// the model host, the skill-pack registry and llama-server: install with the
// progress bar moving, activate, a chat reply from the active model,
// uninstall; a skill pack installed, announced by the chat, uninstalled.
import { mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { fakeLlamaPath } from '../lib/fakeLlama.mjs';
import { serveModelFile, serveSkillRegistry } from '../lib/fake-hosts.mjs';
import { expect } from '../lib/journey.mjs';
import { inspectScreen } from '../lib/screens.mjs';
import { enterApp } from '../lib/session.mjs';
import { Keys, until } from '../lib/webdriver.mjs';

export const name = 'models and skill packs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const freePort = () => new Promise((resolve) => {
  const s = createServer().listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
});

const LITE = 'Zolvar Lite 1.0';
const CODER = 'Zolvar Coder 3B';
const PACKS = [
  { id: 'python-helper', name: 'Python Helper', type: 'language', version: '1.2.0', description: 'Idiomatic Python answers.',
    keywords: ['python', 'pip', 'django', 'flask', 'pandas', 'numpy', 'pytest'], systemPrompt: 'You are a Python expert.',
    rules: '- Use type hints\n- Prefer the standard library' },
  { id: 'sql-tutor', name: 'SQL Tutor', type: 'tool', version: '0.9.0', description: 'Explains queries.',
    keywords: ['sql', 'query'], systemPrompt: 'You teach SQL.', rules: 'Explain each clause.' },
];

// Design findings of these screens, reported rather than failed (figures
// in test-output/screen-*.json): the status badge's fixed tints (success
// text on its green tint, warning text on its amber tint), and each model
// card's details button, named "View details for <name>" while it shows the
// name, status, version and description.
const designCaused = (e) => (e.id === 'color-contrast' && /^<span class="inline-flex items-center rounded-full px-2\.5/.test(e.html))
  || (e.id === 'label-content-name-mismatch' && /^<button type="button" aria-label="View details for /.test(e.html));


// Runs `body` with `card` bound to the models page card of `model`.
const onCard = (s, model, body) => s.exec(`const card = document.querySelector('[aria-label="View details for ' + arguments[0] + '"]')?.parentElement;
  if (!card) return null; ${body}`, [model]);
const clickInCard = (s, model, label) => onCard(s, model,
  `const b = [...card.querySelectorAll('button')].find((x) => x.textContent.trim() === arguments[1]); if (!b || b.disabled) return false; b.click(); return true;`.replace('arguments[1]', JSON.stringify(label)));
const cardText = (s, model) => onCard(s, model, 'return card.innerText;');

async function sendChat(s, text) {
  await until(s, `return !document.querySelector('textarea[aria-label="Chat message input"]')?.disabled`, 'the composer');
  const before = await s.exec(`return document.querySelectorAll('[role=listitem]').length`);
  await s.typeInto('textarea[aria-label="Chat message input"]', text);
  await s.typeInto('textarea[aria-label="Chat message input"]', Keys.ENTER);
  return until(s, `const items = document.querySelectorAll('[role=listitem]');
    if (items.length < arguments[0] + 2 || document.querySelector('[role=status][aria-label="AI is generating a response"]')) return null;
    const t = items[items.length - 1].innerText; return t.includes('need') ? t : null;`, 'the reply', 20000, [before]);
}

export async function run(t) {
  const runtimePort = await freePort();
  mkdirSync(join(t.home, '.zolvar'), { recursive: true });
  writeFileSync(join(t.home, '.zolvar', 'config.json'), JSON.stringify({
    runtime: { host: '127.0.0.1', port: runtimePort, binaryPath: fakeLlamaPath(t.binary) },
    manager: { autoStartRuntime: false },
  }));
  serveModelFile(t.account, 'phi-3-mini');
  serveModelFile(t.account, 'qwen2.5-coder-3b', { pieces: 4, gapMs: 20 });
  serveSkillRegistry(t.account, () => PACKS);

  const s = await t.launch('/');
  await enterApp(s);
  await s.open('zolvar://app/models');

  await t.check('the page and its policy header agree; connections go only to our origin and the service stand-in', async () => {
    const r = await s.page(`const res = await fetch('/index.html');
      return { header: res.headers.get('content-security-policy'),
        meta: document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content,
        metas: document.querySelectorAll('meta[http-equiv="Content-Security-Policy"]').length };`);
    expect(r.metas === 1 && r.meta && r.meta === r.header, `meta ${JSON.stringify(r)}`);
    const connect = r.meta.split(';').map((x) => x.trim()).find((x) => x.startsWith('connect-src'));
    expect(connect === `connect-src 'self' ${t.account.origin}`, `connect-src: ${connect}`);
    const blocked = await s.page(`try { await fetch('http://127.0.0.1:9/'); return 'fetched'; } catch (e) { return 'blocked'; }`);
    expect(blocked === 'blocked', `a fetch to another origin: ${blocked}`);
  });

  await t.check('installing a model shows its progress bar moving, then the installed card', async () => {
    await until(s, `return !!document.querySelector('[aria-label="View details for ${LITE}"]')`, 'the catalogue');
    expect(await clickInCard(s, LITE, 'Install'), 'no Install button');
    const values = [];
    const end = Date.now() + 30000;
    while (Date.now() < end) {
      const bar = await onCard(s, LITE, `const b = card.querySelector('[role=progressbar]');
        return b ? { now: Number(b.getAttribute('aria-valuenow')), label: b.getAttribute('aria-label') } : { done: card.innerText.includes('Set as Active') };`);
      if (bar?.done) break;
      if (bar && bar.label && values[values.length - 1]?.now !== bar.now) values.push(bar);
      await sleep(40);
    }
    const numbers = values.map((v) => v.now);
    expect(numbers.length >= 3, `the bar was seen at ${JSON.stringify(values)}`);
    expect(numbers.every((v, i) => i === 0 || v >= numbers[i - 1]) && numbers.some((v) => v > 0 && v < 100), `progress: ${numbers}`);
    expect(values.every((v) => v.label === `Progress: ${Math.round(v.now)}%`), `labels: ${JSON.stringify(values)}`);
    const text = await until(s, `const card = document.querySelector('[aria-label="View details for ${LITE}"]').parentElement;
      return card.innerText.includes('Set as Active') && card.innerText`, 'the installed card', 20000);
    expect(text.includes('Installed') && text.includes('on disk'), `card: ${text}`);
  });

  await t.check('Set as Active switches the runtime; the chat answers from the active model', async () => {
    expect(await clickInCard(s, LITE, 'Set as Active'), 'no Set as Active button');
    await until(s, `const card = document.querySelector('[aria-label="View details for ${LITE}"]').parentElement;
      return card.innerText.includes('Currently in use')`, 'the active card', 30000);
    // The card is in use as soon as the configuration names the model; the
    // server is running once the switch has ended.
    let status = null;
    for (const end = Date.now() + 30000; Date.now() < end; await sleep(100)) {
      status = await s.page(`return await call('get_runtime_status', {});`);
      if (!status.ok || status.value.status !== 'starting') break;
    }
    expect(status.ok && status.value.status === 'running' && status.value.activeModelId === 'phi-3-mini', `runtime: ${JSON.stringify(status)}`);
    await s.clickOn('aside a[href="/"]');
    const reply = await sendChat(s, 'Hello there');
    expect(reply.includes('need') && !reply.includes('Using'), `reply: ${reply}`);
  });

  await s.clickOn('aside a[href="/models"]');
  await s.waitFor('[aria-label="View details for ${LITE}"]'.replace('${LITE}', LITE));
  await inspectScreen(t, s, 'models', { designCaused });

  await t.check('a skill pack installs from the registry and the chat announces it; uninstalled, it is gone', async () => {
    await s.clickOn('aside a[href="/extensions"]');
    await s.waitFor('h3', { text: 'Python Helper' });
    const chips = await s.exec(`return [...document.querySelectorAll('h3')].find((h) => h.textContent === 'Python Helper').closest('.flex-col').innerText`);
    expect(chips.includes('+2 more'), `card: ${chips}`);
    await s.exec(`const card = [...document.querySelectorAll('h3')].find((h) => h.textContent === 'Python Helper').closest('.flex-col');
      [...card.querySelectorAll('button')].find((b) => b.textContent === 'Install').click();`);
    await until(s, `const card = [...document.querySelectorAll('h3')].find((h) => h.textContent === 'Python Helper').closest('.flex-col');
      return card.innerText.includes('Uninstall')`, 'the installed pack');
    const ids = await s.page(`return await call('get_installed_skill_ids', {});`);
    expect(ids.ok && ids.value.includes('python-helper'), `installed: ${JSON.stringify(ids)}`);
    await s.clickOn('aside a[href="/"]');
    await s.exec(`document.querySelector('[aria-label="Start new chat"]')?.click()`);
    const shaped = await sendChat(s, 'How do I read a file in python with pandas?');
    expect(shaped.includes('Using Python Helper'), `reply: ${shaped}`);

    await s.clickOn('aside a[href="/extensions"]');
    await s.waitFor('h3', { text: 'Python Helper' });
    await s.exec(`const card = [...document.querySelectorAll('h3')].find((h) => h.textContent === 'Python Helper').closest('.flex-col');
      [...card.querySelectorAll('button')].find((b) => b.textContent === 'Uninstall').click();`);
    await until(s, `const card = [...document.querySelectorAll('h3')].find((h) => h.textContent === 'Python Helper').closest('.flex-col');
      return [...card.querySelectorAll('button')].some((b) => b.textContent === 'Install')`, 'the uninstalled pack');
    await s.clickOn('aside a[href="/"]');
    await s.exec(`document.querySelector('[aria-label="Start new chat"]')?.click()`);
    const plain = await sendChat(s, 'And in python with pandas again?');
    expect(!plain.includes('Using'), `reply: ${plain}`);
  });

  await s.clickOn('aside a[href="/extensions"]');
  await s.waitFor('h3', { text: 'Python Helper' });
  await inspectScreen(t, s, 'skill-packs', { designCaused });

  await t.check('with another model active, the first one uninstalls', async () => {
    await s.clickOn('aside a[href="/models"]');
    await until(s, `return !!document.querySelector('[aria-label="View details for ${CODER}"]')`, 'the catalogue');
    expect(await clickInCard(s, CODER, 'Install'), 'no Install button on the second model');
    await until(s, `const card = document.querySelector('[aria-label="View details for ${CODER}"]').parentElement;
      return card.innerText.includes('Set as Active')`, 'the second model installed', 30000);
    expect(await clickInCard(s, CODER, 'Set as Active'), 'no Set as Active on the second model');
    await until(s, `const card = document.querySelector('[aria-label="View details for ${CODER}"]').parentElement;
      return card.innerText.includes('Currently in use')`, 'the second model active', 30000);
    expect(await clickInCard(s, LITE, 'Uninstall'), 'no Uninstall button on the first model');
    await until(s, `const card = document.querySelector('[aria-label="View details for ${LITE}"]').parentElement;
      return card.innerText.includes('Not Installed')`, 'the first model uninstalled');
    const left = await s.page(`return await call('list_installed_models', {});`);
    expect(left.ok && left.value.map((m) => m.id).join() === 'qwen2.5-coder-3b', `installed: ${JSON.stringify(left)}`);
  });

  await s.exec(`document.querySelector('[aria-label="View details for ${CODER}"]').click()`);
  await s.waitFor('h1', { text: CODER });
  await inspectScreen(t, s, 'model-detail', { designCaused });
}
