// A second launch on the same data folder while the window runs hidden
// (--headless): it says that Zolvar runs, ends with status 0, and the first
// window comes forward and shows its page again. A second name for the lock
// file (what a copy of the data folder made with hard links leaves) changes
// nothing of that.
import { spawn } from 'node:child_process';
import { linkSync } from 'node:fs';
import { expect } from '../lib/journey.mjs';
import { until } from '../lib/webdriver.mjs';

export const name = 'second launch';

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

  await t.check('the window closes normally afterwards', async () => {
    expect(await t.quit(s), 'the process did not end after its window closed');
  });
}
