// node chat_render_client.mjs BINARY HOME TOKENS RUNS DELAY_MS
// node chat_render_client.mjs BINARY HOME 1mb RUNS DELAY_MS
// The rendering cost of a long streamed reply in the real window, sent from
// the chat screen. TOKENS: a reply of that many pieces of prose with a code
// block every 250 pieces. 1mb: a reply of about 1,000,000 characters (one
// line of 300,000 characters and a code block of 200,000 among ordinary
// Markdown) in pieces of 256 characters. Pieces go DELAY_MS apart. Reports
// the stream's own time at the page, the time until the screen shows the
// reply's end and the stored reply painted after chat-stream-done; for 1mb
// also how fast typing in the composer answers while the reply streams and
// how much the window's processes grow.
import { until } from '../tests/e2e/lib/webdriver.mjs';
import { startLongReplyServer } from './long_reply_server.mjs';
import { megabyteReply, tokenReply } from './lib/replies.mjs';
import {
  COMPOSER, installSendProbe, median, percentile, sendFromComposer, sleep, startChatApp, startNewChat,
} from './lib/chat_app.mjs';

const [binary, home, size, runs, delay] = process.argv.slice(2);
const MARKER = 'END-OF-REPLY';
const megabyte = size === '1mb';

const reply = megabyte ? megabyteReply(MARKER) : { pieces: tokenReply(Number(size), MARKER) };
const llama = await startLongReplyServer(reply.pieces, Number(delay));
const { app, rss, stop } = await startChatApp({ binary, home, llamaPort: llama.port });
const totalMb = (r) => Object.values(r).reduce((a, b) => a + b, 0);

// While the reply streams: one character typed into the composer every
// 150 ms. Two figures per key: from sending the key to the page's first
// frame after the composer took it (what the user sees: the page clock and
// this one are the same system clock), and the driver's round trip until a
// script reads the character back (which also waits for the page's turns
// for the driver's own scripts).
async function typeWhileStreaming() {
  // The composer is enabled again with the reply's first text.
  await until(app, `return !document.querySelector('${COMPOSER}').disabled`, 'the composer', 60000);
  await app.waitFor(COMPOSER);
  const shown = [];
  const roundTrips = [];
  await app.exec(`document.querySelector('${COMPOSER}').value = '';
    window.__typed = [];
    if (!window.__typedListening) {
      window.__typedListening = true;
      document.addEventListener('input', (e) => {
        if (e.target !== document.querySelector('${COMPOSER}')) return;
        requestAnimationFrame(() => { window.__typed.push(performance.timeOrigin + performance.now()); });
      }, true);
    }`);
  while (!(await app.exec('return !!window.__bench.done'))) {
    const [before, count] = await app.exec(`const el = document.querySelector('${COMPOSER}');
      el.focus();
      return [el.value.length, window.__typed.length];`);
    const sentAt = performance.timeOrigin + performance.now();
    const t0 = performance.now();
    await app.keys('a');
    while ((await app.exec(`return document.querySelector('${COMPOSER}').value.length`)) <= before) await sleep(1);
    roundTrips.push(performance.now() - t0);
    const frameAt = await app.page(`for (;;) {
        if (window.__typed.length > arguments[0]) return window.__typed[arguments[0]];
        await new Promise((r) => setTimeout(r, 5));
      }`, [count]);
    shown.push(frameAt - sentAt);
    await sleep(150);
  }
  return { shown, roundTrips };
}

const rows = [];
for (let run = 0; run < Number(runs); run++) {
  if (run > 0) await startNewChat(app);
  await sleep(1000);
  const before = rss();
  let peak = totalMb(before);
  const sampler = setInterval(() => { peak = Math.max(peak, totalMb(rss())); }, 100);
  await installSendProbe(app, MARKER);
  await sendFromComposer(app, `bench run ${run}`);
  const typing = megabyte ? await typeWhileStreaming() : { shown: [], roundTrips: [] };
  const b = await app.page(`for (;;) {
      const b = window.__bench;
      if (b.finalFrame) return b;
      await new Promise((r) => setTimeout(r, 20));
    }`);
  await sleep(1000);
  clearInterval(sampler);
  const after = rss();
  peak = Math.max(peak, totalMb(after));
  rows.push({ run, tokens: b.tokens, streamMs: b.done - b.first, sendToDoneMs: b.done - b.sent,
    sendToShownMs: b.streamShown - b.sent, finalAfterDoneMs: b.finalFrame - b.done, stallMs: b.stallMs,
    typing, before, after, peak });
  if (megabyte) await app.exec(`document.querySelector('${COMPOSER}').value = ''`);
}
await stop();
llama.stop();

const fmt = (x) => x.toFixed(0).padStart(8);
console.log(megabyte
  ? `reply of ${reply.chars} characters (a ${reply.longest}-character line, a 200,000-character code block) in ` +
    `${reply.pieces.length} pieces, ${delay} ms apart at the fake server`
  : `${size} tokens, ${delay} ms apart at the fake server`);
console.log('run  events  stream(ms)  send->done(ms)  send->shown(ms)  done->final painted(ms)  longest stall(ms)');
for (const r of rows) {
  console.log(`${String(r.run).padStart(3)} ${String(r.tokens).padStart(7)} ${fmt(r.streamMs)}    ${fmt(r.sendToDoneMs)}` +
    `        ${fmt(r.sendToShownMs)}             ${fmt(r.finalAfterDoneMs)}           ${fmt(r.stallMs)}`);
}
if (megabyte) {
  for (const r of rows) {
    const { shown, roundTrips: t } = r.typing;
    const mb = (m) => Object.entries(m).map(([k, v]) => `${k} ${v.toFixed(0)}`).join(', ');
    console.log(`run ${r.run}: typing while streaming: ${shown.length} keys, key sent to the frame that shows it ` +
      `median ${median(shown).toFixed(0)} ms, p95 ${percentile(shown, 0.95).toFixed(0)} ms, max ` +
      `${Math.max(...shown).toFixed(0)} ms; driver round trip median ${median(t).toFixed(0)} ms, ` +
      `p95 ${percentile(t, 0.95).toFixed(0)} ms`);
    console.log(`run ${r.run}: memory before ${totalMb(r.before).toFixed(0)} MB (${mb(r.before)}), peak ` +
      `${r.peak.toFixed(0)} MB, after ${totalMb(r.after).toFixed(0)} MB (${mb(r.after)}); grew ` +
      `${(totalMb(r.after) - totalMb(r.before)).toFixed(0)} MB, peak ${(r.peak - totalMb(r.before)).toFixed(0)} MB over`);
  }
}
process.exit(0);
