// The page's calls against the backend's contract (page-contract.json, which
// a backend test keeps equal to the command table and the event catalogue).
//
// Every exported function of features/*/api.js is called with stand-in
// arguments through a recording transport; each command it invokes must be
// in the contract, with only the argument keys the command takes and every
// required one, and each event it listens to must be one the backend sends.
// Outside those files no source names a command or an event.
import { afterEach, describe, expect, it } from 'vitest';
import { setBridgeTransport } from '../lib/bridge.js';
import contract from './page-contract.json';

const apiModules = import.meta.glob('../features/*/api.js', { eager: true });
const sources = import.meta.glob(['../**/*.{js,jsx}', '!../**/*.test.{js,jsx}', '!../test/**'], {
  eager: true,
  query: '?raw',
  import: 'default',
});

const commands = new Map(contract.commands.map((c) => [c.name, c]));
const events = new Set(contract.events.map((e) => e.name));

// A value that stands for any argument: every member of it is a non-empty
// text, so a wrapper sends each key it can send.
const standIn = new Proxy({}, {
  get: (_t, key) => (key === Symbol.toPrimitive ? () => 'x' : key === 'then' ? undefined : 'x'),
});

function recordCalls(fn) {
  const calls = [];
  setBridgeTransport({
    invoke: (name, args) => {
      calls.push({ kind: 'command', name, args });
      return Promise.resolve(null);
    },
    listen: (name) => {
      calls.push({ kind: 'event', name });
      return () => {};
    },
  });
  const args = Array.from({ length: Math.max(fn.length, 1) }, () => standIn);
  const result = fn(...args);
  if (result && typeof result.catch === 'function') result.catch(() => {});
  if (typeof result === 'function') result();
  return calls;
}

// The faults of one recorded call against the contract; empty when it holds.
function contractFaults(call) {
  if (call.kind === 'event') {
    return events.has(call.name) ? [] : [`event \`${call.name}\` is not sent by the backend`];
  }
  const command = commands.get(call.name);
  if (!command) return [`command \`${call.name}\` is not in the command table`];
  const given = Object.entries(call.args ?? {}).filter(([, v]) => v !== undefined).map(([k]) => k);
  const known = new Set(command.args.map((a) => a.key));
  const faults = given.filter((k) => !known.has(k)).map((k) => `${call.name}: no argument \`${k}\``);
  for (const arg of command.args) {
    if (!arg.optional && !given.includes(arg.key)) faults.push(`${call.name}: required argument \`${arg.key}\` left out`);
  }
  return faults;
}

const wrappers = Object.entries(apiModules).flatMap(([file, mod]) =>
  Object.entries(mod).filter(([, v]) => typeof v === 'function').map(([name, fn]) => [`${file} ${name}`, fn]));

describe('page contract', () => {
  afterEach(() => setBridgeTransport(null));

  it('has the commands and events of the backend', () => {
    expect(commands.size).toBeGreaterThan(40);
    expect(events).toContain('chat-token');
  });

  it.each(wrappers)('%s calls only what the backend has, with its arguments', (_name, fn) => {
    const calls = recordCalls(fn);
    expect(calls.flatMap(contractFaults)).toEqual([]);
  });

  it('every event-name constant of an api module is an event the backend sends', () => {
    const names = Object.values(apiModules).flatMap((mod) =>
      Object.entries(mod).filter(([k, v]) => k.endsWith('_EVENT') && typeof v === 'string').map(([, v]) => v));
    expect(names.length).toBeGreaterThan(0);
    expect(names.filter((n) => !events.has(n))).toEqual([]);
  });

  it('no source outside the api modules invokes a command or subscribes to a named event itself', () => {
    const offenders = Object.entries(sources)
      .filter(([file]) => !/\/features\/[^/]+\/api\.js$/.test(file) && !file.endsWith('/lib/bridge.js'))
      .filter(([, text]) => /\binvoke\(\s*['"`]|\bsubscribe\(\s*['"`]|\buseBackendEvent\(\s*['"`]/.test(text))
      .map(([file]) => file);
    expect(offenders).toEqual([]);
  });

  it('finds a renamed key, an unknown command and a left-out argument', () => {
    expect(contractFaults({ kind: 'command', name: 'install_model', args: { modelID: 'x' } })).toEqual([
      'install_model: no argument `modelID`',
      'install_model: required argument `modelId` left out',
    ]);
    expect(contractFaults({ kind: 'command', name: 'install_modle', args: {} })).toEqual([
      'command `install_modle` is not in the command table',
    ]);
    expect(contractFaults({ kind: 'event', name: 'chat-tokens' })).toEqual(['event `chat-tokens` is not sent by the backend']);
  });
});
