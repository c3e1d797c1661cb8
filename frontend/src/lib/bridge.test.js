import { afterEach, describe, expect, it, vi } from 'vitest';
import { createFakeBridge, hasBridge, invoke, listen, setBridgeTransport } from './bridge.js';

afterEach(() => {
  setBridgeTransport(null);
  delete window.__ZOLVAR__;
});

describe('invoke', () => {
  it('resolves with the command result and passes an empty object for no arguments', async () => {
    const fake = createFakeBridge({ get_config: () => ({ version: 1 }) });
    setBridgeTransport(fake);
    await expect(invoke('get_config')).resolves.toEqual({ version: 1 });
    expect(fake.calls).toEqual([{ name: 'get_config', args: {} }]);
  });

  it.each([
    ['an ErrorPayload object', { code: 'MODEL_NOT_FOUND', message: 'Model not found: x' }],
    ['a dispatcher string', 'invalid args `modelId` for command `install_model`: missing'],
  ])('rejects with %s unchanged', async (_label, rejection) => {
    setBridgeTransport(createFakeBridge({ install_model: () => { throw rejection; } }));
    await expect(invoke('install_model', {})).rejects.toEqual(rejection);
  });

  it('rejects an unknown command with the dispatcher text', async () => {
    setBridgeTransport(createFakeBridge({}));
    await expect(invoke('list_extensions')).rejects.toBe('Command list_extensions not found');
  });

  it('rejects with an Error when no bridge is present', async () => {
    expect(hasBridge()).toBe(false);
    await expect(invoke('get_config')).rejects.toBeInstanceOf(Error);
  });

  it('uses the shell-injected transport when present', async () => {
    window.__ZOLVAR__ = { invoke: vi.fn(async () => 42), listen: vi.fn() };
    expect(hasBridge()).toBe(true);
    await expect(invoke('is_launched_from_cli', { x: 1 })).resolves.toBe(42);
    expect(window.__ZOLVAR__.invoke).toHaveBeenCalledWith('is_launched_from_cli', { x: 1 });
  });
});

describe('listen', () => {
  it('delivers {payload} and stops after unlisten', async () => {
    const fake = createFakeBridge();
    setBridgeTransport(fake);
    const seen = [];
    const stop = await listen('chat-token', (e) => seen.push(e.payload));
    fake.emit('chat-token', { text: 'a' });
    fake.emit('other', { text: 'ignored' });
    stop();
    fake.emit('chat-token', { text: 'b' });
    expect(seen).toEqual([{ text: 'a' }]);
    expect(fake.listenerCount('chat-token')).toBe(0);
  });

  it('keeps two listeners of one event independent', async () => {
    const fake = createFakeBridge();
    setBridgeTransport(fake);
    const a = [];
    const b = [];
    const stopA = await listen('model-progress', (e) => a.push(e.payload));
    await listen('model-progress', (e) => b.push(e.payload));
    stopA();
    fake.emit('model-progress', 1);
    expect(a).toEqual([]);
    expect(b).toEqual([1]);
  });
});
