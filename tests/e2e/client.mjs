// Drives the real window through WebKitWebDriver: node client.mjs PORT BINARY OUTDIR
import { writeFileSync } from 'node:fs';

const [port, binary, outDir] = process.argv.slice(2);
const base = `http://127.0.0.1:${port}`;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function wd(method, path, body) {
  const res = await fetch(base + path, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await res.json();
  if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
  return json.value;
}

for (let i = 0; i < 100; i++) {
  try { await fetch(`${base}/status`); break; } catch { await sleep(100); }
}
const { sessionId } = await wd('POST', '/session', {
  capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } } },
});
const s = (p) => `/session/${sessionId}${p}`;
// Runs `body` in the page with `call(name, args)` answering {ok, value}.
const page = (body, args = []) => wd('POST', s('/execute/async'), {
  script: `const done = arguments[arguments.length - 1];
    const call = (n, a) => window.__ZOLVAR__.invoke(n, a).then(
      (value) => ({ ok: true, value }), (value) => ({ ok: false, value }));
    (async () => { ${body} })().then(done, (e) => done({ thrown: String(e) }));`,
  args,
});

const results = [];
async function check(name, fn) {
  try { await fn(); results.push([name, true]); console.log(`ok   ${name}`); }
  catch (e) { results.push([name, false]); console.log(`FAIL ${name}: ${e.message}`); }
}
const expect = (cond, what) => { if (!cond) throw new Error(what); };

await wd('POST', s('/url'), { url: 'zolvar://app/index.html' });

await check('get_config and update_config round-trip through the bridge', async () => {
  const r = await page(`const a = await call('get_config', {});
    const b = await call('update_config', { patch: { manager: { apiPort: 4999 } } });
    const c = await call('get_config');
    const d = await call('Get_config', {});
    return { a, b, c, d };`);
  expect(r.a.ok && r.a.value.version === 1, `get_config: ${JSON.stringify(r.a)}`);
  expect(r.b.ok && r.b.value.manager.apiPort === 4999, `update_config: ${JSON.stringify(r.b)}`);
  expect(r.c.ok && r.c.value.manager.apiPort === 4999, `after update: ${JSON.stringify(r.c)}`);
  expect(!r.d.ok && r.d.value === 'Command Get_config not found', `unknown: ${JSON.stringify(r.d)}`);
  const text = await wd('GET', s(`/element/${Object.values(await wd('POST', s('/element'),
    { using: 'css selector', value: '[data-testid="config"]' }))[0]}/text`));
  expect(text.includes('"$schema"'), `start page shows the config: ${text}`);
});

await check('an event emitted from a worker thread reaches a listener', async () => {
  const r = await page(`const got = new Promise((resolve) => {
      const stop = window.__ZOLVAR__.listen('e2e-event', (e) => { stop(); resolve(e.payload); });
    });
    const answer = await call('__zolvar_test_emit', { event: 'e2e-event', payload: { n: 1, s: "</script>'\\"" } });
    return { answer, payload: await got };`);
  expect(r.answer && r.answer.ok, `emit call: ${JSON.stringify(r)}`);
  expect(r.payload && r.payload.n === 1 && r.payload.s === `</script>'"`, `payload: ${JSON.stringify(r)}`);
});

await check('a burst of events reaches every listener in order, before the answer', async () => {
  const r = await page(`const count = 500;
    const seen = { a: [], b: [] };
    let batches = 0;
    let inBatch = false;
    const stopA = window.__ZOLVAR__.listen('e2e-burst', (e) => {
      // Events of one batch are delivered within one script call, so a
      // microtask queued by the first of them runs after the last.
      if (!inBatch) { inBatch = true; batches++; queueMicrotask(() => { inBatch = false; }); }
      seen.a.push(e.payload.seq);
      if (e.payload.seq === 3) throw new Error('a listener that fails');
    });
    const stopB = window.__ZOLVAR__.listen('e2e-burst', (e) => {
      if (e.payload.s !== "</script>'\\"") throw new Error('payload changed');
      seen.b.push(e.payload.seq);
    });
    const answer = await call('__zolvar_test_emit', { event: 'e2e-burst', count, payload: { s: "</script>'\\"" } });
    const atAnswer = { a: seen.a.length, b: seen.b.length };
    stopA(); stopB();
    const inOrder = (list) => list.length === count && list.every((v, i) => v === i);
    return { answer, atAnswer, batches, a: inOrder(seen.a), b: inOrder(seen.b), count };`);
  expect(r.answer && r.answer.ok, `emit call: ${JSON.stringify(r)}`);
  expect(r.a && r.b, `events missing or out of order: ${JSON.stringify(r)}`);
  expect(r.atAnswer.a === r.count && r.atAnswer.b === r.count, `answer overtook events: ${JSON.stringify(r)}`);
  expect(r.batches < r.count, `every event came in a call of its own: ${JSON.stringify(r)}`);
});

await check('navigation to another scheme is refused', async () => {
  await wd('POST', s('/execute/sync'), { script: "location.href = 'data:text/html,<p>away</p>'", args: [] });
  await sleep(700);
  const url = await wd('GET', s('/url'));
  expect(url.startsWith('zolvar://app/'), `now at ${url}`);
});

await check('no subframe, new window or page-world channel reaches the backend', async () => {
  const r = await page(`const frame = document.createElement('iframe');
    frame.srcdoc = '<p>inner</p>';
    document.body.appendChild(frame);
    await new Promise((resolve) => setTimeout(resolve, 300));
    let frameBridge = 'unreadable';
    try { frameBridge = typeof frame.contentWindow.__ZOLVAR__; } catch (_) {}
    frame.remove();
    const opened = window.open('zolvar://app/index.html');
    const handlers = window.webkit && window.webkit.messageHandlers;
    return { frameBridge, opened: opened === null ? null : 'window',
             pageChannel: typeof (handlers && handlers.zolvar) };`);
  expect(r.frameBridge !== 'object', `a subframe sees the bridge: ${JSON.stringify(r)}`);
  expect(r.opened === null, `a new window was opened: ${JSON.stringify(r)}`);
  expect(r.pageChannel === 'undefined', `the page world can post to the channel: ${JSON.stringify(r)}`);
  const handles = await wd('GET', s('/window/handles'));
  expect(handles.length === 1, `windows: ${JSON.stringify(handles)}`);
});

await check('the embedded style sheet applies to the page', async () => {
  const r = await wd('POST', s('/execute/sync'), { script: `const m = document.querySelector('main');
    const sheet = document.styleSheets[0];
    return { rules: sheet ? sheet.cssRules.length : 0, maxWidth: m && getComputedStyle(m).maxWidth };`, args: [] });
  expect(r.rules > 0, `style sheet has no rules: ${JSON.stringify(r)}`);
  expect(r.maxWidth && r.maxWidth !== 'none', `utility classes not applied: ${JSON.stringify(r)}`);
});

await check('a screenshot of the window is written', async () => {
  const png = await wd('GET', s('/screenshot'));
  writeFileSync(`${outDir}/e2e-window.png`, Buffer.from(png, 'base64'));
  expect(png.length > 1000, 'screenshot is empty');
});

await wd('DELETE', s('')).catch(() => {});
const failed = results.filter(([, ok]) => !ok).length;
console.log(`e2e: ${results.length - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
