// A second launch on the same data folder while the window runs hidden
// (--headless): it says that Zolvar runs, ends with status 0, and the first
// window comes forward and shows its page again. A second name for the lock
// file (what a copy of the data folder made with hard links leaves) changes
// nothing of that, and neither does the lock file renamed or removed while
// the first runs: the first instance and its llama-server (the tests' fake)
// run on.
import { spawn } from 'node:child_process';
import { linkSync, mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { fakeLlamaPath } from '../lib/fakeLlama.mjs';
import { expect, processRuns } from '../lib/journey.mjs';
import { until } from '../lib/webdriver.mjs';

export const name = 'second launch';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const freePort = () => new Promise((resolve) => {
  const s = createServer().listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
});

// The server runtime.pid names, as {pid, port, model}; null when none.
function serverRecord(t) {
  try {
    return JSON.parse(readFileSync(join(t.home, '.zolvar', 'runtime.pid'), 'utf8'));
  } catch {
    return null;
  }
}

// Runs the program once more with the journey's HOME; answers its exit
// status and output, or throws when it has not ended within `timeout` ms.
function launchAgain(t, timeout = 30000) {
  return new Promise((resolve, reject) => {
    const child = spawn(t.binary, ['--api-port=0'], {
      env: { ...process.env, HOME: t.home, ZOLVAR_API_URL: t.account.origin },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let output = '';
    child.stdout.on('data', (d) => { output += d; });
    child.stderr.on('data', (d) => { output += d; });
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`the second launch did not end within ${timeout} ms: ${output}`));
    }, timeout);
    child.on('exit', (code) => {
      clearTimeout(timer);
      resolve({ code, output });
    });
  });
}

const VISIBILITY = 'return document.visibilityState';

export async function run(t) {
  const data = join(t.home, '.zolvar');
  mkdirSync(join(data, 'models'), { recursive: true });
  writeFileSync(join(data, 'models', 'm.gguf'), 'weights');
  writeFileSync(join(data, 'config.json'), JSON.stringify({
    activeModelId: 'm',
    runtime: { host: '127.0.0.1', binaryPath: fakeLlamaPath(t.binary), port: await freePort() },
    manager: { autoStartRuntime: false },
  }));
  const s = await t.launch('/', { args: ['--headless'] });

  await t.step('started with --headless, the window is hidden', async () => {
    await until(s, `return !!document.querySelector('#root > *')`, 'the page');
    await until(s, `return document.visibilityState === 'hidden'`, 'the page to be hidden');
  });

  await t.step('a second launch ends with status 0 and says the window was brought to the front', async () => {
    const first = t.appPid();
    const again = await launchAgain(t);
    const said = `Zolvar is already running with the data folder ${t.home}/.zolvar (process ${first}); `
      + 'its window was brought to the front.';
    expect(again.code === 0, `exit status ${again.code}: ${again.output}`);
    expect(again.output.includes(said), `said: ${again.output}`);
    expect(t.appPid() === first, `the lock now names process ${t.appPid()}, not ${first}`);
  });

  await t.check('the first window is shown again and answers', async () => {
    await until(s, `return document.visibilityState === 'visible'`, 'the page to be visible', 15000);
    const r = await s.page(`return await call('get_config', {});`, [], { timeout: 30000 });
    expect(r.ok && r.value.version === 1, `get_config: ${JSON.stringify(r)}`);
    expect((await s.exec(VISIBILITY)) === 'visible', 'hidden again');
  });

  await t.check('a third launch, with the window already in front, is answered the same way', async () => {
    const again = await launchAgain(t);
    expect(again.code === 0 && again.output.includes('its window was brought to the front.'), `${again.code}: ${again.output}`);
  });

  await t.check('beside a second name for the lock file, a later launch still finds the window and ends', async () => {
    const first = t.appPid();
    linkSync(`${t.home}/.zolvar/instance.lock`, `${t.home}/instance.lock.copy`);
    const again = await launchAgain(t);
    expect(again.code === 0 && again.output.includes(`(process ${first}); its window was brought to the front.`),
      `${again.code}: ${again.output}`);
    expect(t.appPid() === first, `the lock now names process ${t.appPid()}, not ${first}`);
  });

  const first = t.appPid();
  let server = 0;
  await t.step('the first instance runs its llama-server', async () => {
    const r = await s.page(`return await call('start_runtime', {});`, [], { timeout: 60000 });
    expect(r.ok && r.value.status === 'running' && r.value.pid > 0, `start_runtime: ${JSON.stringify(r)}`);
    server = r.value.pid;
    expect(serverRecord(t)?.pid === server, `runtime.pid: ${JSON.stringify(serverRecord(t))}`);
  });

  // The lock is on the file, not on its name: a later launch takes a new
  // file at the path and must still find the first instance.
  const changes = [
    ['renamed', () => renameSync(join(data, 'instance.lock'), join(data, 'instance.lock.moved'))],
    ['removed', () => {
      // Every name of the file the first instance holds, and the file the
      // launch after the rename left at the path.
      for (const f of [join(data, 'instance.lock.moved'), join(t.home, 'instance.lock.copy'), join(data, 'instance.lock')]) {
        rmSync(f, { force: true });
      }
    }],
  ];
  for (const [how, change] of changes) {
    await t.check(`with the lock file ${how}, a later launch still finds the window and ends; the first instance and its server run on`, async () => {
      change();
      const again = await launchAgain(t);
      console.log(`     the launch with the lock file ${how} said: ${again.output.trim().split('\n').join(' | ')}`);
      expect(again.code === 0 && again.output.includes(`(process ${first}); its window was brought to the front.`),
        `${again.code}: ${again.output}`);
      // Longer than the auto-start's pause, should the launch have gone on.
      await sleep(3000);
      expect(processRuns(first), `the first instance (process ${first}) ended`);
      expect(processRuns(server), `the first instance's server (process ${server}) was ended`);
      expect(serverRecord(t)?.pid === server, `runtime.pid now: ${JSON.stringify(serverRecord(t))}`);
      const r = await s.page(`return await call('get_runtime_status', {});`, [], { timeout: 30000 });
      expect(r.ok && r.value.status === 'running' && r.value.pid === server, `get_runtime_status: ${JSON.stringify(r)}`);
      expect((await s.exec(VISIBILITY)) === 'visible', 'the first window is not shown');
    });
  }

  await t.check('the window closes normally afterwards, and its server ends with it', async () => {
    await s.close();
    t.sessions.delete(s);
    // The lock file at the path is no longer the first instance's.
    for (let i = 0; i < 400 && processRuns(first); i++) await sleep(50);
    expect(!processRuns(first), `process ${first} did not end after its window closed`);
    for (let i = 0; i < 200 && processRuns(server); i++) await sleep(50);
    expect(!processRuns(server), `the server ${server} still runs`);
  });
}
