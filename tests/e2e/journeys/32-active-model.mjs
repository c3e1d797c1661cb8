// One active model in the real window: two catalogue models on disk (start-up
// registers them), the chat's picker against the configuration when the chat
// opens, after "Set as Active" on the models screen, and after a switch that
// another program makes through the local API while the chat is shown.
// Screenshots: active-model-after-set-as-active.png (the picker open after
// the switch on the models screen) and active-model-after-api-switch.png.
import { mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { fakeLlamaPath } from '../lib/fakeLlama.mjs';
import { expect } from '../lib/journey.mjs';
import { enterApp } from '../lib/session.mjs';
import { startSession, until } from '../lib/webdriver.mjs';

export const name = 'one active model';

const freePort = () => new Promise((resolve) => {
  const s = createServer().listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
});

const IDS = ['phi-3-mini', 'qwen2.5-coder-3b'];
const PICKER = 'button[aria-label="Select AI model"]';
// The built-in catalogue's names of the two models (their cards' headings).
const CATALOGUE = { 'phi-3-mini': 'Zolvar Lite 1.0', 'qwen2.5-coder-3b': 'Zolvar Coder 3B' };
const catalogueName = (id) => CATALOGUE[id];

export async function run(t) {
  const runtimePort = await freePort();
  const apiPort = await freePort();
  mkdirSync(join(t.home, '.zolvar', 'models'), { recursive: true });
  for (const id of IDS) writeFileSync(join(t.home, '.zolvar', 'models', `${id}.gguf`), 'GGUF');
  writeFileSync(join(t.home, '.zolvar', 'config.json'), JSON.stringify({
    runtime: { host: '127.0.0.1', port: runtimePort, binaryPath: fakeLlamaPath(t.binary) },
    manager: { autoStartRuntime: false },
  }));

  // The local API at a port of our own, so that this journey can call it.
  const s = await startSession(t.base, t.binary, ['--automation', `--api-port=${apiPort}`, `--test-origin=${t.account.origin}`]);
  t.sessions.add(s);
  await s.open('zolvar://app/');
  await s.waitFor('#root > *');
  await enterApp(s);
  await s.waitFor('header h1');

  const active = async () => {
    const r = await s.page(`return await call('get_config', {});`);
    expect(r.ok, `get_config: ${JSON.stringify(r)}`);
    return r.value.activeModelId;
  };
  const installed = await s.page(`return await call('list_installed_models', {});`);
  expect(installed.ok && installed.value.length === 2, `installed: ${JSON.stringify(installed)}`);
  const nameOf = (id) => installed.value.find((m) => m.id === id).name;
  const pickerShows = (text, what, timeout = 15000) => until(s, `const b = document.querySelector('${PICKER}');
    return b && b.textContent === arguments[0] ? b.textContent : null;`, what, timeout, [text]);

  await t.check('the chat opens with the picker on the configured active model', async () => {
    const first = await active();
    expect(IDS.includes(first), `active: ${first}`);
    await pickerShows(nameOf(first), `the picker on ${nameOf(first)}`);
  });

  const before = await active();
  const other = IDS.find((id) => id !== before);
  // Both ways, so that one of the two switches goes away from the installed
  // list's first row, whatever order the list comes in.
  for (const [target, shot] of [[other, null], [before, 'active-model-after-set-as-active.png']]) {
    await t.check(`after "Set as Active" on ${target}'s card the picker selects it`, async () => {
      await s.clickOn('aside a[href="/models"]');
      await until(s, `const card = document.querySelector('[aria-label="View details for ' + arguments[0] + '"]')?.parentElement;
        const b = card && [...card.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Set as Active');
        if (!b) return null; b.click(); return true;`, `Set as Active on ${target}`, 15000, [catalogueName(target)]);
      await until(s, `const card = document.querySelector('[aria-label="View details for ' + arguments[0] + '"]')?.parentElement;
        return card && card.innerText.includes('Currently in use')`, 'the card in use', 30000, [catalogueName(target)]);
      expect(await active() === target, `get_config after the switch: ${await active()} (expected ${target})`);
      await s.clickOn('aside a[href="/"]');
      await pickerShows(nameOf(target), `the picker on ${nameOf(target)}`);
      await s.clickOn(PICKER);
      const selected = await until(s, `return document.querySelector('[role=option][aria-selected=true]')?.textContent ?? null`, 'the open list');
      expect(selected === nameOf(target), `selected option: ${selected}`);
      if (shot) writeFileSync(join(t.outDir, shot), await s.screenshot());
      await s.clickOn(PICKER);
    });
  }

  await t.check('a switch through the local API moves the picker while the chat is shown', async () => {
    // The picker on the active model first, chosen in the picker itself.
    const current = await active();
    const target = IDS.find((id) => id !== current);
    await s.clickOn(PICKER);
    await s.clickOn('[role=option]', { text: nameOf(current) });
    await pickerShows(nameOf(current), `the picker on ${nameOf(current)}`);
    await until(s, `return document.querySelector('textarea[aria-label="Chat message input"]')?.disabled === false`, 'the composer');
    const res = await fetch(`http://127.0.0.1:${apiPort}/v1/models/switch`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ modelId: target }),
    });
    const body = await res.json();
    expect(body.success === true && body.activeModelId === target, `switch: ${JSON.stringify(body)}`);
    await pickerShows(nameOf(target), `the picker on ${nameOf(target)} without a reload`, 10000);
    expect(await active() === target, 'get_config after the API switch');
    writeFileSync(join(t.outDir, 'active-model-after-api-switch.png'), await s.screenshot());
    await s.clickOn('aside a[href="/models"]');
    await until(s, `const card = document.querySelector('[aria-label="View details for ' + arguments[0] + '"]')?.parentElement;
      return card && card.innerText.includes('Currently in use')`, 'the card in use', 15000, [catalogueName(target)]);
    const inUse = await s.exec(`return [...document.querySelectorAll('[aria-label^="View details for "]')]
      .map((b) => b.parentElement).filter((c) => c.innerText.includes('Currently in use')).length`);
    expect(inUse === 1, `cards in use: ${inUse}`);
  });
}
