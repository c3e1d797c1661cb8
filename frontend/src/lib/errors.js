// The one rejection type of every backend call.
//
// A command call can fail in four ways, and the raw value differs for each:
// the command itself failed (the backend's ErrorPayload, {code, message}),
// the dispatcher refused the call before any command ran (a plain string),
// script code failed in the page or in the transport (an Error), or
// something else was thrown. `invoke` turns all of them into a BackendError
// whose `kind` says which it was, so callers never inspect raw values.
//
// Screens show a rejection's own message only when it came from a script
// Error; for the other kinds they show their own fixed text (errorText).

export const ErrorKind = Object.freeze({
  COMMAND: 'command', // the command's ErrorPayload; `code` and `message` from it
  REFUSED: 'refused', // the dispatcher's (or transport's) plain-text refusal
  SCRIPT: 'script', // an Error thrown by script code
  UNKNOWN: 'unknown', // any other value; `message` is empty
});

export class BackendError extends Error {
  constructor(kind, message, { code = null, raw } = {}) {
    super(message);
    this.name = 'BackendError';
    this.kind = kind;
    this.code = code;
    this.raw = raw;
  }
}

// Normalises any rejection value. A BackendError passes through unchanged.
export function toBackendError(value) {
  if (value instanceof BackendError) return value;
  if (value instanceof Error) return new BackendError(ErrorKind.SCRIPT, value.message, { raw: value });
  if (typeof value === 'string') return new BackendError(ErrorKind.REFUSED, value, { raw: value });
  if (value !== null && typeof value === 'object' && typeof value.message === 'string') {
    const code = typeof value.code === 'string' ? value.code : null;
    return new BackendError(ErrorKind.COMMAND, value.message, { code, raw: value });
  }
  return new BackendError(ErrorKind.UNKNOWN, '', { raw: value });
}

// The text a screen shows for a failure: the message of a script Error,
// otherwise the screen's own fallback.
export function errorText(value, fallback) {
  const err = toBackendError(value);
  return err.kind === ErrorKind.SCRIPT && err.message ? err.message : fallback;
}
