import { beforeEach, describe, expect, it } from 'vitest';
import { deferred, installFakeBridge } from '../../test/fakeBridge.js';
import { compareVersions, formatModelDate, formatModelSize } from './format.js';
import {
  applyModelProgress, fetchModels, installModel, uninstallModel, updateModel,
} from './service.js';
import { useModelsStore } from './store.js';

const initial = useModelsStore.getState();
const store = () => useModelsStore.getState();
const entry = (id) => store().statusMap[id];
const model = (id, version = '1.0.0') => ({ id, name: id, version, size: 1 });

beforeEach(() => useModelsStore.setState(initial, true));

describe('compareVersions', () => {
  it.each([
    ['1.10.0', '1.9.0', true], ['1.9.0', '1.10.0', false], ['1.0', '1.0.0', false], ['1.0.0', '1', false],
    ['1.0.1', '1', true], ['2', '1.99.99', true], ['1.0.0-beta', '1.0.0', false], ['1.x.2', '1.0.1', true],
    ['', '0', false], ['1..1', '1.0.0', true],
  ])('%s newer than %s: %s', (a, b, expected) => {
    expect(compareVersions(a, b)).toBe(expected);
  });
});

describe('formatModelSize and formatModelDate', () => {
  it.each([[999_999_999, '1000 MB'], [1_000_000_000, '1.0 GB'], [0, '0 MB'], [2_300_000_000, '2.3 GB'], [500_400_000, '500 MB']])(
    '%i bytes is %s', (bytes, text) => expect(formatModelSize(bytes)).toBe(text));
  it.each([
    [null, 'Never'], ['', 'Never'], [undefined, 'Never'],
    ['2026-05-01T00:00:00Z', new Date('2026-05-01T00:00:00Z').toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' })],
    ['2026-05-01 10:00:00', new Date('2026-05-01T10:00:00Z').toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' })],
    ['soon', 'soon'],
  ])('%j reads %j', (text, shown) => expect(formatModelDate(text)).toBe(shown));
});

describe('modelsStore statuses', () => {
  it('keeps progress only for running statuses and ignores progress of unknown models', () => {
    store().setModelProgress('a', 40);
    expect(entry('a')).toBeUndefined();
    store().setModelStatus('a', 'installing');
    store().setModelProgress('a', 40);
    store().setModelStatus('a', 'updating');
    expect(entry('a')).toEqual({ modelId: 'a', status: 'updating', progress: 40 });
    store().setModelStatus('a', 'installed');
    expect(entry('a').progress).toBe(0);
    expect(store().getModelStatus('zzz')).toBe('not_installed');
  });
});

describe('fetchModels', () => {
  it('derives each catalogue model status, never an update; installed models outside the catalogue get none', async () => {
    installFakeBridge({
      list_models: () => [model('a', '1.10.0'), model('b', '1.0'), model('c')],
      list_installed_models: () => [{ id: 'a', version: '1.9.0' }, { id: 'b', version: '1.0.0' }, { id: 'local', version: '1' }],
    });
    await fetchModels();
    expect(Object.values(store().statusMap).map((e) => [e.modelId, e.status])).toEqual([
      ['a', 'installed'], ['b', 'installed'], ['c', 'not_installed']]);
    expect(store()).toMatchObject({ isLoading: false, error: null });
    expect(store().installedModels).toHaveLength(3);
  });

  it.each([
    ['an ErrorPayload', () => { throw { code: 'NETWORK_ERROR', message: 'offline' }; }, 'Failed to load models.'],
    ['a dispatcher string', () => { throw 'Command list_models not found'; }, 'Failed to load models.'],
    ['a script Error', () => { throw new Error('boom'); }, 'boom'],
  ])('a failure with %s keeps lists and statuses and sets its text', async (_l, fail, text) => {
    useModelsStore.setState({ models: [model('a')], statusMap: { a: { modelId: 'a', status: 'installed', progress: 0 } } });
    installFakeBridge({ list_models: fail, list_installed_models: () => [] });
    await fetchModels();
    expect(store()).toMatchObject({ models: [model('a')], error: text, isLoading: false });
    expect(entry('a').status).toBe('installed');
  });
});

describe('install, update and uninstall', () => {
  it('a finished install reads the installed list again, so the chat can choose the new model', async () => {
    installFakeBridge({ install_model: () => null, list_installed_models: () => [{ id: 'm', name: 'M' }] });
    await installModel('m');
    await new Promise((r) => setTimeout(r, 0));
    expect(store().installedModels).toEqual([{ id: 'm', name: 'M' }]);
  });

  it('progress events of several models interleave and each bar follows its own model', async () => {
    const a = deferred();
    const b = deferred();
    installFakeBridge({ install_model: ({ modelId }) => (modelId === 'a' ? a.promise : b.promise) });
    const flowA = installModel('a');
    const flowB = installModel('b');
    expect([entry('a'), entry('b')].map((e) => [e.status, e.progress])).toEqual([['installing', 0], ['installing', 0]]);
    applyModelProgress({ modelId: 'a', progress: 10, status: 'installing' });
    applyModelProgress({ modelId: 'b', progress: 55, status: 'installing' });
    applyModelProgress({ modelId: 'a', progress: 30, status: 'installing' });
    expect([entry('a').progress, entry('b').progress]).toEqual([30, 55]);
    applyModelProgress({ modelId: 'b', progress: 100, status: 'installed' });
    expect(entry('b')).toMatchObject({ status: 'installed', progress: 0 });
    b.resolve(null);
    await flowB;
    expect(entry('b')).toMatchObject({ status: 'installed', progress: 100 });
    expect(entry('a')).toMatchObject({ status: 'installing', progress: 30 });
    a.resolve(null);
    await flowA;
    expect(entry('a')).toMatchObject({ status: 'installed', progress: 100 });
  });

  it.each([
    ['install', installModel, 'install_model', 'installing', []],
    ['update', updateModel, 'update_model', 'updating', [{ id: 'm', version: '0.9.0' }]],
  ])('a reload of the lists while an %s runs keeps its status and progress; once it ended, a reload derives again', async (_l, flow, command, running, mine) => {
    const call = deferred();
    let installedNow = mine;
    installFakeBridge({ [command]: () => call.promise, list_models: () => [model('m'), model('n')], list_installed_models: () => installedNow });
    const done = flow('m');
    applyModelProgress({ modelId: 'm', progress: 35, status: running });
    await fetchModels();
    expect(entry('m')).toEqual({ modelId: 'm', status: running, progress: 35 });
    expect(entry('n').status).toBe('not_installed');
    call.resolve(null);
    await done;
    installedNow = [{ id: 'm', version: '1.0.0' }];
    await fetchModels();
    expect(entry('m')).toMatchObject({ status: 'installed', progress: 0 });
  });

  // The lists of a reload are read before the flow ends and arrive after it:
  // the status the flow set stands, and the installed list is read again.
  it.each([
    ['an install', installModel, 'install_model', [], 'installed', [{ id: 'm', name: 'M' }]],
    ['an uninstall', uninstallModel, 'uninstall_model', [{ id: 'm', name: 'M' }], 'not_installed', []],
  ])('%s that ends while a reload waits for its lists keeps the status it set', async (_l, flow, command, stale, after, fresh) => {
    const call = deferred();
    const lists = deferred();
    const fake = installFakeBridge({
      [command]: () => call.promise,
      list_models: () => [model('m'), model('n')],
      list_installed_models: () => (fake.argsOf('list_installed_models').length === 1 ? lists.promise : fresh),
    });
    if (command === 'uninstall_model') useModelsStore.setState({ statusMap: { m: { modelId: 'm', status: 'installed', progress: 0 } } });
    const done = flow('m');
    const reload = fetchModels();
    call.resolve(null);
    await done;
    expect(entry('m').status).toBe(after);
    lists.resolve(stale);
    await reload;
    expect(entry('m').status).toBe(after);
    expect(entry('n').status).toBe('not_installed');
    await new Promise((r) => setTimeout(r, 0));
    expect(store().installedModels).toEqual(fresh);
  });

  it('a failed install ends its hold: the next reload derives the status again', async () => {
    installFakeBridge({ install_model: () => { throw { code: 'DOWNLOAD_FAILED', message: 'x' }; }, list_models: () => [model('m')], list_installed_models: () => [] });
    await installModel('m');
    await fetchModels();
    expect(entry('m').status).toBe('not_installed');
  });

  it('an event for a model without an entry creates it by its status alone', () => {
    applyModelProgress({ modelId: 'x', progress: 70, status: 'installing' });
    expect(entry('x')).toEqual({ modelId: 'x', status: 'installing', progress: 0 });
    applyModelProgress({ modelId: 'x', progress: 71, status: '' });
    expect(entry('x').progress).toBe(71);
  });

  it.each([
    ['install', installModel, 'install_model', 'not_installed', 'not_installed', 'Installation failed.'],
    ['update', updateModel, 'update_model', 'update_available', 'update_available', 'Update failed.'],
    ['uninstall of the active model', uninstallModel, 'uninstall_model', 'installed', 'installed', 'Uninstall failed.'],
  ])('a failed %s sets its fixed text and status', async (_l, flow, command, start, after, text) => {
    store().setModelStatus('m', start);
    installFakeBridge({ [command]: () => { throw { code: 'GENERIC', message: 'Cannot uninstall the active model' }; } });
    await flow('m');
    expect(entry('m').status).toBe(after);
    expect(store().error).toBe(text);
  });

  it('update and uninstall succeed into installed (100) and not_installed (0)', async () => {
    const fake = installFakeBridge({ update_model: () => null, uninstall_model: () => null, list_installed_models: () => [] });
    store().setModelStatus('m', 'update_available');
    await updateModel('m');
    expect(entry('m')).toMatchObject({ status: 'installed', progress: 100 });
    await uninstallModel('m');
    expect(entry('m')).toMatchObject({ status: 'not_installed', progress: 0 });
    expect(fake.calls.map((c) => c.name)).toEqual(['update_model', 'list_installed_models', 'uninstall_model', 'list_installed_models']);
    expect(fake.argsOf('uninstall_model')).toEqual([{ modelId: 'm' }]);
  });
});
