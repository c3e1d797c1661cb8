// node chat_memory_client.mjs BINARY HOME SIZE REPLIES DELAY_MS
// Memory of the real window over many replies, sent one after another from
// the chat screen, each in a new conversation: SIZE is a number of pieces of
// prose and code (about five characters each) or "1mb" (the reply of
// bench/chat_render.sh 1mb). Pieces go DELAY_MS apart. After each reply (its
// stored text painted, then BENCH_SETTLE_MS) prints the resident memory of
// the application's process and of each WebKit process, and the peak of all of
// them while it streamed; at the end the growth per reply over the last half
// of the run, the growth after the first reply, and the memory once a new
// conversation has been opened after the last reply.
//
// The engine's own options reach the page's process through the
// environment: JSC_logGC=1 with BENCH_STDERR (see lib/chat_app.mjs) prints
// the page's heap at each collection beside the samples;
// the application sets JSC_useGenerationalGC=false unless it is set already,
// so JSC_useGenerationalGC=true measures the engine's generational collector.
import { appendFileSync } from 'node:fs';
import { startLongReplyServer } from './long_reply_server.mjs';
import { installSendProbe, sendFromComposer, sleep, startChatApp, startNewChat } from './lib/chat_app.mjs';
import { megabyteReply, tokenReply } from './lib/replies.mjs';

const [binary, home, size, repliesText, delay] = process.argv.slice(2);
const MARKER = 'END-OF-REPLY';
const megabyte = size === '1mb';
const replies = Number(repliesText);
const reply = megabyte ? megabyteReply(MARKER) : { pieces: tokenReply(Number(size), MARKER) };
const chars = reply.pieces.reduce((n, p) => n + p.length, 0);
const llama = await startLongReplyServer(reply.pieces, Number(delay));
const { app, windowProcesses, stop } = await startChatApp({ binary, home, llamaPort: llama.port });

// Each sample: MB by process id. Processes are named by executable and id.
const sample = () => Object.fromEntries(windowProcesses().map((p) => [p.pid, p.mb]));
const total = (s) => Object.values(s).reduce((a, b) => a + b, 0);
const names = new Map();
// BENCH_SETTLE_MS (1000 unless set) is the wait after each reply before its
// sample, and twice it the wait after the new conversation: a longer one
// shows what the page's collector and allocator give back when left idle.
const settle = Number(process.env.BENCH_SETTLE_MS ?? 1000);
// With BENCH_STDERR (see lib/chat_app.mjs) each sample is marked in that
// file, so that the engine's reports can be read against the samples.
const mark = (what) => { if (process.env.BENCH_STDERR) appendFileSync(process.env.BENCH_STDERR, `bench: ${what}\n`); };
const noteNames = () => { for (const p of windowProcesses()) if (!names.has(p.pid)) names.set(p.pid, p.name); };

await sleep(1000);
noteNames();
const start = sample();
const rows = [];
for (let i = 0; i < replies; i++) {
  if (i > 0) await startNewChat(app);
  await sleep(500);
  const before = sample();
  mark(`before reply ${i}`);
  let peak = total(before);
  const sampler = setInterval(() => { peak = Math.max(peak, total(sample())); }, 100);
  await installSendProbe(app, MARKER);
  await sendFromComposer(app, `memory run ${i}`);
  const b = await app.page(`for (;;) {
      const b = window.__bench;
      if (b.finalFrame) return b;
      await new Promise((r) => setTimeout(r, 20));
    }`);
  await sleep(settle);
  clearInterval(sampler);
  noteNames();
  const after = sample();
  mark(`after reply ${i}: ${JSON.stringify(after)}`);
  peak = Math.max(peak, total(after));
  rows.push({ before, after, peak, tokens: b.tokens });
}
await startNewChat(app);
await sleep(2 * settle);
const fresh = sample();
mark(`new conversation: ${JSON.stringify(fresh)}`);
await stop();
llama.stop();

const pids = [...names.keys()];
const label = (pid) => `${names.get(pid)} ${pid}`;
const mb = (s, pid) => (s[pid] === undefined ? '-' : s[pid].toFixed(1)).padStart(Math.max(8, label(pid).length));
console.log(`${replies} replies of ${chars} characters in ${reply.pieces.length} pieces, ${delay} ms apart at the ` +
  'fake server, each in a new conversation; resident memory in MB');
console.log(`reply  ${pids.map(label).join('  ')}     all  peak while streaming (over the start of that reply)`);
console.log(`start  ${pids.map((p) => mb(start, p)).join('  ')}  ${total(start).toFixed(1).padStart(6)}`);
for (const [i, r] of rows.entries()) {
  console.log(`${String(i).padStart(5)}  ${pids.map((p) => mb(r.after, p)).join('  ')}  ` +
    `${total(r.after).toFixed(1).padStart(6)}  ${r.peak.toFixed(1)} (+${(r.peak - total(r.before)).toFixed(1)})`);
}
console.log(`new    ${pids.map((p) => mb(fresh, p)).join('  ')}  ${total(fresh).toFixed(1).padStart(6)}` +
  '  (a new conversation opened after the last reply)');

// Growth per reply over the last half of the run: from the sample after
// reply h-1 to the sample after the last, divided by the replies between.
const from = Math.floor(replies / 2) - 1;
const last = rows.length - 1;
const per = (pid) => {
  const a = from >= 0 ? rows[from].after[pid] : start[pid];
  const b = rows[last].after[pid];
  return a === undefined || b === undefined ? null : (b - a) / (last - from);
};
const growth = (pid, a, b) => (a[pid] === undefined || b[pid] === undefined ? 'n/a' : (b[pid] - a[pid]).toFixed(1));
for (const pid of pids) {
  const g = per(pid);
  console.log(`${label(pid)}: ${g === null ? 'n/a' : g.toFixed(2)} MB per reply over replies ${from + 1}-${last}; ` +
    `${growth(pid, start, rows[last].after)} MB from the start, ${growth(pid, rows[0].after, rows[last].after)} MB ` +
    `after reply 0, ${growth(pid, rows[0].after, fresh)} MB from reply 0 to the new conversation`);
}
const peaks = rows.map((r) => r.peak - total(r.before));
console.log(`all processes: peak over each reply's start: max ${Math.max(...peaks).toFixed(1)} MB, ` +
  `${peaks.map((p) => p.toFixed(0)).join(' ')}`);
process.exit(0);
