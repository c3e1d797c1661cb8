// Calls from the page that wait long before they are answered: account calls
// whose service answers late or not at all, one after another on the sign-in
// screen with quick calls between them, beside quick calls, a call still
// pending while the page reloads and one still pending while the window
// closes. The application answers each and keeps running; it ends only when
// its window closes, and then by itself.
//
// The application runs under a small wrapper that writes down how it ended,
// so that a crash at any moment (and not only while a check runs) is seen.
import { chmodSync, existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, processRuns } from '../lib/journey.mjs';

export const name = 'long calls';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// How the wrapped application ended: null while it runs (or when the wrapper
// itself was ended first), otherwise its shell status (128 + N for signal N).
function endStatus(file) {
  if (!existsSync(file)) return null;
  const text = readFileSync(file, 'utf8').trim();
  return text === '' ? null : Number(text);
}

const signalled = (status) => status !== null && status > 128 ? ` (ended by signal ${status - 128})` : '';

export async function run(t) {
  const statusFile = join(t.home, 'app-status');
  const wrapper = join(t.home, 'zolvar-wrapped');
  // The wrapper hands the driver's SIGTERM on to the application and lives
  // to write the status down.
  writeFileSync(wrapper, `#!/bin/sh\n'${t.binary}' "$@" &\nchild=$!\n` +
    `trap 'kill -TERM $child' TERM\nwhile :; do wait $child; s=$?; kill -0 $child 2>/dev/null || break; done\n` +
    `echo $s > '${statusFile}'\n`);
  chmodSync(wrapper, 0o755);
  const realBinary = t.binary;
  t.binary = wrapper;

  // Responses the fake service keeps open; each is ended when the test is done.
  const held = [];
  // Each notes when its connection has closed (the application gave up on it).
  const hold = (res) => { res.on('error', () => {}); res.once('close', () => { res.e2eClosed = true; }); held.push(res); };
  // The response the next call holds, once that call has reached the service.
  const nextHeld = async () => {
    const before = held.length;
    for (const end = Date.now() + 30000; held.length === before; await sleep(50)) {
      if (Date.now() > end) throw new Error('the call did not reach the account service within 30 s');
    }
    return held[before];
  };
  const releaseHeld = () => { for (const res of held.splice(0)) res.destroy(); };
  const later = (ms, fn) => (arg, res) => setTimeout(() => fn(arg, res), ms);
  const healthy = (_req, res) => { res.on('error', () => {}); t.account.reply(res, 200, { status: 'ok' }); };

  let s;
  let pid = 0;
  // A new application process on the sign-in screen.
  const launch = async () => {
    // The wrapper of an earlier process writes its status just after that
    // process ended; it must not be taken for the new one's.
    for (let i = 0; pid > 0 && i < 100 && endStatus(statusFile) === null; i++) await sleep(50);
    rmSync(statusFile, { force: true });
    s = await t.launch('/sign-in');
    await s.waitFor('h1', { text: 'Sign In' });
    await s.setScriptTimeout(240000);
    pid = t.appPid();
  };
  try {
    await launch();

    // A page script, where a failure that comes from the application having
    // ended says so, with how it ended.
    const page = async (what, body, args = [], options = {}) => {
      try {
        return await s.page(body, args, options);
      } catch (e) {
        for (let i = 0; i < 100 && endStatus(statusFile) === null; i++) await sleep(50);
        const status = endStatus(statusFile);
        if (status === null && processRuns(pid)) throw e;
        throw new Error(`the application (process ${pid}) ended during ${what}, with status ${status}${signalled(status)}`);
      }
    };

    const stillRuns = async (after) => {
      const status = endStatus(statusFile);
      expect(status === null && processRuns(pid),
        `the application (process ${pid}) ended after ${after}, with status ${status}${signalled(status)}`);
      const r = await page(`a quick call after ${after}`, "return await call('is_launched_from_cli', {});", [], { timeout: 20000 });
      expect(r && r.ok && r.value === false, `after ${after} a quick call answers ${JSON.stringify(r)}`);
    };

    // Each row: how the service behaves, the call, and the least time it waits.
    const rows = [
      { what: 'refresh_session with /health never answered', health: (req, res) => hold(res),
        call: "call('refresh_session', { refreshToken: 'r-1' })", least: 9500 },
      { what: 'sign_in with /health answered after 9 s and the sign-in never answered',
        health: later(9000, healthy), signIn: (body, res) => hold(res),
        call: "call('sign_in', { email: 'ada@example.com', password: 'correct-horse-9' })", least: 18000 },
      { what: 'sign_up with /health never answered', health: (req, res) => hold(res),
        call: "call('sign_up', { email: 'bob@example.com', password: 'correct-horse-9', displayName: null })", least: 9500 },
      { what: 'sign_in with /health never answered, beside quick calls every 200 ms', health: (req, res) => hold(res),
        call: "call('sign_in', { email: 'ada@example.com', password: 'correct-horse-9' })", least: 9500, beside: true },
      { what: 'refresh_session with /health answered after 9 s and the refresh never answered',
        health: later(9000, healthy), refresh: (body, res) => hold(res),
        call: "call('refresh_session', { refreshToken: 'r-2' })", least: 18000 },
      { what: 'a call answered after 30 s', call: "call('__zolvar_test_answer_after', { ms: 30000 })", least: 29500 },
    ];
    for (const row of rows) {
      await t.check(`${row.what}: answered, and the application runs on`, async () => {
        t.account.serve('/health', row.health ?? null);
        t.account.override('/v1/auth/sign-in', row.signIn ?? null);
        t.account.override('/v1/auth/refresh', row.refresh ?? null);
        // Calls answered at once come first, as the screen makes them.
        const quick = await page('the quick calls', `return [await call('get_session', {}), await call('is_launched_from_cli', {})];`);
        expect(quick.every((r) => r.ok), `quick calls: ${JSON.stringify(quick)}`);
        const r = await page(row.what, `const started = performance.now();
          let quick = 0, stop = false;
          const beside = ${row.beside ? 'true' : 'false'} ? (async () => {
            while (!stop) { await call('get_session', {}); quick++; await new Promise((r) => setTimeout(r, 200)); }
          })() : null;
          const answer = await ${row.call};
          stop = true;
          if (beside) await beside;
          return { answer, ms: performance.now() - started, quick };`, [], { timeout: 120000 });
        releaseHeld();
        expect(r && r.answer && typeof r.ms === 'number', `no answer: ${JSON.stringify(r)}`);
        expect(r.ms >= row.least, `answered after ${Math.round(r.ms)} ms, sooner than the wait it was given: ${JSON.stringify(r.answer)}`);
        await stillRuns(`${row.what} (answered after ${Math.round(r.ms)} ms)`);
      });
    }
    t.account.override('/v1/auth/sign-in', null);
    t.account.override('/v1/auth/refresh', null);

    // The screen's own rhythm: a burst of quick calls, then one that waits
    // past the limit, over and over in one window; then the same in a new
    // process, since a crash that comes from the engine's heap need not come
    // in every process.
    const rounds = 5;
    for (const [n, label] of [[1, 'the first process'], [2, 'a second process'], [3, 'a third process']]) {
      await t.step(`${label}: ${rounds} rounds of 30 quick calls and one that waits 10 s, each answered, and the application runs on`, async () => {
        if (n > 1) {
          expect(await t.quit(s), 'the process before did not end when its window closed');
          await launch();
        }
        t.account.serve('/health', (req, res) => hold(res));
        for (let round = 1; round <= rounds; round++) {
          const r = await page(`round ${round}`, `for (let i = 0; i < 30; i++) {
              const q = await call(i % 2 ? 'get_session' : 'is_launched_from_cli', {});
              if (!q.ok) return { quick: q };
            }
            const started = performance.now();
            const answer = await call('refresh_session', { refreshToken: 'round-' + arguments[0] });
            return { answer, ms: performance.now() - started };`, [round], { timeout: 60000 });
          releaseHeld();
          expect(r && r.answer && r.ms >= 9500, `round ${round}: ${JSON.stringify(r)}`);
          await stillRuns(`round ${round} (its long call answered after ${Math.round(r.ms)} ms)`);
        }
      });
    }

    await t.check('a call still pending while the page reloads leaves the application running', async () => {
      t.account.serve('/health', (req, res) => hold(res));
      const pending = nextHeld();
      await s.exec("window.__ZOLVAR__.invoke('refresh_session', { refreshToken: 'r-3' }).catch(() => {}); return 1;");
      const health = await pending;
      await s.exec('window.__beforeReload = true; location.reload(); return 1;');
      // The new document, not the old one still on its way out.
      for (let i = 0; i < 100; i++) {
        const gone = await s.exec('return !window.__beforeReload').catch(() => false);
        if (gone) break;
        await sleep(100);
      }
      await s.waitFor('h1', { text: 'Sign In' });
      // The application answers the call once it gives up on the service.
      for (const end = Date.now() + 60000; !health.e2eClosed && Date.now() < end;) await sleep(100);
      expect(health.e2eClosed, 'the application still waited for the service 60 s after the call');
      releaseHeld();
      await stillRuns('a call pending through a reload');
    });

    await t.check('a call still pending while the window closes: the application ends by itself, without a crash', async () => {
      t.account.serve('/health', (req, res) => hold(res));
      const pending = nextHeld();
      await s.exec("window.__ZOLVAR__.invoke('refresh_session', { refreshToken: 'r-4' }).catch(() => {}); return 1;");
      await pending;
      const byItself = await t.quit(s);
      s = null;
      // The pending call's answer comes after the window has gone.
      for (let i = 0; i < 300 && endStatus(statusFile) === null; i++) await sleep(50);
      releaseHeld();
      const status = endStatus(statusFile);
      expect(byItself, `the application did not end within 20 s of its window closing (status ${status})`);
      expect(status === 0, `the application ended with status ${status}${signalled(status)}`);
    });
  } finally {
    releaseHeld();
    t.account.serve('/health', null);
    t.binary = realBinary;
  }
}
