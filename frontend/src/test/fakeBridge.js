// A scripted stand-in for the shell's transport, for tests only: nothing in
// the application imports this module, so it never reaches the bundle.
//
// `commands` maps a command name to a function (args) => value | Promise; a
// thrown or rejected value reaches invoke as it is (an ErrorPayload object,
// a string, an Error), just as the real transport delivers it. An unknown
// name rejects with the dispatcher's "Command <name> not found".
// emit(name, payload) delivers an event to the current listeners; `calls`
// records every invocation in order.
import { setBridgeTransport } from '../lib/bridge.js';

export function createFakeBridge(commands = {}) {
  const listeners = new Map();
  const calls = [];
  return {
    calls,
    commands,
    invoke(name, args) {
      calls.push({ name, args });
      const command = commands[name];
      if (!command) return Promise.reject(`Command ${name} not found`);
      try {
        return Promise.resolve(command(args));
      } catch (err) {
        return Promise.reject(err);
      }
    },
    listen(name, handler) {
      const set = listeners.get(name) ?? new Set();
      listeners.set(name, set);
      const entry = (e) => handler(e);
      set.add(entry);
      return () => set.delete(entry);
    },
    emit(name, payload) {
      for (const h of Array.from(listeners.get(name) ?? [])) h({ event: name, payload });
    },
    listenerCount(name) {
      return listeners.get(name)?.size ?? 0;
    },
    // The calls of one command, as the list of their argument objects.
    argsOf(name) {
      return calls.filter((c) => c.name === name).map((c) => c.args);
    },
  };
}

// Creates a fake and makes it the page's transport; the test setup removes
// it after each test.
export function installFakeBridge(commands = {}) {
  const fake = createFakeBridge(commands);
  setBridgeTransport(fake);
  return fake;
}

// A promise with its resolve and reject exposed, for holding a command in
// flight while a test looks at the loading state.
export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
