// The one way the page reaches the backend: named commands and named events.
//
// In the desktop window the shell injects window.__ZOLVAR__ before any page
// script runs. invoke(name, args) resolves with the command's JSON result
// (null for none) or rejects with the command's ErrorPayload object
// ({code, message}) or, for a call the dispatcher refused before any command
// ran, a plain string. listen(name, handler) calls handler({event, payload})
// for every event of that name and resolves with a function that stops it.
//
// Tests replace the transport with setBridgeTransport(createFakeBridge(...)).

let transport = null;

function defaultTransport() {
  if (typeof window !== 'undefined' && window.__ZOLVAR__) return window.__ZOLVAR__;
  return null;
}

function current() {
  return transport ?? defaultTransport();
}

// Whether the page runs in the desktop window (or under a fake in tests).
export function hasBridge() {
  return current() !== null;
}

export function setBridgeTransport(next) {
  transport = next;
}

export function invoke(name, args = {}) {
  const t = current();
  if (!t) return Promise.reject(new Error('The desktop bridge is not available'));
  return t.invoke(name, args ?? {});
}

export async function listen(name, handler) {
  const t = current();
  if (!t) throw new Error('The desktop bridge is not available');
  const stop = t.listen(name, handler);
  return () => stop();
}

// A scripted stand-in for the shell's transport. `commands` maps a command
// name to a function (args) => value | Promise; a thrown or rejected value
// becomes the rejection as it is (an ErrorPayload object or a string). An
// unknown name rejects with the dispatcher's "Command <name> not found".
// emit(name, payload) delivers an event to the listeners; calls records
// every invocation.
export function createFakeBridge(commands = {}) {
  const listeners = new Map();
  const calls = [];
  return {
    calls,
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
  };
}
