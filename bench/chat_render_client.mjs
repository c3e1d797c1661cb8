// node chat_render_client.mjs BINARY HOME TOKENS RUNS DELAY_MS
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { FakeAccountService } from '../tests/e2e/lib/fake-account.mjs';
import { enterApp } from '../tests/e2e/lib/session.mjs';
import { startSession, until, waitForDriver } from '../tests/e2e/lib/webdriver.mjs';
import { startLongReplyServer } from './long_reply_server.mjs';

const [binary, home, tokenCount, runs, delay] = process.argv.slice(2);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const freePort = () => new Promise((resolve) => {
  const s = createServer().listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
});

// A reply of prose with a code block every 250 tokens, so each frame's parse
// and highlighting work grows with the reply as it would for a real answer.
const pieces = [];
for (let i = 0; i < Number(tokenCount) - 1; i++) {
  if (i % 250 === 100) pieces.push('\n\n```js\n');
  else if (i % 250 === 160) pieces.push('\n```\n\n');
  else if (i % 250 >= 100 && i % 250 < 160) pieces.push(i % 10 === 0 ? `const v${i} = f(${i});\n` : ` x${i}`);
  else pieces.push(i % 40 === 39 ? ` **w${i}**\n\n` : ` w${i}`);
}
pieces.push(' END-OF-REPLY');

mkdirSync(join(home, '.zolvar', 'models'), { recursive: true });
writeFileSync(join(home, '.zolvar', 'models', 'bench-model.gguf'), 'GGUF');
const llama = await startLongReplyServer(pieces, Number(delay));
writeFileSync(join(home, '.zolvar', 'config.json'), JSON.stringify({
  runtime: { host: '127.0.0.1', port: llama.port }, manager: { autoStartRuntime: false },
}));

const account = new FakeAccountService(await freePort());
await account.start();
const driverPort = await freePort();
const driver = spawn('WebKitWebDriver', [`--port=${driverPort}`], {
  env: { ...process.env, HOME: home, ZOLVAR_API_URL: account.origin }, stdio: 'ignore',
});
const base = `http://127.0.0.1:${driverPort}`;
await waitForDriver(base);
const app = await startSession(base, binary, ['--automation', '--api-port=0', `--test-origin=${account.origin}`]);
await app.open('zolvar://app/');
await enterApp(app);
await until(app, `return !document.querySelector('textarea[aria-label="Chat message input"]')?.disabled`, 'the composer', 15000);

const rows = [];
for (let run = 0; run < Number(runs); run++) {
  if (run > 0) await app.exec(`[...document.querySelectorAll('button')].find((b) => b.textContent === '+ New Chat')?.click()`);
  // The page notes when the stream's events come and when the reply's last
  // words first show, each against the page's own clock.
  await app.exec(`window.__bench = { tokens: 0 };
    const b = window.__bench;
    const stops = [
      window.__ZOLVAR__.listen('chat-token', () => { b.tokens++; if (!b.first) b.first = performance.now(); }),
      window.__ZOLVAR__.listen('chat-stream-done', () => { b.done = performance.now(); }),
    ];
    const observer = new MutationObserver(() => {
      if (b.shown) return;
      const items = document.querySelectorAll('[role=listitem]');
      const last = items[items.length - 1];
      if (last && last.textContent.includes('END-OF-REPLY')) {
        b.shown = performance.now();
        observer.disconnect();
        stops.forEach((s) => s());
      }
    });
    observer.observe(document.body, { subtree: true, childList: true, characterData: true });`);
  await app.typeInto('textarea[aria-label="Chat message input"]', `bench run ${run}`);
  await app.exec(`window.__bench.sent = performance.now();
    document.querySelector('button[aria-label="Send message"]').click();`);
  const b = await until(app, `const b = window.__bench; return b.shown && b.done ? b : null`, 'the final text', 300000);
  rows.push({ run, tokens: b.tokens, streamMs: b.done - b.first, sendToDoneMs: b.done - b.sent,
    sendToShownMs: b.shown - b.sent, shownAfterDoneMs: b.shown - b.done });
  await sleep(500);
}
await app.close();
driver.kill();
await account.stop();
llama.stop();
const fmt = (x) => x.toFixed(0).padStart(8);
console.log(`${tokenCount} tokens, ${delay} ms apart at the fake server`);
console.log('run  events  stream(ms)  send->done(ms)  send->shown(ms)  shown-done(ms)');
for (const r of rows) {
  console.log(`${String(r.run).padStart(3)} ${String(r.tokens).padStart(7)} ${fmt(r.streamMs)}    ${fmt(r.sendToDoneMs)}        ${fmt(r.sendToShownMs)}         ${fmt(r.shownAfterDoneMs)}`);
}
