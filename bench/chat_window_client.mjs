// node chat_window_client.mjs BINARY HOME ROUNDS PACING_FILE
// A 2,048-token reply from the fake llama-server paced as the real server
// sends it (the recorded chunk times of PACING_FILE), sent from the chat
// screen of the real window: the time from the send button to the stored
// reply painted on screen, against `curl -N` on the same paced fake and
// request, in alternating rounds, first idle and then with one busy process
// (`yes > /dev/null`) beside it. Prints medians, ratios and the page-side
// figures of each phase.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { fakeLlamaPath, startFakeLlama } from '../tests/e2e/lib/fakeLlama.mjs';
import { until } from '../tests/e2e/lib/webdriver.mjs';
import {
  installSendProbe, median, percentile, sendFromComposer, startBusyProcess, startChatApp, startNewChat,
} from './lib/chat_app.mjs';

const [binary, home, roundsText, pacingFile] = process.argv.slice(2);
const rounds = Number(roundsText);
const TOKENS = 2048;
const MARKER = 'END-OF-REPLY';
const recording = JSON.parse(readFileSync(pacingFile, 'utf8'));
const recordedMs = recording.total_us / 1000;
// When the fake sends piece k, after the request: the recorded gaps added up.
const dueMs = [];
recording.gaps_us.reduce((sum, gap) => { dueMs.push((sum + gap) / 1000); return sum + gap; }, 0);

// The fake's default words, the last piece a marker the page can look for.
const words = [' need', ' make', ' people', ' me', ' got', ' help', ' the', ' world', ' token', ' no', ' she',
  ' fact', ' hello', ' it', ' small', ' does'];
const pieces = Array.from({ length: TOKENS }, (_, i) => (i === TOKENS - 1 ? ` ${MARKER}` : words[i % words.length]));
const fake = await startFakeLlama(fakeLlamaPath(binary), {
  FAKE_LLAMA_PACING_FILE: pacingFile, FAKE_LLAMA_TOKENS: JSON.stringify(pieces),
});
const { app, stop } = await startChatApp({ binary, home, llamaPort: fake.port });
let stopBusy = () => {};
process.on('exit', () => { stopBusy(); fake.stop(); });

const body = JSON.stringify({ max_tokens: 2048, messages: [{ content: 'benchmark', role: 'user' }], model: 'm',
  stream: true });
// curl's own time for the whole exchange, so that starting curl is not counted.
const curlOnce = () => 1000 * Number(execFileSync('curl', ['-N', '-s', '-o', '/dev/null', '-w', '%{time_total}',
  '-X', 'POST', '-H', 'Content-Type: application/json', '-d', body,
  `http://127.0.0.1:${fake.port}/v1/chat/completions`], { encoding: 'utf8' }));

// Per piece, where its time goes at the page: from the fake's send (its
// due time after the request, taking the earliest piece as the fixed cost
// of the request) to its chat-token event, and from there to the next change
// of the page, which shows it; and how many deliveries (events of one task)
// and page changes the stream took.
function pageTrace(b) {
  const toEvent = b.arrivals.map((t, k) => t - b.sent - dueMs[k]);
  const base = Math.min(...toEvent);
  const toPaint = [];
  let p = 0;
  for (const t of b.arrivals) {
    while (p < b.paints.length && b.paints[p] < t) p++;
    if (p < b.paints.length) toPaint.push(b.paints[p] - t);
  }
  let deliveries = 0;
  for (let k = 0; k < b.arrivals.length; k++) if (k === 0 || b.arrivals[k] - b.arrivals[k - 1] > 0.05) deliveries++;
  return { toEvent: toEvent.map((x) => x - base), toPaint, fixed: base, deliveries, paints: b.paints.length };
}

async function windowOnce(label) {
  await startNewChat(app);
  await installSendProbe(app, MARKER, { trace: true });
  await sendFromComposer(app, `benchmark ${label}`);
  const b = await until(app, 'const b = window.__bench; return b.finalFrame ? b : null', 'the stored reply', 120000);
  if (b.tokens !== TOKENS) throw new Error(`${label}: ${b.tokens} chat-token events, expected ${TOKENS}`);
  return {
    trace: pageTrace(b),
    rendered: b.finalFrame - b.sent, done: b.done - b.sent, streamShown: b.streamShown - b.sent,
    afterDone: b.finalFrame - b.done, doneToAnswer: b.final - b.done, answerToFrame: b.finalFrame - b.final, toTimeout: b.timeoutAt - b.final, toFrame1: b.frame1 - b.timeoutAt,
    stall: b.stallMs,
  };
}

await windowOnce('warm-up');
const phases = {};
for (const phase of ['idle', 'busy']) {
  if (phase === 'busy') stopBusy = startBusyProcess();
  const w = [];
  const c = [];
  for (let round = 0; round < rounds; round++) {
    w.push(await windowOnce(`${phase} ${round}`));
    c.push(curlOnce());
  }
  stopBusy();
  stopBusy = () => {};
  const pick = (key) => median(w.map((r) => r[key]));
  phases[phase] = { rendered: pick('rendered'), curl: median(c) };
  console.log(`${phase}: send to stored reply painted median ${pick('rendered').toFixed(0)} ms, curl -N median ` +
    `${median(c).toFixed(0)} ms, ratio ${(pick('rendered') / median(c)).toFixed(3)} (${rounds} rounds)`);
  console.log(`${phase}:   send to chat-stream-done ${pick('done').toFixed(0)} ms, send to streamed end shown ` +
    `${pick('streamShown').toFixed(0)} ms, chat-stream-done to stored reply painted ${pick('afterDone').toFixed(0)} ms ` +
    `(to the answer ${pick('doneToAnswer').toFixed(0)} ms, answer to painted ${pick('answerToFrame').toFixed(0)} ms: script ${pick('toTimeout').toFixed(0)}, to frame ${pick('toFrame1').toFixed(0)}), ` +
    `longest main-thread stall ${pick('stall').toFixed(0)} ms`);
  const traces = w.map((r) => r.trace);
  const all = (key) => traces.flatMap((t) => t[key]);
  const ms = (x) => x.toFixed(2);
  console.log(`${phase}:   per piece: fake send to chat-token event median ${ms(median(all('toEvent')))} ms, p95 ` +
    `${ms(percentile(all('toEvent'), 0.95))} ms (request set-up ${ms(median(traces.map((t) => t.fixed)))} ms); ` +
    `chat-token to page change median ${ms(median(all('toPaint')))} ms, p95 ${ms(percentile(all('toPaint'), 0.95))} ms; ` +
    `${median(traces.map((t) => t.deliveries))} deliveries and ${median(traces.map((t) => t.paints))} page changes ` +
    `per reply`);
}
console.log(`busy/idle: window ${(phases.busy.rendered / phases.idle.rendered).toFixed(3)}, ` +
  `curl -N ${(phases.busy.curl / phases.idle.curl).toFixed(3)}; paced fake idle curl -N ${phases.idle.curl.toFixed(0)} ms ` +
  `against ${recordedMs.toFixed(0)} ms recorded`);
await stop();
process.exit(0);
