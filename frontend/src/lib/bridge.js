// The one way the page reaches the backend: named commands and named events.
//
// In the desktop window the shell injects window.__ZOLVAR__ before any page
// script runs, so whether the page runs in the window is known from the
// first line of script on. invoke(name, args) resolves with the command's
// JSON result (null for none) and rejects with a BackendError (lib/errors.js)
// whatever the raw rejection was. Events: subscribe(name, handler) calls
// handler({event, payload}) for every event of that name and returns the
// function that stops it at once.
//
// Feature code does not call invoke directly: each area wraps its commands
// in features/<area>/api.js. Tests swap the transport with
// setBridgeTransport (see src/test/fakeBridge.js).
import { BackendError, ErrorKind, toBackendError } from './errors.js';

let transport = null;

function current() {
  if (transport) return transport;
  if (typeof window !== 'undefined' && window.__ZOLVAR__) return window.__ZOLVAR__;
  return null;
}

// Whether the page runs in the desktop window (or under a fake in tests).
export function hasBridge() {
  return current() !== null;
}

export function setBridgeTransport(next) {
  transport = next;
}

export async function invoke(name, args = {}) {
  const t = current();
  if (!t) {
    throw new BackendError(ErrorKind.SCRIPT, 'The desktop bridge is not available');
  }
  try {
    return await t.invoke(name, args ?? {});
  } catch (raw) {
    throw toBackendError(raw);
  }
}

// Starts listening at once and returns the stop function; calling it more
// than once is harmless. Without a bridge there are no events and the stop
// function does nothing.
export function subscribe(name, handler) {
  const t = current();
  if (!t) return () => {};
  let stop = t.listen(name, handler);
  return () => {
    if (stop) {
      const s = stop;
      stop = null;
      s();
    }
  };
}
