// Runs the real-window journeys: node runner.mjs BINARY OUTDIR [FILTER]
//
// Every file in journeys/ is one journey, run in name order (FILTER keeps
// the files whose name contains it). A journey module exports `name` and
// `run(t)`, and may export `env`: variables added to the environment of its
// driver and so of the application it starts. Each journey gets its own data directory (HOME), its own
// WebKitWebDriver and its own fake account service, which the application
// reaches through ZOLVAR_API_URL and, for the built-in addresses, through
// the test flag --test-origin. See lib/journey.mjs for what `t` offers.
import { mkdtempSync, openSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { FakeAccountService } from './lib/fake-account.mjs';
import { Journey } from './lib/journey.mjs';
import { waitForDriver } from './lib/webdriver.mjs';

const [binary, outDir, filter] = process.argv.slice(2);
const here = new URL('.', import.meta.url).pathname;

const freePort = () =>
  new Promise((resolve) => {
    const s = createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });

const files = readdirSync(join(here, 'journeys'))
  .filter((f) => f.endsWith('.mjs') && (!filter || f.includes(filter)))
  .sort();

const all = [];
for (const file of files) {
  const mod = await import(join(here, 'journeys', file));
  const home = mkdtempSync(join(tmpdir(), 'zolvar-e2e-'));
  const account = new FakeAccountService(await freePort());
  await account.start();
  const driverPort = await freePort();
  const log = openSync(join(outDir, `webdriver-${file.replace(/\.mjs$/, '')}.log`), 'w');
  const driver = spawn('WebKitWebDriver', [`--port=${driverPort}`], {
    env: { ...process.env, ...(mod.env ?? {}), HOME: home, ZOLVAR_API_URL: account.origin },
    stdio: ['ignore', log, log],
  });
  const base = `http://127.0.0.1:${driverPort}`;
  const t = new Journey({ name: mod.name ?? file, base, binary, outDir, account, home });
  console.log(`== ${t.name}`);
  const started = Date.now();
  try {
    await waitForDriver(base);
    await mod.run(t);
  } catch (e) {
    if (!String(e?.message).startsWith('stopped after')) t.fail('journey ended early', e);
    else console.log(`     ${e.message}: the rest of the journey is left out`);
  } finally {
    await t.closeAll();
    driver.kill();
    await account.stop();
    rmSync(home, { recursive: true, force: true });
  }
  console.log(`   (${((Date.now() - started) / 1000).toFixed(1)} s)`);
  all.push(...t.results);
}

const failed = all.filter((r) => r.status === 'fail');
const skipped = all.filter((r) => r.status === 'skip');
console.log(`e2e: ${all.length - failed.length - skipped.length} passed, ${failed.length} failed, ${skipped.length} skipped`);
for (const r of failed) console.log(`  FAIL ${r.journey}: ${r.name}`);
process.exit(failed.length || files.length === 0 ? 1 : 0);
