// What a journey receives: launching the application, recording checks,
// and the fake account service.
import { startSession } from './webdriver.mjs';

export class Journey {
  constructor({ name, base, binary, outDir, account, home }) {
    Object.assign(this, { name, base, binary, outDir, account, home });
    this.results = [];
    this.sessions = new Set();
  }

  // Starts the application (a new process on the same data directory) and
  // opens the page at `path`.
  async launch(path = '/') {
    const session = await startSession(this.base, this.binary, ['--automation', `--test-origin=${this.account.origin}`]);
    this.sessions.add(session);
    if (path !== null) await session.open(`zolvar://app${path}`);
    return session;
  }

  // Ends the application of `session` (the window closes, the process ends).
  async quit(session) {
    this.sessions.delete(session);
    await session.close();
  }

  async closeAll() {
    for (const s of this.sessions) await s.close();
    this.sessions.clear();
  }

  // Runs one check; answers whether it passed. A failure is recorded and
  // printed, and the journey goes on.
  async check(name, fn) {
    try {
      await fn();
      this.results.push({ journey: this.name, name, status: 'pass' });
      console.log(`ok   ${name}`);
      return true;
    } catch (e) {
      this.fail(name, e);
      return false;
    }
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
