// node chat_window_client.mjs DRIVER_PORT BINARY ROUNDS TOKENS...
// For each reply length, starts the fake llama-server streaming TOKENS
// pieces and points the runtime at it through update_config, then
// alternates: send_chat_message from the page with a listener on
// chat-token, and curl -N with the same request. Prints the medians and
// their ratio per reply length.
import { execFileSync } from 'node:child_process';
import { fakeLlamaPath, startFakeLlama } from '../tests/e2e/lib/fakeLlama.mjs';
import { startSession, waitForDriver } from '../tests/e2e/lib/webdriver.mjs';

const [driverPort, binary, roundsText, ...lengths] = process.argv.slice(2);
const rounds = Number(roundsText);
const base = `http://127.0.0.1:${driverPort}`;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const fakes = [];
process.on('exit', () => { for (const fake of fakes) fake.stop(); });
for (const tokens of lengths.map(Number)) {
  fakes.push({ tokens, ...(await startFakeLlama(fakeLlamaPath(binary), { FAKE_LLAMA_TOKEN_COUNT: String(tokens) })) });
}
await waitForDriver(base);
const session = await startSession(base, binary, ['--automation']);
await session.wd('POST', '/timeouts', { script: 300000 });
await session.open('zolvar://app/index.html');
const page = (body, args = []) => session.wd('POST', '/execute/async', {
  script: `const done = arguments[arguments.length - 1];
    (async () => { ${body} })().then(done, (e) => done({ thrown: String(e && e.message || e) }));`,
  args,
});

let failed = false;
for (const { tokens, port } of fakes) {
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
await session.close();
process.exit(failed ? 1 : 0);
