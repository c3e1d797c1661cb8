// Closing the window ends the llama-server this application started, even a
// server that would outlive its parent (it ignores its parent going and the
// terminal's signals).
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { fakeLlamaPath } from '../lib/fakeLlama.mjs';
import { expect } from '../lib/journey.mjs';

export const name = 'quit';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function freePort() {
  return new Promise((resolve) => {
    const s = createServer().listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

// A process that has ended (gone, or a zombie nobody reaped yet) is not running.
function running(pid) {
  try {
    const state = readFileSync(`/proc/${pid}/status`, 'utf8').match(/^State:\s+(\S)/m);
    return !!state && state[1] !== 'Z';
  } catch {
    return false;
  }
}

export async function run(t) {
  const data = join(t.home, '.zolvar');
  mkdirSync(join(data, 'models'), { recursive: true });
  const server = join(t.home, 'llama-server');
  writeFileSync(server, `#!/bin/sh\nexport FAKE_LLAMA_OUTLIVE_PARENT=1\nexec '${fakeLlamaPath(t.binary)}' "$@"\n`);
  chmodSync(server, 0o755);
  writeFileSync(join(data, 'models', 'm.gguf'), 'weights');
  writeFileSync(join(data, 'config.json'), JSON.stringify({
    activeModelId: 'm',
    runtime: { binaryPath: server, port: await freePort() },
    manager: { autoStartRuntime: false },
  }));

  const s = await t.launch('/');
  let pid = 0;
  await t.step('the runtime starts on the configured server', async () => {
    const r = await s.page(`return await call('start_runtime', {});`);
    expect(r.ok && r.value.status === 'running' && r.value.pid > 0, `start_runtime: ${JSON.stringify(r)}`);
    pid = r.value.pid;
    expect(running(pid), `server ${pid} is not running`);
  });

  await t.check('closing the window leaves no server of ours running', async () => {
    await t.quit(s);
    for (let i = 0; i < 400 && running(pid); i++) await sleep(50);
    expect(!running(pid), `server ${pid} still runs after the window closed`);
  });
}
