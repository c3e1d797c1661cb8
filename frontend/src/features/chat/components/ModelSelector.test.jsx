// The chat's model picker and the models screen against one active model:
// the configuration's activeModelId, changed from the picker, from the
// models screen or by another program through the local API.
import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { MemoryRouter } from 'react-router';
import { beforeEach, describe, expect, it } from 'vitest';
import { deferred, installFakeBridge } from '../../../test/fakeBridge.js';
import ModelsPage from '../../models/components/ModelsPage.jsx';
import { useModelsStore } from '../../models/store.js';
import { useChatStore } from '../store.js';
import ChatPage from './ChatPage.jsx';

const modelsInitial = useModelsStore.getState();
beforeEach(() => {
  useChatStore.getState().reset();
  useModelsStore.setState(modelsInitial, true);
});

const hw = { minRamGb: 1, minDiskGb: 1, minCpuCores: 1, gpuRequired: false, minVramGb: null };
const catalogue = [
  { id: 'm1', name: 'Model One', version: '1.0.0', size: 1, description: '', capabilities: [], hardwareRequirements: hw, releaseDate: '' },
  { id: 'm2', name: 'Model Two', version: '1.0.0', size: 1, description: '', capabilities: [], hardwareRequirements: hw, releaseDate: '' },
  { id: 'm3', name: 'Model Three', version: '1.0.0', size: 1, description: '', capabilities: [], hardwareRequirements: hw, releaseDate: '' },
];
// The installed list comes unordered: the active model is not its first row.
const installed = [
  { id: 'm1', name: 'Model One', version: '1.0.0', storageUsed: 1, installDate: '', lastUsedDate: null, installedExtensions: [] },
  { id: 'm2', name: 'Model Two', version: '1.0.0', storageUsed: 1, installDate: '', lastUsedDate: null, installedExtensions: [] },
  { id: 'm3', name: 'Model Three', version: '1.0.0', storageUsed: 1, installDate: '', lastUsedDate: null, installedExtensions: [] },
];

// A backend with a configuration of its own: switch_model rewrites it.
function backend({ active = 'm1', switchModel } = {}) {
  const config = { activeModelId: active };
  const fake = installFakeBridge({
    list_models: () => catalogue,
    list_installed_models: () => installed,
    get_conversations: () => [],
    get_config: () => ({ ...config }),
    switch_model: switchModel ?? (({ modelId }) => { config.activeModelId = modelId; return null; }),
  });
  return { fake, config };
}

const picker = () => screen.getByRole('button', { name: 'Select AI model' });
const card = (name) => screen.getByRole('button', { name: `View details for ${name}` }).parentElement;

function chatAndModels() {
  return render(
    <MemoryRouter>
      <ChatPage />
      <ModelsPage />
    </MemoryRouter>,
  );
}

