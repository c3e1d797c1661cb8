// The window benchmarks' shared set-up: the real application under
// WebKitWebDriver, signed in against a fake account service, on the chat
// screen with one installed model selected, its runtime pointed at a given
// llama-server stand-in. Also the page-side probes the benchmarks read
// (reply rendered, main-thread stalls) and the resident memory of the
// window's processes.
import { spawn } from 'node:child_process';
import { mkdirSync, openSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { FakeAccountService } from '../../tests/e2e/lib/fake-account.mjs';
import { enterApp } from '../../tests/e2e/lib/session.mjs';
import { startSession, until, waitForDriver } from '../../tests/e2e/lib/webdriver.mjs';
import { processes } from './processes.mjs';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
export const percentile = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(p * s.length))];
};

export const freePort = () => new Promise((resolve) => {
  const s = createServer().listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
});

export const COMPOSER = 'textarea[aria-label="Chat message input"]';

// Starts the application with HOME at `home` and its runtime at `llamaPort`;
// resolves with { app, rss, windowProcesses, stop } once the composer is
// enabled. rss() answers the resident memory (MB) of the application and
// every process below it, per executable name; windowProcesses() the same
// processes one by one ({ pid, name, mb }, the application's first).
export async function startChatApp({ binary, home, llamaPort }) {
  mkdirSync(join(home, '.zolvar', 'models'), { recursive: true });
  writeFileSync(join(home, '.zolvar', 'models', 'bench-model.gguf'), 'GGUF');
  writeFileSync(join(home, '.zolvar', 'config.json'), JSON.stringify({
    runtime: { host: '127.0.0.1', port: llamaPort }, manager: { autoStartRuntime: false },
  }));
  const account = new FakeAccountService(await freePort());
  await account.start();
  const driverPort = await freePort();
  // BENCH_STDERR names a file that gets the standard error of the driver
  // and of every process it starts (the web process's included), for the
  // engine's own reports (JSC_logGC=1, say) during a measurement.
  const stderr = process.env.BENCH_STDERR ? openSync(process.env.BENCH_STDERR, 'a') : 'ignore';
  const driver = spawn('WebKitWebDriver', [`--port=${driverPort}`], {
    env: { ...process.env, HOME: home, ZOLVAR_API_URL: account.origin }, stdio: ['ignore', 'ignore', stderr],
  });
  const base = `http://127.0.0.1:${driverPort}`;
  await waitForDriver(base);
  const app = await startSession(base, binary, ['--automation', '--api-port=0', `--test-origin=${account.origin}`]);
  await app.wd('POST', '/timeouts', { script: 600000 });
  await app.open('zolvar://app/');
  await enterApp(app);
  await until(app, `return !document.querySelector('${COMPOSER}')?.disabled`, 'the composer', 30000);
  const stop = async () => {
    await app.close();
    driver.kill();
    await account.stop();
  };
  return { app, rss: () => treeRss(binary), windowProcesses: () => treeProcesses(binary), stop };
}

// The processes of `rootExe` and every process below them, the roots first.
function treeProcesses(rootExe) {
  const all = processes();
  const seen = new Set(all.filter((p) => p.exe === rootExe).map((p) => p.pid));
  for (let grew = true; grew;) {
    grew = false;
    for (const p of all) if (!seen.has(p.pid) && seen.has(p.ppid)) { seen.add(p.pid); grew = true; }
  }
  return all.filter((p) => seen.has(p.pid))
    .sort((a, b) => (a.exe === rootExe ? 0 : 1) - (b.exe === rootExe ? 0 : 1) || a.pid - b.pid)
    .map((p) => ({ pid: p.pid, name: p.exe.split('/').pop(), mb: p.rss / 1024 }));
}

function treeRss(rootExe) {
  const byName = {};
  for (const p of treeProcesses(rootExe)) byName[p.name] = (byName[p.name] ?? 0) + p.mb;
  return byName;
}

// Installs the page-side probe of one send: window.__bench gets `sent`
// (set by the caller), `tokens` (chat-token events), `first` and `done`
// (first chat-token, chat-stream-done), `streamShown` (the reply's end
// marker first on screen), `final` (the answer of send_chat_message, which
// carries the stored reply, reaching the page) and `finalFrame` (the second
// animation frame after the page has taken the answer in, when the stored
// reply is painted). `stallMs` is the longest gap between two ticks of a
// 10 ms timer while the probe runs. With `trace`, also `arrivals` (the page
// time of every chat-token event) and `paints` (the page time of every
// change of the page while it streams).
export function installSendProbe(app, endMarker, { trace = false } = {}) {
  return app.exec(`const [marker, trace] = arguments;
    const b = { tokens: 0, stallMs: 0, arrivals: [], paints: [] };
    window.__bench = b;
    const stops = [
      window.__ZOLVAR__.listen('chat-token', () => {
        b.tokens++;
        if (!b.first) b.first = performance.now();
        if (trace) b.arrivals.push(performance.now());
      }),
      window.__ZOLVAR__.listen('chat-stream-done', () => { b.done = performance.now(); }),
    ];
    let lastTick = performance.now();
    const ticker = setInterval(() => {
      const t = performance.now();
      b.stallMs = Math.max(b.stallMs, t - lastTick);
      lastTick = t;
    }, 10);
    const observer = new MutationObserver(() => {
      const t = performance.now();
      if (trace && !b.done) b.paints.push(t);
      if (!b.streamShown) {
        // The marker ends the reply: the last text node (and the one before,
        // in case a chunk boundary cuts it) is enough. The whole row's text
        // would be a copy of the reply on every change of a long one.
        const items = document.querySelectorAll('[role=listitem]');
        let end = items[items.length - 1];
        while (end && end.lastChild) end = end.lastChild;
        const tail = end ? (end.previousSibling?.textContent ?? '') + end.textContent : '';
        if (tail.includes(marker)) b.streamShown = t;
      }
    });
    observer.observe(document.body, { subtree: true, childList: true, characterData: true });
    // Command answers reach the page as this document event; the one that
    // holds the marker is the stored conversation.
    const onReply = (e) => {
      if (b.final || typeof e.detail !== 'string' || !e.detail.includes(marker)) return;
      b.final = performance.now();
      document.removeEventListener('zolvar:reply', onReply);
      setTimeout(() => { b.timeoutAt = performance.now(); requestAnimationFrame(() => { b.frame1 = performance.now(); requestAnimationFrame(() => {
        b.finalFrame = performance.now();
        observer.disconnect();
        clearInterval(ticker);
        stops.forEach((s) => s());
      }); }); }, 0);
    };
    document.addEventListener('zolvar:reply', onReply);`, [endMarker, trace]);
}

// Types into the composer and clicks send; notes the page time of the click.
export async function sendFromComposer(app, text) {
  await app.typeInto(COMPOSER, text);
  await app.exec(`window.__bench.sent = performance.now();
    document.querySelector('button[aria-label="Send message"]').click();`);
}

export const startNewChat = (app) =>
  app.exec(`[...document.querySelectorAll('button')].find((b) => b.textContent === '+ New Chat')?.click()`);

// Starts `yes > /dev/null`, one busy process beside the benchmark; answers
// the function that ends it.
export function startBusyProcess() {
  const busy = spawn('yes', [], { stdio: ['ignore', 'ignore', 'ignore'] });
  return () => busy.kill();
}
