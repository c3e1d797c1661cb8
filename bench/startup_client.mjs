// One benchmark series: node startup_client.mjs PORT APP BARE RUNS LABEL [DIST]
// Each round starts a fresh session of the bare window and of the
// application (a fresh process each), in turn: the time from the session
// request to the page showing its marker (for the application: its first
// command answered and shown; for the bare window: its static page), then
// the resident memory of the process and every process below it a second
// later. Prints medians and the ratio of the two. The application opens at
// its root path, as the window does at a real start; its first command is
// the guard's get_session, whose answer (no session) brings the sign-in
// screen, whose heading is the marker.
// With DIST (the built front end), each round also starts the bare window
// serving those files (--serve): the same page without backend or bridge,
// which shows how much of the difference is the page alone.
import { processes } from './lib/processes.mjs';
import { startSession, waitForDriver } from '../tests/e2e/lib/webdriver.mjs';

const [port, app, bare, runs, label, dist] = process.argv.slice(2);
const base = `http://127.0.0.1:${port}`;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function treeRss(rootExe) {
  const all = processes();
  const seen = new Set(all.filter((p) => p.exe === rootExe).map((p) => p.pid));
  let grew = true;
  while (grew) {
    grew = false;
    for (const p of all) if (!seen.has(p.pid) && seen.has(p.ppid)) { seen.add(p.pid); grew = true; }
  }
  const parts = all.filter((p) => seen.has(p.pid)).map((p) => ({ exe: p.exe.split('/').pop(), mb: p.rss / 1024 }));
  return { total: parts.reduce((a, p) => a + p.mb, 0), parts };
}

async function launch(binary, url, marker, args = ['--automation', '--api-port=0']) {
  const t0 = performance.now();
  const session = await startSession(base, binary, args);
  await session.open(url);
  // Until the page is there, a script may fail; the loop asks again.
  while ((await session.exec(`return ${marker}`).catch(() => false)) !== true) await sleep(5);
  const ms = performance.now() - t0;
  await sleep(1000);
  const memory = treeRss(binary);
  await session.close();
  await sleep(200);
  return { ms, memory };
}

await waitForDriver(base);
const results = { bare: [], app: [], page: [] };
const signIn = "[...document.querySelectorAll('h1')].some((h) => h.textContent === 'Sign In')";
for (let run = 0; run < Number(runs); run++) {
  results.bare.push(await launch(bare, 'bare://app/index.html', "!!document.querySelector('[data-testid=ready]')"));
  results.app.push(await launch(app, 'zolvar://app/', signIn));
  if (dist) results.page.push(await launch(bare, 'bare://app/', signIn, ['--automation', `--serve=${dist}`]));
}
const summary = (list) => ({
  ms: median(list.map((r) => r.ms)),
  mb: median(list.map((r) => r.memory.total)),
  parts: list[list.length - 1].memory.parts.map((p) => `${p.exe} ${p.mb.toFixed(0)}`).join(', '),
});
const b = summary(results.bare);
const a = summary(results.app);
console.log(`${label}: bare window to its page shown: median ${b.ms.toFixed(0)} ms; RSS ${b.mb.toFixed(0)} MB (${b.parts})`);
console.log(`${label}: application to first answered command shown: median ${a.ms.toFixed(0)} ms; RSS ${a.mb.toFixed(0)} MB (${a.parts})`);
if (dist) {
  const p = summary(results.page);
  console.log(`${label}: bare window serving the application's front end: median ${p.ms.toFixed(0)} ms; RSS ${p.mb.toFixed(0)} MB (${p.parts}); ${(p.mb - b.mb).toFixed(0)} MB over the static page, the application ${(a.mb - p.mb).toFixed(0)} MB over it`);
}
console.log(`${label}: ratio ${(a.ms / b.ms).toFixed(2)}; memory over the bare window ${(a.mb - b.mb).toFixed(0)} MB (${runs} rounds)`);
