import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter, Route, Routes } from 'react-router';
import { beforeEach, describe, expect, it } from 'vitest';
import { deferred, installFakeBridge } from '../../../test/fakeBridge.js';
import { useModelsStore } from '../store.js';
import ModelDetailPage from './ModelDetailPage.jsx';
import ModelsPage from './ModelsPage.jsx';

const initial = useModelsStore.getState();
beforeEach(() => useModelsStore.setState(initial, true));

const hw = { minRamGb: 8, minDiskGb: 5, minCpuCores: 4, gpuRequired: false, minVramGb: null };
const catalogue = [
  { id: 'a', name: 'Alpha', version: '1.0.0', size: 2_300_000_000, description: 'First', capabilities: ['chat'], hardwareRequirements: hw, releaseDate: '' },
  { id: 'b', name: 'Beta', version: '2.0.0', size: 999_999_999, description: 'Second', capabilities: [], hardwareRequirements: { ...hw, gpuRequired: true }, releaseDate: '2026-05-01T00:00:00Z' },
  { id: 'c', name: 'Gamma', version: '1.0.0', size: 1, description: 'Third', capabilities: [], hardwareRequirements: hw, releaseDate: '' },
];
const installed = [
  { id: 'a', version: '1.0.0', storageUsed: 2_000_000_000, installDate: '2026-05-02 10:00:00', lastUsedDate: null, installedExtensions: [] },
  { id: 'b', version: '1.0.0', storageUsed: 5, installDate: '2026-05-02T10:00:00Z', lastUsedDate: null, installedExtensions: [] },
];

function page(path = '/models') {
  return render(
    <MemoryRouter initialEntries={[path]}>
      <Routes>
        <Route path="/models" element={<ModelsPage />} />
        <Route path="/models/:id" element={<ModelDetailPage />} />
      </Routes>
    </MemoryRouter>,
  );
}
const card = (name) => screen.getByRole('button', { name: `View details for ${name}` }).parentElement;

function backend(extra = {}) {
  return installFakeBridge({
    list_models: () => catalogue,
    list_installed_models: () => installed,
    get_config: () => ({ activeModelId: 'a' }),
    ...extra,
  });
}

