import { describe, expect, it } from 'vitest';
import { BackendError, ErrorKind, errorText, toBackendError } from './errors.js';

describe('errorText', () => {
  it.each([
    ['a script Error', new Error('Disk full'), 'Disk full'],
    ['a script Error without a message', new Error(''), 'Fallback.'],
    ['a normalised script error', new BackendError(ErrorKind.SCRIPT, 'Bridge gone'), 'Bridge gone'],
    ['an ErrorPayload', { code: 'GENERIC_ERROR', message: 'Payload text' }, 'Fallback.'],
    ['a normalised ErrorPayload', toBackendError({ code: 'X', message: 'Payload text' }), 'Fallback.'],
    ['a dispatcher string', 'Command x not found', 'Fallback.'],
    ['undefined', undefined, 'Fallback.'],
  ])('shows %s as %j', (_label, value, expected) => {
    expect(errorText(value, 'Fallback.')).toBe(expected);
  });

  it('keeps a BackendError as it is', () => {
    const err = new BackendError(ErrorKind.REFUSED, 'no');
    expect(toBackendError(err)).toBe(err);
  });
});
