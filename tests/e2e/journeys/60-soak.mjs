// A long session in one window: sign-ins refused with 10 MB bodies, 16,000
// calls from the page, a 2,048-token reply rendered on the chat screen; the
// window answers all of it, still answers afterwards and closes normally.
// Every wait is bounded, so a window that stops answering fails the journey.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fakeLlamaPath, startFakeLlama } from '../lib/fakeLlama.mjs';
import { expect } from '../lib/journey.mjs';
import { enterApp } from '../lib/session.mjs';
import { Keys, until } from '../lib/webdriver.mjs';

export const name = 'soak';

// The web engine's collector runs now and then, and whether a collection has
// to stop the main thread while it waits in the main loop is a matter of
// timing. Collecting all the time makes every call meet a collection, so a
// window whose threads cannot be stopped for it hangs at once, not once in a
// while.
export const env = { JSC_collectContinuously: '1' };

const TOKENS = 2048;
const ROUNDS = 8;
const CALLS_PER_ROUND = 2000;
const TEN_MB = 10 * 1024 * 1024;
// Per page script; a round takes a few seconds.
const SCRIPT_LIMIT = 60000;

const LAST_REPLY = `const items = document.querySelectorAll('[role=list][aria-label="Chat messages"] [role=listitem]');
  const last = items[items.length - 1]; return last ? last.innerText : '';`;

export async function run(t) {
  mkdirSync(join(t.home, '.zolvar', 'models'), { recursive: true });
  writeFileSync(join(t.home, '.zolvar', 'models', 'tiny-chat.gguf'), 'GGUF');
  const words = Array.from({ length: TOKENS }, (_, i) => `w${i} `);
  const llama = await startFakeLlama(fakeLlamaPath(t.binary), {
    FAKE_LLAMA_TOKENS: JSON.stringify(words), FAKE_LLAMA_TOKEN_COUNT: String(TOKENS),
  });
  writeFileSync(join(t.home, '.zolvar', 'config.json'), JSON.stringify({
    runtime: { host: '127.0.0.1', port: llama.port }, manager: { autoStartRuntime: false },
  }));
  try {
    await journey(t);
  } finally {
    t.account.override('/v1/auth/sign-in', null);
    llama.stop();
  }
}

async function journey(t) {
  const s = await t.launch('/');
  await s.setScriptTimeout(SCRIPT_LIMIT);

  await t.step('a sign-in refused with a 10 MB body shows the refusal on the sign-in screen', async () => {
    const body = JSON.stringify({ message: 'Invalid email or password', detail: 'x'.repeat(TEN_MB) });
    t.account.override('/v1/auth/sign-in', (_, res) => t.account.replyText(res, 401, body));
    await s.waitFor('h1', { text: 'Sign In', timeout: SCRIPT_LIMIT });
    await s.typeInto('#email', 'soak@example.com');
    await s.typeInto('#password', 'soak-password-1');
    await s.clickOn('button[type=submit]');
    await s.waitFor('[role=alert]', { text: 'Invalid email or password', timeout: SCRIPT_LIMIT });
  });

  await t.step('a refusal whose message is itself 10 MB is answered whole, and the screen shows its beginning', async () => {
    const message = `Refused ${'y'.repeat(TEN_MB)} end`;
    t.account.override('/v1/auth/sign-in', (_, res) => t.account.replyText(res, 401, JSON.stringify({ message })));
    const r = await s.page(`const r = await call('sign_in', { email: 'soak@example.com', password: 'soak-password-1' });
      const m = r.value && r.value.message;
      return { ok: r.ok, code: r.value && r.value.code, length: m ? m.length : -1,
               head: m ? m.slice(0, 40) : null, tail: m ? m.slice(-4) : null };`, [], { timeout: SCRIPT_LIMIT });
    expect(!r.ok && r.code === 'AUTH_ERROR' && r.tail === ' end' && r.length >= message.length,
      `sign_in: ${JSON.stringify(r)}`);
    await s.clickOn('button[type=submit]');
    await s.waitFor('[role=alert]', { text: 'Refused yyyy', timeout: SCRIPT_LIMIT });
    t.account.override('/v1/auth/sign-in', null);
  });

  await t.step('signed in past the guard', async () => {
    await enterApp(s);
    await s.waitFor('header h1', { timeout: SCRIPT_LIMIT });
  });

  for (let round = 1; round <= ROUNDS; round++) {
    await t.step(`round ${round} of ${CALLS_PER_ROUND} get_config calls from the page is answered`, async () => {
      const r = await s.page(`const n = arguments[0];
        const pending = [];
        for (let i = 0; i < n; i++) pending.push(call('get_config', {}));
        const answers = await Promise.all(pending);
        const good = answers.filter((a) => a.ok && a.value && a.value.version === 1).length;
        return { good, first: answers[0] };`, [CALLS_PER_ROUND], { timeout: SCRIPT_LIMIT });
      expect(r.good === CALLS_PER_ROUND, `${r.good} of ${CALLS_PER_ROUND} answered well; first: ${JSON.stringify(r.first)}`);
    });
  }

  await t.step(`a ${TOKENS}-token reply is rendered whole on the chat screen`, async () => {
    await until(s, `return document.querySelector('[aria-label="Select AI model"]')?.textContent === 'Tiny Chat'
      && !document.querySelector('textarea[aria-label="Chat message input"]').disabled`, 'the picker to choose the model');
    await s.typeInto('textarea[aria-label="Chat message input"]', 'Count for me');
    await s.typeInto('textarea[aria-label="Chat message input"]', Keys.ENTER);
    const last = `w${TOKENS - 1}`;
    const text = await until(s, `const text = (() => { ${LAST_REPLY} })();
      return text.includes(arguments[0]) && !document.querySelector('[role=status][aria-label="AI is generating a response"]') && text`,
      'the whole reply', SCRIPT_LIMIT, [last]);
    const seen = String(text).split(/\s+/).filter((w) => /^w\d+$/.test(w));
    const inOrder = seen.length === TOKENS && seen.every((w, i) => w === `w${i}`);
    expect(inOrder, `${seen.length} words rendered; first ${seen.slice(0, 3)}, last ${seen.slice(-3)}`);
  });

  await t.step('the window still answers', async () => {
    const r = await s.page(`return await call('get_config', {});`, [], { timeout: 30000 });
    expect(r.ok && r.value.version === 1, `get_config: ${JSON.stringify(r)}`);
    await s.clickOn('[aria-label="Start new chat"]');
    await until(s, `return document.body.innerText.includes('How can I help you today?')`, 'the empty chat', 30000);
  });

  await t.check('the window closes normally', async () => {
    expect(await t.quit(s), 'the process did not end after its window closed');
  });
}