describe('ModelsPage', () => {
  it('shows each card with its state: active, installed with a newer catalogue version, not installed', async () => {
    backend();
    page();
    await screen.findByText('Browse, install, and manage your AI models.');
    await waitFor(() => expect(within(card('Alpha')).getByText('Active')).toBeTruthy());
    expect(within(card('Alpha')).getByText('Currently in use')).toBeTruthy();
    expect(within(card('Alpha')).queryByRole('button', { name: 'Uninstall' })).toBeNull();
    expect(within(card('Alpha')).getByText('2.3 GB on disk')).toBeTruthy();
    // The update command cannot bring a catalogue version: none is offered.
    expect(within(card('Beta')).getByText('Installed')).toBeTruthy();
    expect(within(card('Beta')).queryByText('Update Available')).toBeNull();
    expect(within(card('Beta')).getByText('v2.0.0 · 1000 MB')).toBeTruthy();
    expect(within(card('Beta')).queryByRole('button', { name: 'Update' })).toBeNull();
    expect(within(card('Beta')).getByRole('button', { name: 'Uninstall' })).toBeTruthy();
    expect(within(card('Gamma')).getByText('Not Installed')).toBeTruthy();
  });

  it('an install shows a moving progress bar fed by model-progress, then the installed card', async () => {
    const install = deferred();
    const fake = backend({ install_model: () => install.promise });
    page();
    fireEvent.click(await within(await waitFor(() => card('Gamma'))).findByRole('button', { name: 'Install' }));
    const bar = () => within(card('Gamma')).getByRole('progressbar');
    expect(bar().getAttribute('aria-valuenow')).toBe('0');
    act(() => fake.emit('model-progress', { modelId: 'c', progress: 42.5, status: 'installing' }));
    expect(bar().getAttribute('aria-valuenow')).toBe('42.5');
    expect(bar().getAttribute('aria-label')).toBe('Progress: 43%');
    expect(within(card('Gamma')).getByRole('button', { name: 'Installing...' }).disabled).toBe(true);
    await act(async () => install.resolve(null));
    expect(within(card('Gamma')).queryByRole('progressbar')).toBeNull();
    expect(within(card('Gamma')).getByText('Installed')).toBeTruthy();
    expect(within(card('Gamma')).getByRole('button', { name: 'Set as Active' })).toBeTruthy();
  });

  it('a download keeps its installing state and progress across a visit to another screen', async () => {
    const install = deferred();
    const fake = backend({ install_model: () => install.promise });
    const first = page();
    fireEvent.click(await within(await waitFor(() => card('Gamma'))).findByRole('button', { name: 'Install' }));
    act(() => fake.emit('model-progress', { modelId: 'c', progress: 40, status: 'installing' }));
    first.unmount();

    page();
    await waitFor(() => expect(fake.argsOf('list_models')).toHaveLength(2));
    await waitFor(() => expect(within(card('Alpha')).getByText('Active')).toBeTruthy());
    expect(within(card('Gamma')).queryByText('Not Installed')).toBeNull();
    expect(within(card('Gamma')).queryByRole('button', { name: 'Install' })).toBeNull();
    expect(within(card('Gamma')).getByRole('button', { name: 'Installing...' }).disabled).toBe(true);
    expect(within(card('Gamma')).getByRole('progressbar').getAttribute('aria-valuenow')).toBe('40');
    act(() => fake.emit('model-progress', { modelId: 'c', progress: 60, status: 'installing' }));
    expect(within(card('Gamma')).getByRole('progressbar').getAttribute('aria-valuenow')).toBe('60');
    await act(async () => install.resolve(null));
    expect(within(card('Gamma')).getByText('Installed')).toBeTruthy();
  });

  it('a failed install shows "Installation failed." and the card returns to Install', async () => {
    backend({ install_model: () => { throw { code: 'DOWNLOAD_FAILED', message: 'Download incomplete' }; } });
    page();
    fireEvent.click(await within(await waitFor(() => card('Gamma'))).findByRole('button', { name: 'Install' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Installation failed.');
    expect(screen.queryByText('Download incomplete')).toBeNull();
    expect(within(card('Gamma')).getByRole('button', { name: 'Install' })).toBeTruthy();
  });

  it('Set as Active waits for the runtime switch, then moves the marker; a failed switch changes nothing', async () => {
    const switching = deferred();
    // The configuration names the new model as the switch begins, as the
    // backend's does.
    const config = { activeModelId: 'a' };
    const answers = [() => { throw { code: 'RUNTIME_ERROR', message: 'x' }; },
      (modelId) => { config.activeModelId = modelId; return switching.promise; }];
    const fake = backend({
      list_installed_models: () => [...installed, { id: 'c', version: '1.0.0', storageUsed: 1, installDate: '', lastUsedDate: null, installedExtensions: [] }],
      list_models: () => catalogue.map((m) => (m.id === 'b' ? { ...m, version: '1.0.0' } : m)),
      get_config: () => ({ ...config }),
      switch_model: ({ modelId }) => answers.shift()(modelId),
    });
    page();
    await waitFor(() => expect(within(card('Alpha')).getByText('Active')).toBeTruthy());
    fireEvent.click(within(card('Beta')).getByRole('button', { name: 'Set as Active' }));
    await act(async () => {});
    expect(within(card('Alpha')).getByText('Active')).toBeTruthy();
    // While the runtime restarts on the new model the button stays usable.
    fireEvent.click(within(card('Gamma')).getByRole('button', { name: 'Set as Active' }));
    expect(within(card('Gamma')).getByRole('button', { name: 'Set as Active' }).disabled).toBe(false);
    await act(async () => switching.resolve(null));
    expect(within(card('Gamma')).getByText('Active')).toBeTruthy();
    expect(within(card('Alpha')).queryByText('Active')).toBeNull();
    expect(fake.argsOf('switch_model')).toEqual([{ modelId: 'b' }, { modelId: 'c' }]);
  });

  it('uninstalling the active model from its detail page is refused and shows nothing there', async () => {
    backend({ uninstall_model: () => { throw { code: 'GENERIC', message: 'Cannot uninstall the active model' }; } });
    page('/models/a');
    expect(await screen.findByText('Loading model details')).toBeTruthy();
    fireEvent.click(await screen.findByRole('button', { name: 'Uninstall' }));
    await waitFor(() => expect(useModelsStore.getState().error).toBe('Uninstall failed.'));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(useModelsStore.getState().statusMap.a.status).toBe('installed');
    expect(screen.getByRole('button', { name: 'Uninstall' })).toBeTruthy();
  });

  it('a failed load with no catalogue shows the alert and the empty text together', async () => {
    backend({ list_models: () => { throw 'Command list_models not found'; } });
    page();
    expect((await screen.findByRole('alert')).textContent).toBe('Failed to load models.');
    expect(screen.getByText('No models available. Check your connection and try again.')).toBeTruthy();
  });
});

describe('ModelDetailPage', () => {
  it('shows the details, installation info and requirement pairs', async () => {
    backend();
    page('/models/b');
    expect(await screen.findByRole('heading', { level: 1, name: 'Beta' })).toBeTruthy();
    expect(screen.getByText(/^v2\.0\.0 · 1000 MB · Released /)).toBeTruthy();
    expect(screen.getByText('Yes (0 GB VRAM)')).toBeTruthy();
    expect(screen.getByText('Last Used').nextSibling.textContent).toBe('Never');
    expect(screen.getByText('Extensions').nextSibling.textContent).toBe('None');
    expect(screen.queryByText('Update Available')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Update' })).toBeNull();
  });

  it('an unknown id reads "Model not found." with a way back', async () => {
    backend();
    page('/models/zzz');
    expect(await screen.findByText('Model not found.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Back to Models' }));
    expect(await screen.findByText('Browse, install, and manage your AI models.')).toBeTruthy();
  });
});
