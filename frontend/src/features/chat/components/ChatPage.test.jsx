import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it } from 'vitest';
import { deferred, installFakeBridge } from '../../../test/fakeBridge.js';
import { useModelsStore } from '../../models/store.js';
import { formatRelativeDay } from '../formatRelativeDay.js';
import { DELETE_FAILED, FAILURE_TEXT, OPEN_FAILED, useChatStore } from '../store.js';
import ChatPage from './ChatPage.jsx';

const modelsInitial = useModelsStore.getState();
const installed = [{ id: 'm1', name: 'Model One' }, { id: 'm2', name: 'Model Two' }];
const recent = [
  { id: 'c1', title: 'First chat', updatedAt: new Date().toISOString() },
  { id: 'c2', title: 'Second chat', updatedAt: new Date(Date.now() - 2 * 86_400_000).toISOString() },
];
const convo = (id, q, a) => ({
  id, modelId: 'm1', createdAt: 'x',
  messages: [{ id: `${id}u`, role: 'user', content: q, timestamp: 't', modelId: 'm1' },
    { id: `${id}a`, role: 'assistant', content: a, timestamp: 't', modelId: 'm1' }],
});

beforeEach(() => {
  useChatStore.getState().reset();
  useModelsStore.setState(modelsInitial, true);
});

function backend(extra = {}) {
  const send = deferred();
  const fake = installFakeBridge({
    list_models: () => [],
    list_installed_models: () => installed,
    get_conversations: () => recent,
    switch_model: () => null,
    send_chat_message: () => send.promise,
    ...extra,
  });
  return { fake, send };
}

const input = () => screen.getByRole('textbox', { name: 'Chat message input' });
// A new conversation's id, made by the page.
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