describe('one active model', () => {
  it('the chat opens on the active model, not on the first installed row', async () => {
    const { fake } = backend({ active: 'm2' });
    render(<ChatPage />);
    await waitFor(() => expect(picker().textContent).toBe('Model Two'));
    expect(useChatStore.getState().selectedModelId).toBe('m2');
    expect(fake.argsOf('switch_model')).toEqual([]);
  });

  it('the picker waits for the configuration instead of choosing the first row', async () => {
    const config = deferred();
    installFakeBridge({ list_models: () => catalogue, list_installed_models: () => installed, get_conversations: () => [], get_config: () => config.promise });
    render(<ChatPage />);
    await waitFor(() => expect(useModelsStore.getState().installedModels).toHaveLength(3));
    expect(useChatStore.getState().selectedModelId).toBe(null);
    await act(async () => config.resolve({ activeModelId: 'm2' }));
    await waitFor(() => expect(picker().textContent).toBe('Model Two'));
  });

  it('Set as Active on the models screen moves the picker, now and after the chat is opened again', async () => {
    const { fake, config } = backend();
    const user = userEvent.setup();
    const view = chatAndModels();
    await waitFor(() => expect(picker().textContent).toBe('Model One'));
    await user.click(await within(await waitFor(() => card('Model Two'))).findByRole('button', { name: 'Set as Active' }));
    await waitFor(() => expect(within(card('Model Two')).getByText('Currently in use')).toBeTruthy());
    expect(fake.argsOf('switch_model')).toEqual([{ modelId: 'm2' }]);
    await waitFor(() => expect(picker().textContent).toBe('Model Two'));
    expect(config.activeModelId).toBe('m2');
    view.unmount();

    render(<ChatPage />);
    expect(picker().textContent).toBe('Model Two');
    expect(useChatStore.getState().selectedModelId).toBe('m2');
  });

  it('a choice in the picker moves the models screen', async () => {
    backend();
    const user = userEvent.setup();
    chatAndModels();
    await waitFor(() => expect(within(card('Model One')).getByText('Currently in use')).toBeTruthy());
    await user.click(picker());
    await user.click(screen.getByRole('option', { name: 'Model Two' }));
    await waitFor(() => expect(within(card('Model Two')).getByText('Currently in use')).toBeTruthy());
    expect(within(card('Model One')).queryByText('Currently in use')).toBeNull();
  });

  it('a failed switch from the picker returns to the model the configuration names', async () => {
    backend({ switchModel: () => { throw { code: 'MODEL_NOT_FOUND', message: 'Model not found: m2' }; } });
    const user = userEvent.setup();
    render(<ChatPage />);
    await waitFor(() => expect(picker().textContent).toBe('Model One'));
    await user.click(picker());
    await user.click(screen.getByRole('option', { name: 'Model Two' }));
    await waitFor(() => expect(picker().textContent).toBe('Model One'));
    expect(useChatStore.getState().selectedModelId).toBe('m1');
  });

  it('choosing the running model after opening a conversation of another one switches nothing', async () => {
    const { fake: first } = backend();
    const fake = installFakeBridge({ ...first.commands, get_conversation: ({ conversationId }) => ({ id: conversationId, modelId: 'm2', createdAt: 'x', messages: [] }) });
    const user = userEvent.setup();
    render(<ChatPage />);
    await waitFor(() => expect(picker().textContent).toBe('Model One'));
    await act(() => useChatStore.getState().loadConversation('c9'));
    await waitFor(() => expect(picker().textContent).toBe('Model Two'));
    await user.click(picker());
    await user.click(screen.getByRole('option', { name: 'Model One' }));
    expect(picker().textContent).toBe('Model One');
    expect(fake.argsOf('switch_model')).toEqual([]);
    await user.click(picker());
    await user.click(screen.getByRole('option', { name: 'Model Two' }));
    await waitFor(() => expect(useModelsStore.getState().activeModelId).toBe('m2'));
    expect(fake.argsOf('switch_model')).toEqual([{ modelId: 'm2' }]);
  });

  // A switch_model that holds until the test settles it, and that names its
  // model in the configuration as it begins, as the backend's does.
  function slowSwitches(config) {
    const running = {};
    const switchModel = ({ modelId }) => {
      config.activeModelId = modelId;
      running[modelId] = deferred();
      return running[modelId].promise;
    };
    return { running, switchModel };
  }
  // Both screens on Model One, with switches that hold until settled.
  const overlapping = async () => {
    const config = { activeModelId: 'm1' };
    const slow = slowSwitches(config);
    const { fake } = backend({ switchModel: slow.switchModel });
    fake.commands.get_config = () => ({ ...config });
    const user = userEvent.setup();
    chatAndModels();
    await agreed(config, 'Model One', 'm1');
    return { config, slow, fake, user };
  };
  const choose = async (user, name) => {
    await user.click(picker());
    await user.click(screen.getByRole('option', { name }));
  };
  const agreed = async (config, name, id) => {
    await waitFor(() => expect(picker().textContent).toBe(name));
    await waitFor(() => expect(within(card(name)).getByText('Currently in use')).toBeTruthy());
    expect(screen.getAllByText('Currently in use')).toHaveLength(1);
    expect(config.activeModelId).toBe(id);
    expect(useModelsStore.getState().activeModelId).toBe(id);
    expect(useChatStore.getState().selectedModelId).toBe(id);
  };

  it('another program that switches while the picker\'s switch runs wins over it', async () => {
    const { config, slow, fake, user } = await overlapping();
    await choose(user, 'Model Two');
    config.activeModelId = 'm3';
    act(() => fake.emit('active-model-changed', { modelId: 'm3' }));
    await waitFor(() => expect(picker().textContent).toBe('Model Three'));
    await act(async () => slow.running.m2.resolve(null));
    await agreed(config, 'Model Three', 'm3');
  });

  it('the user\'s newer choice wins over a switch still running, whichever ends first', async () => {
    const { config, slow, user } = await overlapping();
    await choose(user, 'Model Two');
    await choose(user, 'Model Three');
    await act(async () => slow.running.m3.resolve(null));
    await act(async () => slow.running.m2.resolve(null));
    await agreed(config, 'Model Three', 'm3');

    await choose(user, 'Model One');
    await choose(user, 'Model Two');
    await act(async () => slow.running.m1.resolve(null));
    await act(async () => slow.running.m2.resolve(null));
    await agreed(config, 'Model Two', 'm2');
  });

  it('choosing again the model that ran before, while a switch away from it runs, switches back', async () => {
    const { config, slow, fake, user } = await overlapping();
    await choose(user, 'Model Two');
    await choose(user, 'Model One');
    expect(fake.argsOf('switch_model')).toEqual([{ modelId: 'm2' }, { modelId: 'm1' }]);
    await act(async () => slow.running.m2.resolve(null));
    await act(async () => slow.running.m1.resolve(null));
    await agreed(config, 'Model One', 'm1');
  });

  it('choosing again a model whose running switch another program overtook sends the choice', async () => {
    const { config, slow, fake, user } = await overlapping();
    await choose(user, 'Model Two');
    const first = slow.running.m2;
    config.activeModelId = 'm3';
    act(() => fake.emit('active-model-changed', { modelId: 'm3' }));
    await waitFor(() => expect(picker().textContent).toBe('Model Three'));
    await choose(user, 'Model Two');
    expect(fake.argsOf('switch_model')).toEqual([{ modelId: 'm2' }, { modelId: 'm2' }]);
    await act(async () => first.resolve(null));
    await act(async () => slow.running.m2.resolve(null));
    await agreed(config, 'Model Two', 'm2');
  });

  it('the configuration read after a switch writes nothing once a newer choice overtook it', async () => {
    const { config, slow, fake, user } = await overlapping();
    await choose(user, 'Model Two');
    // The read after Model Two's switch holds its answer (Model Two) until
    // the test lets it through.
    let held = null;
    fake.commands.get_config = () => {
      const answer = { ...config };
      held = deferred();
      return held.promise.then(() => answer);
    };
    await act(async () => slow.running.m2.resolve(null));
    await waitFor(() => expect(held).not.toBeNull());
    fake.commands.get_config = () => ({ ...config });
    await choose(user, 'Model Three');
    await act(async () => held.resolve());
    expect(picker().textContent).toBe('Model Three');
    expect(useChatStore.getState().selectedModelId).toBe('m3');
    await act(async () => slow.running.m3.resolve(null));
    await agreed(config, 'Model Three', 'm3');
  });

  it.each([
    ['another program switched through the local API', 'active-model-changed', { modelId: 'm2' }],
    ['the runtime was switched by a command', 'runtime_status_changed', { modelId: 'm2', status: 'running' }],
  ])('%s: the picker and the models screen follow the configuration', async (_case, event, payload) => {
    const { fake, config } = backend();
    chatAndModels();
    await waitFor(() => expect(within(card('Model One')).getByText('Currently in use')).toBeTruthy());
    expect(picker().textContent).toBe('Model One');
    config.activeModelId = 'm2';
    act(() => fake.emit(event, payload));
    await waitFor(() => expect(picker().textContent).toBe('Model Two'));
    await waitFor(() => expect(within(card('Model Two')).getByText('Currently in use')).toBeTruthy());
    expect(useChatStore.getState().selectedModelId).toBe('m2');
  });
});
