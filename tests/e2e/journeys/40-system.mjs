// System check, settings and updates in the real window: the diagnostics of
// this machine, a setting stored across a restart, and the updater's fixed
// answer.
import { expect } from '../lib/journey.mjs';
import { inspectScreen } from '../lib/screens.mjs';
import { enterApp } from '../lib/session.mjs';
import { until } from '../lib/webdriver.mjs';

export const name = 'system check, settings and updates';

const pairs = `const out = {};
  for (const dt of document.querySelectorAll('dt')) out[dt.textContent] = dt.nextElementSibling.textContent;
  return out;`;

export async function run(t) {
  let s = await t.launch('/');
  await enterApp(s);
  await s.open('zolvar://app/system-check');

  await t.check('the system check shows the hardware the diagnostics command reports', async () => {
    await s.waitFor('h2', { text: 'Detected Hardware', timeout: 20000 });
    const profile = await s.page(`return await call('get_hardware_profile', {});`);
    expect(profile.ok, `get_hardware_profile: ${JSON.stringify(profile)}`);
    const p = profile.value;
    const shown = await s.exec(pairs);
    expect(shown.CPU === p.cpuModel && shown['CPU Cores'] === String(p.cpuCores), `cpu: ${JSON.stringify({ shown, p })}`);
    expect(shown.RAM === `${p.ramGb} GB` && shown['Available Disk'] === `${p.availableDiskGb} GB`, `memory/disk: ${JSON.stringify({ shown, p })}`);
    expect(shown.GPU === (p.gpuAvailable ? p.gpuModel : 'Not detected'), `gpu: ${JSON.stringify({ shown, p })}`);
    const text = await s.exec('return document.querySelector("main").innerText');
    expect(/All Checks Passed|Some Checks Failed/.test(text) && text.includes('Memory (RAM)') && text.includes('Last checked: '), `results: ${text.slice(0, 400)}`);
  });

  await t.check('once the catalogue is loaded, every model gets its compatibility row', async () => {
    await s.clickOn('aside a[href="/models"]');
    await s.waitFor('[aria-label^="View details for "]');
    await s.clickOn('aside a[href="/system-check"]');
    await s.waitFor('h2', { text: 'Model Compatibility', timeout: 20000 });
    const rows = await s.exec(`return [...document.querySelectorAll('tbody tr')].map((r) => [...r.cells].map((c) => c.textContent))`);
    const catalogue = await s.page(`return await call('list_models', {});`);
    expect(catalogue.ok && rows.length === catalogue.value.length, `rows ${JSON.stringify(rows)}`);
    rows.forEach((cells, i) => {
      const m = catalogue.value[i];
      expect(cells[0] === m.name && cells[1] === `${m.hardwareRequirements.minRamGb} GB` && /^(Compatible|Incompatible)$/.test(cells[5]),
        `row ${i}: ${JSON.stringify(cells)}`);
    });
  });

  await inspectScreen(t, s, 'system-check');

  await s.open('zolvar://app/settings');
  await t.check('a changed update frequency is stored and read back after a restart', async () => {
    await s.waitFor('#update-frequency');
    await until(s, `return document.querySelector('#update-frequency').value === 'daily'`, 'the default frequency');
    await s.exec(`const el = document.querySelector('#update-frequency');
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(el, 'weekly');
      el.dispatchEvent(new Event('change', { bubbles: true }));`);
    await until(s, `return document.querySelector('#update-frequency').value === 'weekly'`, 'the new frequency');
    // The save has landed once the command reads the value back; only then quit.
    const calls = { exec: (script, args) => s.page(script, args) };
    await until(calls, `return (await call('read_settings', {})).value?.updateCheckFrequency === 'weekly'`,
      'the saved frequency');
    await t.quit(s);
    s = await t.launch('/settings');
    await s.waitFor('#update-frequency');
    const stored = await s.page(`return await call('read_settings', {});`);
    expect(stored.ok && stored.value && stored.value.updateCheckFrequency === 'weekly', `read_settings: ${JSON.stringify(stored)}`);
    expect(stored.value.storageDirectory === '' && stored.value.notifications?.updateAlerts === true, `record: ${JSON.stringify(stored.value)}`);
    await until(s, `return document.querySelector('#update-frequency')?.value === 'weekly'`, 'the screen to show the stored value');
  });

  await inspectScreen(t, s, 'settings');

  await s.open('zolvar://app/updates');
  await t.check('the updates screen shows the current version and "You\'re up to date"; no banner', async () => {
    await s.waitFor('main', { text: 'You\'re up to date' });
    const text = await s.exec('return document.body.innerText');
    expect(text.includes('Current Version') && text.includes('v0.1.0'), `screen: ${text.slice(0, 300)}`);
    expect(!text.includes('Update available'), 'a banner shows');
  });

  await inspectScreen(t, s, 'updates');
}