describe('ChatPage', () => {
  it('sends with Enter, shows the reply growing, then the stored conversation', async () => {
    const { fake, send } = backend();
    const user = userEvent.setup();
    render(<ChatPage />);
    await waitFor(() => expect(screen.getByRole('button', { name: 'Select AI model' }).textContent).toBe('Model One'));
    expect(fake.argsOf('switch_model')).toEqual([]);
    expect(screen.getByText('Start a conversation by typing a message below.')).toBeTruthy();

    await user.type(input(), '  Hi there  {Enter}');
    expect(fake.argsOf('send_chat_message')).toEqual([{ message: 'Hi there', modelId: 'm1', conversationId: expect.stringMatching(UUID) }]);
    const [{ conversationId: id }] = fake.argsOf('send_chat_message');
    expect(input().value).toBe('');
    // Typing goes on while the reply is awaited; sending waits for its first text.
    expect(input().disabled).toBe(false);
    expect(document.activeElement).toBe(input());
    await user.type(input(), 'next{Enter}');
    expect(input().value).toBe('next');
    expect(screen.getByRole('button', { name: 'Send message' }).disabled).toBe(true);
    expect(fake.argsOf('send_chat_message')).toHaveLength(1);
    expect(screen.getByRole('status', { name: 'AI is generating a response' })).toBeTruthy();
    const list = screen.getByRole('list', { name: 'Chat messages' });
    expect(within(list).getAllByRole('listitem')).toHaveLength(1);

    act(() => {
      fake.emit('chat-skill-pack', { conversationId: id, skillPackName: 'Coder' });
      fake.emit('chat-token', { conversationId: id, token: 'Hel', fullContent: 'Hel' });
    });
    await waitFor(() => expect(screen.getByText('Hel')).toBeTruthy());
    expect(screen.getByText('Using Coder')).toBeTruthy();
    expect(screen.queryByRole('status', { name: 'AI is generating a response' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Send message' }).disabled).toBe(false);
    act(() => fake.emit('chat-token', { conversationId: id, token: 'lo **you**', fullContent: 'Hello **you**' }));
    await waitFor(() => expect(screen.getByText('you').tagName).toBe('STRONG'));

    await act(async () => send.resolve({ ...convo(id, 'Hi there', 'Hello **you**'), skillPackUsed: 'Coder' }));
    expect(screen.getByText('Using Coder')).toBeTruthy();
    await waitFor(() => expect(screen.getByText('First chat')).toBeTruthy());
    expect(screen.getByRole('button', { name: 'Start new chat' })).toBeTruthy();
  });

  it('shows the failure text when the send is refused', async () => {
    const { send } = backend();
    const user = userEvent.setup();
    render(<ChatPage />);
    await waitFor(() => expect(input().placeholder).toBe('Message zolvar...'));
    await user.type(input(), 'q{Enter}');
    await act(async () => send.reject({ code: 'RUNTIME_ERROR', message: 'Runtime is not running. Please start the runtime first.' }));
    expect(screen.getByText(FAILURE_TEXT)).toBeTruthy();
    expect(screen.queryByText('Runtime is not running. Please start the runtime first.')).toBeNull();
  });

  it('keeps the send button off for blank text and Shift+Enter makes a new line', async () => {
    const { fake } = backend();
    const user = userEvent.setup();
    render(<ChatPage />);
    await waitFor(() => expect(input().disabled).toBe(false));
    await user.type(input(), '   ');
    expect(screen.getByRole('button', { name: 'Send message' }).disabled).toBe(true);
    await user.type(input(), '{Enter}');
    await user.type(input(), 'a{Shift>}{Enter}{/Shift}b');
    expect(input().value).toBe('   a\nb');
    expect(fake.argsOf('send_chat_message')).toEqual([]);
  });

  it('without installed models the picker says so and the composer stays off', async () => {
    backend({ list_installed_models: () => [] });
    const user = userEvent.setup();
    render(<ChatPage />);
    expect(input().placeholder).toBe('Select a model to start...');
    expect(screen.getByText('Select a model and start chatting.')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: 'Select AI model' }));
    expect(within(screen.getByRole('listbox', { name: 'Available models' })).getByText('No models installed. Go to Models to download one.')).toBeTruthy();
    expect(input().disabled).toBe(true);
  });

  it('choosing another model switches the runtime; a failed switch keeps the choice', async () => {
    const { fake } = backend({ switch_model: () => { throw { code: 'MODEL_NOT_FOUND', message: 'x' }; } });
    const user = userEvent.setup();
    render(<ChatPage />);
    const picker = await screen.findByRole('button', { name: 'Select AI model' });
    await waitFor(() => expect(picker.textContent).toBe('Model One'));
    await user.click(picker);
    expect(picker.getAttribute('aria-expanded')).toBe('true');
    await user.click(screen.getByRole('option', { name: 'Model One' }));
    expect(fake.argsOf('switch_model')).toEqual([]);
    await user.click(picker);
    screen.getByRole('option', { name: 'Model Two' }).focus();
    await user.keyboard('{Enter}');
    expect(fake.argsOf('switch_model')).toEqual([{ modelId: 'm2' }]);
    await waitFor(() => expect(picker.textContent).toBe('Model Two'));
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(document.activeElement).toBe(picker);
    expect(useChatStore.getState().selectedModelId).toBe('m2');
  });

  it('enhance: off below three characters, replaces the text with a non-empty result only', async () => {
    const answers = ['', 'Better prompt'];
    const { fake } = backend({ enhance_prompt: () => answers.shift() });
    const user = userEvent.setup();
    render(<ChatPage />);
    await waitFor(() => expect(input().disabled).toBe(false));
    const enhance = screen.getByRole('button', { name: 'Enhance prompt' });
    await user.type(input(), 'ab');
    expect(enhance.disabled).toBe(true);
    await user.type(input(), ' ');
    expect(enhance.disabled).toBe(true);
    await user.type(input(), 'c');
    expect(enhance.disabled).toBe(false);
    await user.click(enhance);
    await waitFor(() => expect(fake.argsOf('enhance_prompt')).toHaveLength(1));
    expect(input().value).toBe('ab c');
    await user.click(enhance);
    await waitFor(() => expect(input().value).toBe('Better prompt'));
    expect(fake.argsOf('enhance_prompt')).toEqual([{ prompt: 'ab c', modelId: 'm1' }, { prompt: 'ab c', modelId: 'm1' }]);
  });

  it('the recent panel opens and deletes conversations and shows three titles folded', async () => {
    const many = [...recent, { id: 'c3', title: 'Third', updatedAt: recent[0].updatedAt }, { id: 'c4', title: 'Fourth', updatedAt: recent[0].updatedAt }];
    let list = many;
    const { fake } = backend({
      get_conversations: () => list,
      get_conversation: ({ conversationId }) => ({ ...convo(conversationId, 'old question', 'old answer'), modelId: 'gone' }),
      delete_conversation: ({ conversationId }) => { list = list.filter((c) => c.id !== conversationId); return null; },
    });
    const user = userEvent.setup();
    render(<ChatPage />);
    await screen.findByText('First chat');
    expect(screen.getByText('Fourth').closest('.h-0')).toBeTruthy();
    expect(screen.getByText('Third').closest('.h-0')).toBeNull();

    await user.click(screen.getByText('Second chat'));
    await screen.findByText('old answer');
    expect(fake.argsOf('get_conversation')).toEqual([{ conversationId: 'c2' }]);
    // Its model is not installed: the picker says so and nothing is chosen for it.
    expect(screen.getByRole('button', { name: 'Select AI model' }).textContent).toBe('Select a model');
    expect(useChatStore.getState().selectedModelId).toBe('gone');

    await user.hover(screen.getByText('Second chat'));
    expect(screen.getByText('2 days ago')).toBeTruthy();
    fireEvent.click(screen.getByTitle('Delete chat'));
    await waitFor(() => expect(screen.queryByText('Second chat')).toBeNull());
    expect(fake.argsOf('delete_conversation')).toEqual([{ conversationId: 'c2' }]);
    expect(screen.getByText('How can I help you today?')).toBeTruthy();
  });

  it('a failed opening or delete shows its text over the composer until dismissed or the next call', async () => {
    let failing = true;
    backend({
      get_conversation: ({ conversationId }) => {
        if (failing) throw { code: 'DATABASE', message: 'backend text' };
        return convo(conversationId, 'q', 'a');
      },
      delete_conversation: () => { throw { code: 'DATABASE', message: 'backend text' }; },
    });
    const user = userEvent.setup();
    render(<ChatPage />);
    await user.click(await screen.findByText('First chat'));
    expect((await screen.findByRole('alert')).textContent).toBe(`${OPEN_FAILED}dismiss`);
    expect(screen.getByText('How can I help you today?')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: 'dismiss' }));
    expect(screen.queryByRole('alert')).toBeNull();

    await user.hover(screen.getByText('Second chat'));
    fireEvent.click(screen.getByTitle('Delete chat'));
    expect((await screen.findByRole('alert')).textContent).toBe(`${DELETE_FAILED}dismiss`);
    expect(screen.getByText('Second chat')).toBeTruthy();
    failing = false;
    await user.click(screen.getByText('First chat'));
    await screen.findByText('a');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('the recent panel unfolds while the keyboard focus is in it, with delete on the focused row', async () => {
    const many = [...recent, ...['Third', 'Fourth', 'Fifth'].map((title, i) => ({ id: `c${i + 3}`, title, updatedAt: recent[0].updatedAt }))];
    let list = many;
    const { fake } = backend({
      get_conversations: () => list,
      delete_conversation: ({ conversationId }) => { list = list.filter((c) => c.id !== conversationId); return null; },
    });
    const user = userEvent.setup();
    render(<ChatPage />);
    await screen.findByText('First chat');
    const panel = screen.getByText('Recent Chats').closest('[data-expanded]');
    expect(panel.dataset.expanded).toBe('false');

    await user.tab();
    expect(document.activeElement.textContent).toContain('First chat');
    expect(panel.dataset.expanded).toBe('true');
    expect(screen.getByText('Fourth').closest('.h-0')).toBeNull();
    expect(within(panel).getAllByTitle('Delete chat')).toHaveLength(1);
    await user.tab();
    expect(document.activeElement.title).toBe('Delete chat');
    await user.keyboard('{Enter}');
    await waitFor(() => expect(screen.queryByText('First chat')).toBeNull());
    expect(fake.argsOf('delete_conversation')).toEqual([{ conversationId: 'c1' }]);

    act(() => input().focus());
    expect(panel.dataset.expanded).toBe('false');
    expect(screen.getByText('Fifth').closest('.h-0')).toBeTruthy();
  });

  it.each([
    ['a key marked as composing', { key: 'Enter', isComposing: true }],
    ['the key code of an input method', { key: 'Enter', keyCode: 229 }],
  ])('Enter during an input-method composition does not send: %s', async (_l, init) => {
    const { fake, send } = backend();
    render(<ChatPage />);
    await waitFor(() => expect(input().disabled).toBe(false));
    fireEvent.change(input(), { target: { value: 'にほんご' } });
    expect(fireEvent.keyDown(input(), init)).toBe(true);
    await act(async () => {});
    expect(fake.argsOf('send_chat_message')).toEqual([]);
    expect(input().value).toBe('にほんご');
    expect(fireEvent.keyDown(input(), { key: 'Enter' })).toBe(false);
    await waitFor(() => expect(fake.argsOf('send_chat_message')).toEqual([{ message: 'にほんご', modelId: 'm1', conversationId: expect.stringMatching(UUID) }]));
    await act(async () => send.resolve(convo(fake.argsOf('send_chat_message')[0].conversationId, 'にほんご', 'a')));
  });

  it('Escape closes the narrow history drawer', async () => {
    const width = window.innerWidth;
    window.innerWidth = 800;
    try {
      backend();
      const user = userEvent.setup();
      render(<ChatPage />);
      await user.click(await screen.findByRole('button', { name: 'Toggle chat history' }));
      expect(screen.getByText('Recent Chats')).toBeTruthy();
      await user.keyboard('{Escape}');
      expect(screen.queryByText('Recent Chats')).toBeNull();
    } finally {
      window.innerWidth = width;
    }
  });

  it.each([
    ['Escape', async (user) => user.keyboard('{Escape}')],
    ['its close button', async (user) => user.click(screen.getByRole('button', { name: 'Close chat history' }))],
    ['the backdrop', async (user) => user.click(document.querySelector('.fixed.inset-0'))],
    ['a row', async (user) => user.click(screen.getByText('First chat'))],
  ])('the history drawer closed by %s gives the focus back to its button', async (_l, close) => {
    const width = window.innerWidth;
    window.innerWidth = 800;
    try {
      backend({ get_conversation: ({ conversationId }) => convo(conversationId, 'q', 'a') });
      const user = userEvent.setup();
      render(<ChatPage />);
      const toggle = await screen.findByRole('button', { name: 'Toggle chat history' });
      await user.click(toggle);
      screen.getByText('Second chat').closest('button').focus();
      await close(user);
      expect(screen.queryByRole('button', { name: 'Close chat history' })).toBeNull();
      expect(document.activeElement).toBe(toggle);
    } finally {
      window.innerWidth = width;
    }
  });

  it('a history drawer hidden by widening the window is closed', async () => {
    const width = window.innerWidth;
    const resize = (px) => act(() => {
      window.innerWidth = px;
      window.dispatchEvent(new Event('resize'));
    });
    window.innerWidth = 800;
    try {
      backend();
      const user = userEvent.setup();
      render(<ChatPage />);
      await user.click(await screen.findByRole('button', { name: 'Toggle chat history' }));
      expect(screen.getByRole('button', { name: 'Close chat history' })).toBeTruthy();
      resize(1024);
      expect(screen.queryByRole('button', { name: 'Close chat history' })).toBeNull();
      resize(800);
      expect(screen.queryByRole('button', { name: 'Close chat history' })).toBeNull();
    } finally {
      window.innerWidth = width;
    }
  });

  it('a narrow window shows the history drawer without delete', async () => {
    const width = window.innerWidth;
    window.innerWidth = 800;
    try {
      backend({ get_conversation: ({ conversationId }) => convo(conversationId, 'q', 'drawer answer') });
      const user = userEvent.setup();
      render(<ChatPage />);
      await user.click(await screen.findByRole('button', { name: 'Toggle chat history' }));
      expect(screen.getByText('Recent Chats')).toBeTruthy();
      expect(screen.queryByTitle('Delete chat')).toBeNull();
      await user.click(screen.getByText('First chat'));
      await screen.findByText('drawer answer');
      expect(screen.queryByText('Recent Chats')).toBeNull();
    } finally {
      window.innerWidth = width;
    }
  });
});

describe('a send that waits its turn', () => {
  // "one" streams; "two" waits; the user types on. Each send_chat_message
  // waits until the test settles it.
  function queued() {
    const sends = [];
    const fake = installFakeBridge({
      list_models: () => [],
      list_installed_models: () => installed,
      get_conversations: () => [],
      send_chat_message: (args) => new Promise((resolve, reject) => { sends.push({ args, resolve, reject }); }),
    });
    return { fake, sends };
  }
  // "one" is sent and its reply has begun with `first`; "two" is sent.
  async function oneStreamsTwoWaits(first) {
    const { fake, sends } = queued();
    const user = userEvent.setup();
    render(<ChatPage />);
    await waitFor(() => expect(input().placeholder).toBe('Message zolvar...'));
    await user.type(input(), 'one{Enter}');
    const id = sends[0].args.conversationId;
    act(() => fake.emit('chat-token', { conversationId: id, token: first, fullContent: first }));
    await screen.findByText(first);
    await user.type(input(), 'two{Enter}');
    return { fake, sends, user, id };
  }
  const rowTexts = () => within(screen.getByRole('list', { name: 'Chat messages' })).getAllByRole('listitem')
    .map((li) => li.textContent);
  const indicator = () => screen.queryByRole('status', { name: 'AI is generating a response' });

  it('starting keeps the composer open and focused, and holds a new send until its first text', async () => {
    const { fake, sends, user, id } = await oneStreamsTwoWaits('r1');
    await user.type(input(), 'thr');
    expect(sends).toHaveLength(1);

    await act(async () => sends[0].reject({ code: 'NETWORK_ERROR', message: 'Stream error: x' }));
    await waitFor(() => expect(sends).toHaveLength(2));
    expect(indicator()).toBeTruthy();
    expect(input().disabled).toBe(false);
    expect(document.activeElement).toBe(input());
    await user.type(input(), 'ee{Enter}');
    expect(input().value).toBe('three');
    expect(sends).toHaveLength(2);

    act(() => fake.emit('chat-token', { conversationId: id, token: 'r2', fullContent: 'r2' }));
    await waitFor(() => expect(indicator()).toBeNull());
    await user.keyboard('{Enter}');
    expect(input().value).toBe('');
    expect(rowTexts().at(-1)).toContain('threePending');
  });

  it('the typing indicator stands under the question being answered, above the messages that still wait', async () => {
    const { sends, user, id } = await oneStreamsTwoWaits('r1');
    await user.type(input(), 'three{Enter}');
    await act(async () => sends[0].resolve(convo(id, 'one', 'r1')));
    await waitFor(() => expect(sends).toHaveLength(2));
    const three = screen.getByText('three').closest('[role=listitem]');
    const two = screen.getByText('two').closest('[role=listitem]');
    expect(two.compareDocumentPosition(indicator()) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(indicator().compareDocumentPosition(three) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    await act(async () => sends[1].reject({ code: 'NETWORK_ERROR', message: 'x' }));
  });

  it('the failure text of a reply that broke off stays under its question when the next reply is stored', async () => {
    const { fake, sends, id } = await oneStreamsTwoWaits('part');
    await act(async () => sends[0].reject({ code: 'NETWORK_ERROR', message: 'Stream error: x' }));
    await waitFor(() => expect(sends).toHaveLength(2));
    act(() => fake.emit('chat-token', { conversationId: id, token: 'r2', fullContent: 'r2' }));
    const storedTwo = { ...convo(id, 'one', ''), messages: [convo(id, 'one', '').messages[0],
      { id: 'u2', role: 'user', content: 'two', timestamp: 't', modelId: 'm1' },
      { id: 'a2', role: 'assistant', content: 'r2', timestamp: 't', modelId: 'm1' }] };
    await act(async () => sends[1].resolve(storedTwo));
    expect(rowTexts()).toEqual(['UYouone', 'Zolvarpart', `Zolvar${FAILURE_TEXT}`, 'UYoutwo', 'Zolvarr2']);
  });
});

describe('formatRelativeDay', () => {
  const now = Date.parse('2026-03-10T00:30:00Z');
  const ago = (h) => new Date(now - h * 3_600_000).toISOString();
  it.each([
    [ago(23), 'Today'], [ago(25), 'Yesterday'], [ago(6 * 24 + 23), '6 days ago'], [ago(48), '2 days ago'],
    [ago(-0.5), 'Today'],
  ])('%s reads %s', (time, text) => {
    expect(formatRelativeDay(time, now)).toBe(text);
  });
  it('a week or more gives the locale date', () => {
    expect(formatRelativeDay(ago(7 * 24), now)).toBe(new Date(ago(7 * 24)).toLocaleDateString());
  });
});
