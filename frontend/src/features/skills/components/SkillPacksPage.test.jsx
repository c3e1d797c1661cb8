import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, installFakeBridge } from '../../../test/fakeBridge.js';
import SkillPacksPage from './SkillPacksPage.jsx';

const pack = (id, extra = {}) => ({
  id, name: `Pack ${id}`, type: 'language', version: '1.0.0', description: `About ${id}`,
  keywords: ['a', 'b', 'c', 'd', 'e'], systemPrompt: `Prompt ${id}`, rules: `rule one\n  rule two`, ...extra,
});

let reply;
beforeEach(() => {
  reply = { status: 200, body: [] };
  vi.stubGlobal('fetch', vi.fn(async (url) => {
    if (reply.throws) throw new TypeError('Load failed');
    return {
      ok: reply.status >= 200 && reply.status < 300,
      status: reply.status,
      json: async () => (typeof reply.body === 'string' ? JSON.parse(reply.body) : reply.body),
      url,
    };
  }));
});
afterEach(() => vi.unstubAllGlobals());

const cardOf = (name) => screen.getByRole('heading', { name }).closest('.flex-col');

describe('SkillPacksPage', () => {
  it('lists the registry packs with their keyword chips, installed state and details', async () => {
    reply.body = [pack('p1'), pack('p2', { keywords: ['k1', 'k2', 'k3', 'k4', 'k5', 'k6', 'k7'], type: 'tool' })];
    installFakeBridge({ get_installed_skill_ids: () => ['p2', 'gone'] });
    render(<SkillPacksPage />);
    expect(screen.getByRole('status', { name: 'Loading skill packs' })).toBeTruthy();
    await screen.findByRole('heading', { name: 'Pack p1' });
    expect(fetch.mock.calls.map((c) => c[0])).toEqual(['https://api.zolvar.com/v1/skills/registry']);
    expect(within(cardOf('Pack p1')).queryByText(/more$/)).toBeNull();
    expect(within(cardOf('Pack p2')).getByText('+2 more')).toBeTruthy();
    expect(within(cardOf('Pack p2')).getByText('Installed')).toBeTruthy();
    expect(within(cardOf('Pack p1')).getByRole('button', { name: 'Install' })).toBeTruthy();

    fireEvent.click(within(cardOf('Pack p1')).getByRole('button', { name: 'View prompt & rules' }));
    expect(screen.getByText('Prompt p1')).toBeTruthy();
    fireEvent.click(within(cardOf('Pack p2')).getByRole('button', { name: 'View prompt & rules' }));
    expect(screen.queryByText('Prompt p1')).toBeNull();
    expect(screen.getByText('Prompt p2')).toBeTruthy();
    expect(within(cardOf('Pack p2')).getByRole('button', { name: 'Hide details' })).toBeTruthy();
  });

  it('installs with the nine arguments and uninstalls', async () => {
    reply.body = [pack('p1', { downloadUrl: '' }), pack('p2', { downloadUrl: 'https://x/p2.tar.gz' })];
    const fake = installFakeBridge({ get_installed_skill_ids: () => [], install_skill_pack: () => null, uninstall_skill_pack: () => null });
    render(<SkillPacksPage />);
    await screen.findByRole('heading', { name: 'Pack p1' });
    fireEvent.click(within(cardOf('Pack p1')).getByRole('button', { name: 'Install' }));
    await waitFor(() => expect(within(cardOf('Pack p1')).getByText('Installed')).toBeTruthy());
    fireEvent.click(within(cardOf('Pack p2')).getByRole('button', { name: 'Install' }));
    await waitFor(() => expect(within(cardOf('Pack p2')).getByText('Installed')).toBeTruthy());
    expect(fake.argsOf('install_skill_pack')).toEqual([
      { id: 'p1', name: 'Pack p1', version: '1.0.0', skillType: 'language', keywords: '["a","b","c","d","e"]',
        systemPrompt: 'Prompt p1', rules: 'rule one\n  rule two', description: 'About p1', downloadUrl: null },
      expect.objectContaining({ id: 'p2', downloadUrl: 'https://x/p2.tar.gz' }),
    ]);
    expect(Object.keys(fake.argsOf('install_skill_pack')[0])).toEqual(
      ['id', 'name', 'version', 'skillType', 'keywords', 'systemPrompt', 'rules', 'description', 'downloadUrl']);
    fireEvent.click(within(cardOf('Pack p1')).getByRole('button', { name: 'Uninstall' }));
    await waitFor(() => expect(within(cardOf('Pack p1')).getByRole('button', { name: 'Install' })).toBeTruthy());
    expect(fake.argsOf('uninstall_skill_pack')).toEqual([{ id: 'p1' }]);
  });

  it('an install shows its spinner; failures show the fixed texts, and dismiss clears them', async () => {
    reply.body = [pack('p1'), pack('p2')];
    const install = deferred();
    installFakeBridge({
      get_installed_skill_ids: () => ['p2'],
      install_skill_pack: () => install.promise,
      uninstall_skill_pack: () => { throw { code: 'GENERIC', message: 'backend text' }; },
    });
    render(<SkillPacksPage />);
    await screen.findByRole('heading', { name: 'Pack p1' });
    fireEvent.click(within(cardOf('Pack p1')).getByRole('button', { name: 'Install' }));
    const busy = within(cardOf('Pack p1')).getByRole('button', { name: /Installing/ });
    expect(busy.disabled).toBe(true);
    fireEvent.click(within(cardOf('Pack p2')).getByRole('button', { name: 'Uninstall' }));
    expect((await screen.findByRole('alert')).textContent).toContain('Failed to uninstall skill pack');
    await act(async () => install.reject({ code: 'GENERIC', message: 'backend text' }));
    expect(screen.getByRole('alert').textContent).toContain('Failed to install Pack p1');
    expect(screen.queryByText('backend text')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'dismiss' }));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(within(cardOf('Pack p2')).getByText('Installed')).toBeTruthy();
  });

  it.each([
    ['a status outside 200-299', { status: 500, body: [] }, 'Failed to load skill packs', true],
    ['an unreachable registry', { throws: true }, 'Could not connect to server', false],
    ['a body that is not JSON', { status: 200, body: '<html>' }, 'Could not connect to server', false],
    ['JSON that is not a list', { status: 200, body: { packs: [] } }, 'Failed to load skill packs', true],
    ['a pack without its keyword list', { status: 200, body: [{ id: 'x', name: 'X' }] }, 'Failed to load skill packs', true],
  ])('%s shows "%s" and no packs', async (_l, r, text, readsInstalled) => {
    reply = r;
    const fake = installFakeBridge({ get_installed_skill_ids: () => [] });
    render(<SkillPacksPage />);
    expect((await screen.findByRole('alert')).textContent).toContain(text);
    expect(screen.getByText('No skill packs available.')).toBeTruthy();
    expect(fake.argsOf('get_installed_skill_ids').length).toBe(readsInstalled ? 1 : 0);
  });

  it('leaving drops the state: answers that come after it change nothing at the next entry', async () => {
    const answers = [deferred(), deferred()];
    fetch.mockImplementation(async () => {
      const body = await answers[fetch.mock.calls.length - 1].promise;
      return { ok: true, status: 200, json: async () => body };
    });
    const install = deferred();
    const fake = installFakeBridge({ get_installed_skill_ids: () => [], install_skill_pack: () => install.promise });
    const first = render(<SkillPacksPage />);
    first.unmount();
    render(<SkillPacksPage />);
    await act(async () => answers[1].resolve([pack('p2')]));
    await screen.findByRole('heading', { name: 'Pack p2' });
    fireEvent.click(screen.getByRole('button', { name: 'View prompt & rules' }));
    fireEvent.click(screen.getByRole('button', { name: 'Install' }));

    // The first entry's registry answers late; the install ends after the
    // screen was left and entered again.
    await act(async () => answers[0].resolve([pack('p1')]));
    cleanup();
    answers.push(deferred());
    render(<SkillPacksPage />);
    await act(async () => install.resolve(null));
    await act(async () => answers[2].resolve([pack('p2')]));
    await screen.findByRole('heading', { name: 'Pack p2' });
    expect(screen.queryByRole('heading', { name: 'Pack p1' })).toBeNull();
    expect(screen.queryByText('Prompt p2')).toBeNull();
    expect(screen.getByRole('button', { name: 'Install' }).disabled).toBe(false);
    expect(fake.argsOf('get_installed_skill_ids')).toHaveLength(2);
  });

  it('reads the registry from the test origin when the shell hands one over', async () => {
    window.__ZOLVAR_TEST_ORIGIN__ = 'http://127.0.0.1:5555';
    try {
      installFakeBridge({ get_installed_skill_ids: () => { throw 'Command get_installed_skill_ids not found'; } });
      reply.body = [pack('p1')];
      render(<SkillPacksPage />);
      await screen.findByRole('heading', { name: 'Pack p1' });
      expect(fetch.mock.calls.map((c) => c[0])).toEqual(['http://127.0.0.1:5555/v1/skills/registry']);
      expect(screen.queryByRole('alert')).toBeNull();
      expect(within(cardOf('Pack p1')).getByRole('button', { name: 'Install' })).toBeTruthy();
    } finally {
      delete window.__ZOLVAR_TEST_ORIGIN__;
    }
  });

  // Each member the card draws or the install sends, given another type
  // than the one the screen expects.
  const wrong = [
    ['name', { en: 'Writer' }], ['description', ['a', 'b']], ['type', 7], ['version', { major: 1 }],
    ['systemPrompt', null], ['rules', { text: 'r' }], ['id', 12], ['keywords', 'a,b'], ['keywords', [1, 2]],
    ['downloadUrl', { href: 'x' }],
  ];
  it.each(wrong)('a pack whose %s is %j is left out; the others show', async (key, value) => {
    reply.body = [pack('good1'), pack('bad', { [key]: value }), pack('good2')];
    installFakeBridge({ get_installed_skill_ids: () => [] });
    render(<SkillPacksPage />);
    await screen.findByRole('heading', { name: 'Pack good1' });
    expect(screen.getAllByRole('heading', { level: 3 }).map((h) => h.textContent)).toEqual(['Pack good1', 'Pack good2']);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('keeps the first pack of an id that the registry lists twice', async () => {
    reply.body = [pack('p1'), pack('p1', { name: 'Other' }), pack('p2')];
    installFakeBridge({ get_installed_skill_ids: () => [] });
    render(<SkillPacksPage />);
    await screen.findByRole('heading', { name: 'Pack p2' });
    expect(screen.getAllByRole('heading', { level: 3 }).map((h) => h.textContent)).toEqual(['Pack p1', 'Pack p2']);
  });

  it('a registry that has not answered after 15 s is given up: the request is aborted and the failure shows', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      let signal;
      fetch.mockImplementation((_url, init) => {
        signal = init?.signal;
        return new Promise(() => {});
      });
      const fake = installFakeBridge({ get_installed_skill_ids: () => [] });
      render(<SkillPacksPage />);
      await act(async () => { await vi.advanceTimersByTimeAsync(14_999); });
      expect(screen.getByRole('status', { name: 'Loading skill packs' })).toBeTruthy();
      expect(signal.aborted).toBe(false);
      await act(async () => { await vi.advanceTimersByTimeAsync(1); });
      expect(screen.getByRole('alert').textContent).toContain('Could not connect to server');
      expect(screen.getByText('No skill packs available.')).toBeTruthy();
      expect(signal.aborted).toBe(true);
      expect(fake.argsOf('get_installed_skill_ids')).toEqual([]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('a body that never finishes arriving is given up after 15 s as well', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      fetch.mockImplementation(async () => ({ ok: true, status: 200, json: () => new Promise(() => {}) }));
      installFakeBridge({ get_installed_skill_ids: () => [] });
      render(<SkillPacksPage />);
      await act(async () => { await vi.advanceTimersByTimeAsync(15_000); });
      expect(screen.getByRole('alert').textContent).toContain('Could not connect to server');
    } finally {
      vi.useRealTimers();
    }
  });
});
