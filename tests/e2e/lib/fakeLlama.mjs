// Starts the fake llama-server of the C++ tests on a free loopback port with
// the given behaviour (its FAKE_LLAMA_* variables); resolves with its port.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The fake is built beside the program: <build>/tests/fakes/fake_llama_server.
export function fakeLlamaPath(programPath) {
  return join(dirname(programPath), '..', '..', 'tests', 'fakes', 'fake_llama_server');
}

export async function startFakeLlama(binary, env = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'fake-llama-'));
  const portFile = join(dir, 'port');
  const child = spawn(binary, ['--model', 'e2e.gguf', '--host', '127.0.0.1', '--port', '0'], {
    env: { ...process.env, ...env, FAKE_LLAMA_PORT_FILE: portFile },
    stdio: 'ignore',
  });
  for (let i = 0; i < 200; i++) {
    try {
      const port = Number(readFileSync(portFile, 'utf8').trim());
      if (port) {
        return { port, stop: () => { child.kill(); rmSync(dir, { recursive: true, force: true }); } };
      }
    } catch { /* not yet written */ }
    await sleep(25);
  }
  child.kill();
  throw new Error('the fake llama-server did not start');
}

// Runs `body` with one chat model on disk (the file tiny-chat.gguf, which
// start-up registers as "Tiny Chat") and the fake llama-server, started
// with `env`, as the runtime the configuration names; stops the fake after.
export async function withTinyChat(t, env, body) {
  mkdirSync(join(t.home, '.zolvar', 'models'), { recursive: true });
  writeFileSync(join(t.home, '.zolvar', 'models', 'tiny-chat.gguf'), 'GGUF');
  const llama = await startFakeLlama(fakeLlamaPath(t.binary), env);
  writeFileSync(join(t.home, '.zolvar', 'config.json'), JSON.stringify({
    runtime: { host: '127.0.0.1', port: llama.port }, manager: { autoStartRuntime: false },
  }));
  try {
    await body();
  } finally {
    llama.stop();
  }
}
