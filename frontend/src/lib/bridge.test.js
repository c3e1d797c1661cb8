import { describe, expect, it, vi, afterEach } from 'vitest';
import { hasBridge, invoke, subscribe } from './bridge.js';
import { BackendError, ErrorKind } from './errors.js';
import { installFakeBridge } from '../test/fakeBridge.js';

afterEach(() => {
  delete window.__ZOLVAR__;
});

describe('invoke', () => {
  it('resolves with the command result and passes an empty object for no arguments', async () => {
    const fake = installFakeBridge({ get_config: () => ({ version: 1 }) });
    await expect(invoke('get_config')).resolves.toEqual({ version: 1 });
    await expect(invoke('get_config', null)).resolves.toEqual({ version: 1 });
    expect(fake.calls).toEqual([
      { name: 'get_config', args: {} },
      { name: 'get_config', args: {} },
    ]);
  });

  it.each([
    ['an ErrorPayload', { code: 'MODEL_NOT_FOUND', message: 'Model not found: x' }, ErrorKind.COMMAND, 'Model not found: x', 'MODEL_NOT_FOUND'],
    ['a dispatcher string', 'invalid args `modelId` for command `install_model`: missing', ErrorKind.REFUSED, 'invalid args `modelId` for command `install_model`: missing', null],
    ['a script Error', new TypeError('boom'), ErrorKind.SCRIPT, 'boom', null],
    ['an object with a message but no code', { message: 'half' }, ErrorKind.COMMAND, 'half', null],
    ['a number', 42, ErrorKind.UNKNOWN, '', null],
    ['null', null, ErrorKind.UNKNOWN, '', null],
  ])('rejects %s as one BackendError', async (_label, raw, kind, message, code) => {
    installFakeBridge({ install_model: () => { throw raw; } });
    const err = await invoke('install_model', {}).catch((e) => e);
    expect(err).toBeInstanceOf(BackendError);
    expect(err).toMatchObject({ kind, message, code });
    expect(err.raw).toBe(raw);
  });

  it('normalises a rejected promise the same way as a throw', async () => {
    installFakeBridge({ sign_in: () => Promise.reject({ code: 'AUTH_ERROR', message: 'Auth error: no' }) });
    await expect(invoke('sign_in')).rejects.toMatchObject({ kind: ErrorKind.COMMAND, code: 'AUTH_ERROR' });
  });

  it('rejects an unknown command with the dispatcher text', async () => {
    installFakeBridge({});
    await expect(invoke('list_extensions')).rejects.toMatchObject({
      kind: ErrorKind.REFUSED,
      message: 'Command list_extensions not found',
    });
  });

  it('rejects with a script error when no bridge is present', async () => {
    expect(hasBridge()).toBe(false);
    await expect(invoke('get_config')).rejects.toMatchObject({ kind: ErrorKind.SCRIPT });
  });

  it('uses the shell-injected transport when present', async () => {
    window.__ZOLVAR__ = { invoke: vi.fn(async () => 42), listen: vi.fn() };
    expect(hasBridge()).toBe(true);
    await expect(invoke('is_launched_from_cli', { x: 1 })).resolves.toBe(42);
    expect(window.__ZOLVAR__.invoke).toHaveBeenCalledWith('is_launched_from_cli', { x: 1 });
  });
});

describe('subscribe', () => {
  it('delivers {event, payload} and stops at once, however often stopped', async () => {
    const fake = installFakeBridge();
    const seen = [];
    const stop = subscribe('chat-token', (e) => seen.push(e));
    fake.emit('chat-token', { text: 'a' });
    fake.emit('other', { text: 'ignored' });
    stop();
    stop();
    fake.emit('chat-token', { text: 'b' });
    expect(seen).toEqual([{ event: 'chat-token', payload: { text: 'a' } }]);
    expect(fake.listenerCount('chat-token')).toBe(0);
  });

  it('keeps two listeners of one event independent', () => {
    const fake = installFakeBridge();
    const a = [];
    const b = [];
    const stopA = subscribe('model-progress', (e) => a.push(e.payload));
    subscribe('model-progress', (e) => b.push(e.payload));
    stopA();
    fake.emit('model-progress', 1);
    expect(a).toEqual([]);
    expect(b).toEqual([1]);
  });

  it('gives a stop function that does nothing without a bridge', () => {
    expect(() => subscribe('chat-token', () => {})()).not.toThrow();
  });
});
