// One benchmark series: node startup_client.mjs PORT BINARY RUNS LABEL
// Each run starts a fresh session (a fresh process of the program), loads the
// page, and polls until the page's get_config call has been answered; then
// it sums the RSS of the program and every process below it.
import { readFileSync, readdirSync } from 'node:fs';

const [port, binary, runs, label] = process.argv.slice(2);
const base = `http://127.0.0.1:${port}`;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const wd = async (method, path, body) => {
  const res = await fetch(base + path, { method, headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body) });
  return (await res.json()).value;
};

function processes() {
  const list = [];
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      const status = readFileSync(`/proc/${pid}/status`, 'utf8');
      const rss = Number((status.match(/VmRSS:\s+(\d+)/) || [0, 0])[1]);
      const exe = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0];
      list.push({ pid: Number(pid), ppid, rss, exe });
    } catch { /* the process ended meanwhile */ }
  }
  return list;
}

function treeRss(rootExe) {
  const all = processes();
  const roots = all.filter((p) => p.exe === rootExe);
  const seen = new Set(roots.map((p) => p.pid));
  let grew = true;
  while (grew) {
    grew = false;
    for (const p of all) if (!seen.has(p.pid) && seen.has(p.ppid)) { seen.add(p.pid); grew = true; }
  }
  const parts = all.filter((p) => seen.has(p.pid)).map((p) => ({ exe: p.exe.split('/').pop(), mb: p.rss / 1024 }));
  return { total: parts.reduce((a, p) => a + p.mb, 0), parts };
}

for (let i = 0; i < 100; i++) { try { await fetch(`${base}/status`); break; } catch { await sleep(100); } }
const times = [];
let memory = null;
for (let run = 0; run < Number(runs); run++) {
  const t0 = performance.now();
  const { sessionId } = await wd('POST', '/session', { capabilities: { alwaysMatch: {
    'webkitgtk:browserOptions': { binary, args: ['--automation', '--api-port=0'] } } } });
  const s = (p) => `/session/${sessionId}${p}`;
  await wd('POST', s('/url'), { url: 'zolvar://app/index.html' });
  for (;;) {
    const shown = await wd('POST', s('/execute/sync'), {
      script: 'return !!document.querySelector("[data-testid=config]")', args: [] });
    if (shown === true) break;
    await sleep(5);
  }
  times.push(performance.now() - t0);
  await sleep(1000);
  memory = treeRss(binary);
  await wd('DELETE', s(''));
}
times.sort((a, b) => a - b);
const median = times[Math.floor(times.length / 2)];
console.log(`${label}: launch to first answered command: median ${median.toFixed(0)} ms ` +
  `(min ${times[0].toFixed(0)}, max ${times[times.length - 1].toFixed(0)}, ${times.length} runs)`);
console.log(`${label}: RSS after start: ${memory.total.toFixed(0)} MB total (` +
  memory.parts.map((p) => `${p.exe} ${p.mb.toFixed(0)}`).join(', ') + ')');
