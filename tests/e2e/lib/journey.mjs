// What a journey receives: launching the application, recording checks,
// and the fake account service.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { enterApp } from './session.mjs';
import { startSession } from './webdriver.mjs';

export class Journey {
  constructor({ name, base, binary, outDir, account, home }) {
    Object.assign(this, { name, base, binary, outDir, account, home });
    this.results = [];
    this.sessions = new Set();
  }

  // Starts the application (a new process on the same data directory) with
  // the test flags and `args`, and opens the page at `path` (null: none).
  async launch(path = '/', { args = [] } = {}) {
    const session = await startSession(this.base, this.binary,
      ['--automation', '--api-port=0', `--test-origin=${this.account.origin}`, ...args]);
    this.sessions.add(session);
    if (path !== null) await session.open(`zolvar://app${path}`);
    return session;
  }

  // Launches and goes past the sign-in guard (a new account at the fake
  // account service on the first call, the stored session afterwards).
  async launchSignedIn(path = '/') {
    const session = await this.launch(path);
    await session.waitFor('#root > *');
    await enterApp(session);
    await session.waitFor('header h1');
    return session;
  }

  // Ends the application of `session` (the window closes, the process ends).
  // Waits for the process itself to end: the next launch on this data folder
  // would otherwise find it still holding the one-instance lock and leave.
  // Answers whether it ended by itself (see waitForExit).
  async quit(session) {
    this.sessions.delete(session);
    await session.close();
    return this.waitForExit();
  }

  async closeAll() {
    for (const s of this.sessions) await s.close();
    this.sessions.clear();
    await this.waitForExit();
  }

  // The process of the last launch: the instance lock file names it (0: none).
  appPid() {
    try {
      return Number(readFileSync(join(this.home, '.zolvar', 'instance.lock'), 'utf8').trim()) || 0;
    } catch {
      return 0;
    }
  }

  // Waits up to 20 s for that process to end and answers whether it did; one
  // that still runs then (a window that hangs) is killed, so that nothing of
  // a failed journey is left running.
  async waitForExit() {
    const pid = this.appPid();
    for (let i = 0; pid > 0 && i < 400 && processRuns(pid); i++) await new Promise((r) => setTimeout(r, 50));
    if (pid > 0 && processRuns(pid)) {
      console.log(`     process ${pid} did not end: killed`);
      try { process.kill(pid, 'SIGKILL'); } catch { /* gone meanwhile */ }
      return false;
    }
    return true;
  }

  // Runs one check; answers whether it passed. A failure is recorded and
  // printed, and the journey goes on.
  async check(name, fn) {
    const started = Date.now();
    try {
      await fn();
      this.results.push({ journey: this.name, name, status: 'pass' });
      console.log(`ok   ${name} (${((Date.now() - started) / 1000).toFixed(1)} s)`);
      return true;
    } catch (e) {
      this.fail(name, e);
      return false;
    }
  }

  // A check the rest of the journey depends on: a failure ends the journey.
  async step(name, fn) {
    if (!(await this.check(name, fn))) throw new Error(`stopped after "${name}"`);
  }

  fail(name, e) {
    this.results.push({ journey: this.name, name, status: 'fail' });
    console.log(`FAIL ${name}: ${e?.message ?? e}`);
  }

  skip(name, reason) {
    this.results.push({ journey: this.name, name, status: 'skip' });
    console.log(`SKIP ${name}: ${reason}`);
  }
}

export function expect(cond, what) {
  if (!cond) throw new Error(what);
}

// A process that has ended (gone, or a zombie not yet reaped) does not run.
export function processRuns(pid) {
  try {
    const state = readFileSync(`/proc/${pid}/status`, 'utf8').match(/^State:\s+(\S)/m);
    return !!state && state[1] !== 'Z';
  } catch {
    return false;
  }
}
