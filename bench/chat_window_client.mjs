// node chat_window_client.mjs DRIVER_PORT BINARY ROUNDS TOKENS:PORT...
// For each fake server (TOKENS pieces at PORT), points the runtime at it
// through update_config, then alternates: send_chat_message from the page
// with a listener on chat-token, and curl -N with the same request. Prints
// the medians and their ratio per reply length.
import { execFileSync } from 'node:child_process';

const [driverPort, binary, roundsText, ...servers] = process.argv.slice(2);
const rounds = Number(roundsText);
const base = `http://127.0.0.1:${driverPort}`;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const wd = async (method, path, body) => {
  const res = await fetch(base + path, { method, headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body) });
  const json = await res.json();
  if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
  return json.value;
};
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

for (let i = 0; i < 100; i++) { try { await fetch(`${base}/status`); break; } catch { await sleep(100); } }
const { sessionId } = await wd('POST', '/session', { capabilities: { alwaysMatch: {
  'webkitgtk:browserOptions': { binary, args: ['--automation'] } } } });
const s = (p) => `/session/${sessionId}${p}`;
await wd('POST', s('/timeouts'), { script: 300000 });
await wd('POST', s('/url'), { url: 'zolvar://app/index.html' });
const page = (body, args = []) => wd('POST', s('/execute/async'), {
  script: `const done = arguments[arguments.length - 1];
    (async () => { ${body} })().then(done, (e) => done({ thrown: String(e && e.message || e) }));`,
  args,
});

let failed = false;
for (const server of servers) {
  const [tokens, port] = server.split(':').map(Number);
  const set = await page(`return await window.__ZOLVAR__.invoke('update_config',
    { patch: { runtime: { host: '127.0.0.1', port: arguments[0] } } }).then(() => true);`, [port]);
  if (set !== true) throw new Error(`update_config: ${JSON.stringify(set)}`);
  const body = JSON.stringify({ max_tokens: 2048, messages: [{ content: 'benchmark', role: 'user' }],
    model: 'm', stream: true });
  const windowTimes = [];
  const curlTimes = [];
  for (let round = 0; round < rounds; round++) {
    const r = await page(`let count = 0;
      let last = '';
      const stop = window.__ZOLVAR__.listen('chat-token', (e) => { count++; last = e.payload.fullContent; });
      const t0 = performance.now();
      const answer = await window.__ZOLVAR__.invoke('send_chat_message', { message: 'benchmark', modelId: 'm' });
      const ms = performance.now() - t0;
      stop();
      return { ms, count, fullLength: last.length, stored: answer.messages[1].content.length };`);
    if (r.thrown || r.count !== tokens || r.fullLength !== r.stored) {
      console.log(`${tokens} tokens: bad round ${JSON.stringify(r)}`);
      failed = true;
      break;
    }
    windowTimes.push(r.ms);
    const t0 = performance.now();
    execFileSync('curl', ['-N', '-s', '-o', '/dev/null', '-X', 'POST', '-H', 'Content-Type: application/json',
      '-d', body, `http://127.0.0.1:${port}/v1/chat/completions`]);
    curlTimes.push(performance.now() - t0);
  }
  if (failed) break;
  const w = median(windowTimes);
  const c = median(curlTimes);
  console.log(`${tokens} tokens: window call to answer median ${w.toFixed(1)} ms ` +
    `(min ${Math.min(...windowTimes).toFixed(1)}), curl -N median ${c.toFixed(1)} ms, ` +
    `ratio ${(w / c).toFixed(2)} (${rounds} rounds)`);
}
await wd('DELETE', s('')).catch(() => {});
process.exit(failed ? 1 : 0);
