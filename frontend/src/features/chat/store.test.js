import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setBridgeTransport } from '../../lib/bridge.js';
import { createFakeBridge } from '../../test/fakeBridge.js';
import {
  DELETE_FAILED, FAILURE_TEXT, MOCK_REPLY, OPEN_FAILED, RECENT_FAILED,
  deleteConversation, loadConversation, loadRecentChats, sendMessage, useChatStore,
} from './store.js';

const state = () => useChatStore.getState();
const active = () => state().conversations.find((c) => c.id === state().activeConversationId);
const entry = (id) => state().conversations.find((c) => c.id === id);
const tick = () => new Promise((r) => setTimeout(r, 0));
const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
// A new conversation's id, made by the page.
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

// A scripted backend: each send_chat_message waits until the test settles it.
function backend(extra = {}) {
  const sends = [];
  const fake = createFakeBridge({
    send_chat_message: (args) => new Promise((resolve, reject) => { sends.push({ args, resolve, reject }); }),
    get_conversations: () => [{ id: 'c1', title: 'T', updatedAt: '2026-01-01T00:00:00Z' }],
    ...extra,
  });
  setBridgeTransport(fake);
  return { fake, sends };
}

const stored = (id, pairs, extra = {}) => ({
  id,
  modelId: 'm1',
  createdAt: '2026-01-01T00:00:00+00:00',
  messages: pairs.flatMap(([q, a], i) => [
    { id: `${id}-u${i}`, role: 'user', content: q, timestamp: 't', modelId: 'm1' },
    { id: `${id}-a${i}`, role: 'assistant', content: a, timestamp: 't', modelId: 'm1' },
  ]),
  ...extra,
});

beforeEach(() => {
  useChatStore.getState().reset();
  useChatStore.setState({ selectedModelId: 'm1' });
});
afterEach(() => setBridgeTransport(null));

describe('send protocol', () => {
  it('streams into a placeholder and replaces the entry with the stored conversation', async () => {
    const { fake, sends } = backend();
    const done = sendMessage('Hello');
    expect(state().isLoading).toBe(true);
    const id = state().activeConversationId;
    expect(id).toMatch(UUID);
    expect(active().messages.map((m) => [m.role, m.content])).toEqual([['user', 'Hello']]);
    await tick();
    // Both listeners are in place before the command goes out, which names
    // the conversation the page made.
    expect(fake.calls.map((c) => c.name)).toEqual(['send_chat_message']);
    expect(fake.listenerCount('chat-token')).toBe(1);
    expect(fake.listenerCount('chat-skill-pack')).toBe(1);
    expect(sends[0].args).toEqual({ message: 'Hello', modelId: 'm1', conversationId: id });
    const placeholder = active().messages[1];
    expect(placeholder).toMatchObject({ role: 'assistant', content: '', modelId: 'm1' });
    expect(placeholder.id).toMatch(/^streaming-\d+$/);

    fake.emit('chat-skill-pack', { conversationId: id, skillPackName: 'Writer' });
    fake.emit('chat-token', { conversationId: id, token: 'Hi', fullContent: 'Hi' });
    fake.emit('chat-token', { conversationId: id, token: ' there', fullContent: 'Hi there' });
    await frame();
    expect(state().isLoading).toBe(false);
    expect(active().messages[1]).toMatchObject({ content: 'Hi there', skillPackUsed: 'Writer' });

    sends[0].resolve(stored(id, [['Hello', 'Hi there']], { skillPackUsed: 'Writer' }));
    await done;
    expect(state().activeConversationId).toBe(id);
    expect(state().conversations.map((c) => c.id)).toEqual([id]);
    expect(active().messages.map((m) => [m.id, m.skillPackUsed])).toEqual([[`${id}-u0`, undefined], [`${id}-a0`, 'Writer']]);
    expect(fake.listenerCount('chat-token') + fake.listenerCount('chat-skill-pack')).toBe(0);
    await tick();
    expect(fake.calls.at(-1).name).toBe('get_conversations');
    expect(state().recentChats).toEqual([{ id: 'c1', title: 'T', updatedAt: '2026-01-01T00:00:00Z' }]);
  });

  it('continues an open conversation with its id and keeps only the last badge', async () => {
    const { sends } = backend();
    useChatStore.setState({ conversations: [entryFromStored('c1', [['a', 'b']], 'Old')], activeConversationId: 'c1' });
    const done = sendMessage('next');
    await tick();
    expect(sends[0].args).toEqual({ message: 'next', modelId: 'm1', conversationId: 'c1' });
    sends[0].resolve(stored('c1', [['a', 'b'], ['next', 'c']], { skillPackUsed: 'New' }));
    await done;
    expect(active().messages.map((m) => m.skillPackUsed ?? null)).toEqual([null, null, null, 'New']);
  });

  it.each([
    ['an empty first token', (fake, id) => fake.emit('chat-token', { conversationId: id, token: '', fullContent: '' })],
    ['a new chat', () => state().startNewConversation()],
  ])('the typing state ends with %s', async (_label, act) => {
    const { fake, sends } = backend();
    const done = sendMessage('q');
    const id = state().activeConversationId;
    await tick();
    act(fake, id);
    await frame();
    expect(state().isLoading).toBe(false);
    sends[0].resolve(stored(id, [['q', 'a']]));
    await done;
  });

  it.each([
    ['an ErrorPayload', { code: 'RUNTIME_ERROR', message: 'Runtime is not running. Please start the runtime first.' }],
    ['a dispatcher string', 'invalid args'],
    ['an unusable result', null],
    ['the result of another conversation', 'other'],
  ])('a send failing with %s puts the failure text below the partial reply', async (_label, outcome) => {
    const { fake, sends } = backend();
    const done = sendMessage('q');
    const id = state().activeConversationId;
    await tick();
    fake.emit('chat-token', { conversationId: id, token: 'par', fullContent: 'par' });
    if (outcome === null) sends[0].resolve(null);
    else if (outcome === 'other') sends[0].resolve(stored('c9', [['q', 'par']]));
    else sends[0].reject(outcome);
    await done;
    expect(state().isLoading).toBe(false);
    expect(active().messages.map((m) => [m.role, m.content])).toEqual([
      ['user', 'q'], ['assistant', 'par'], ['assistant', FAILURE_TEXT]]);
    expect(fake.listenerCount('chat-token')).toBe(0);
    expect(fake.calls.map((c) => c.name)).not.toContain('get_conversations');
  });

  it('a new conversation whose first send failed before any text keeps its id for the next send', async () => {
    const { sends } = backend();
    const first = sendMessage('q1');
    const id = state().activeConversationId;
    await tick();
    sends[0].reject({ code: 'RUNTIME_ERROR', message: 'x' });
    await first;
    expect(state().activeConversationId).toBe(id);
    const second = sendMessage('q2');
    await tick();
    expect(sends.map((x) => x.args.conversationId)).toEqual([id, id]);
    sends[1].resolve(stored(id, [['q1', 'a'], ['q2', 'b']]));
    await second;
    expect(state().conversations.map((c) => c.id)).toEqual([id]);
  });

  it.each([['blank text', '   ', 'm1'], ['no model', 'hi', null]])('does nothing for %s', async (_l, text, model) => {
    const { fake } = backend();
    useChatStore.setState({ selectedModelId: model });
    await sendMessage(text);
    expect(fake.calls).toEqual([]);
    expect(state().conversations).toEqual([]);
  });

  it('writes streamed text at most once per frame, always the latest', async () => {
    const { fake, sends } = backend();
    const done = sendMessage('q');
    const id = state().activeConversationId;
    await tick();
    let writes = 0;
    const unsubscribe = useChatStore.subscribe(() => { writes++; });
    let text = '';
    for (let i = 0; i < 500; i++) {
      text += `t${i} `;
      fake.emit('chat-token', { conversationId: id, token: `t${i} `, fullContent: text });
    }
    await frame();
    unsubscribe();
    expect(writes).toBe(1);
    expect(active().messages[1].content).toBe(text);
    sends[0].resolve(stored(id, [['q', text]]));
    await done;
  });

  it('appends the mock reply at once without a backend', async () => {
    setBridgeTransport(null);
    await sendMessage('hi');
    expect(active().messages.map((m) => [m.role, m.content])).toEqual([['user', 'hi'], ['assistant', MOCK_REPLY]]);
    expect(state().isLoading).toBe(false);
  });
});

function entryFromStored(id, pairs, lastPack) {
  const s = stored(id, pairs);
  if (lastPack) s.messages[s.messages.length - 1].skillPackUsed = lastPack;
  return { id, messages: s.messages, modelId: s.modelId, createdAt: s.createdAt };
}

describe('two replies in flight', () => {
  it('each reply grows only in its own conversation', async () => {
    const { fake, sends } = backend();
    useChatStore.setState({
      conversations: [entryFromStored('A', [['a', 'b']]), entryFromStored('B', [['c', 'd']])],
      activeConversationId: 'A',
    });
    const sendA = sendMessage('to A');
    await tick();
    fake.emit('chat-token', { conversationId: 'A', token: 'a1', fullContent: 'a1' });
    await frame();
    useChatStore.setState({ activeConversationId: 'B' });
    const sendB = sendMessage('to B');
    await tick();
    expect(sends.map((s) => s.args.conversationId)).toEqual(['A', 'B']);
    fake.emit('chat-token', { conversationId: 'B', token: 'b1', fullContent: 'b1' });
    fake.emit('chat-token', { conversationId: 'A', token: '2', fullContent: 'a12' });
    await frame();
    expect(entry('A').messages.at(-1).content).toBe('a12');
    expect(entry('B').messages.at(-1).content).toBe('b1');

    // A's result lands in A and leaves the screen on B.
    sends[0].resolve(stored('A', [['a', 'b'], ['to A', 'a12']]));
    await sendA;
    expect(state().activeConversationId).toBe('B');
    expect(entry('B').messages.at(-1).content).toBe('b1');
    sends[1].resolve(stored('B', [['c', 'd'], ['to B', 'b1']]));
    await sendB;
    expect(entry('A').messages.map((m) => m.content)).toEqual(['a', 'b', 'to A', 'a12']);
    expect(entry('B').messages.map((m) => m.content)).toEqual(['c', 'd', 'to B', 'b1']);
  });

  it('a second message to the same conversation waits, shown as pending, until the first reply ended', async () => {
    const { fake, sends } = backend();
    const first = sendMessage('one');
    const id = state().activeConversationId;
    await tick();
    fake.emit('chat-token', { conversationId: id, token: 'r1', fullContent: 'r1' });
    await frame();
    const second = sendMessage('two');
    await tick();
    expect(sends).toHaveLength(1);
    expect(state().isLoading).toBe(false);
    expect(active().messages.map((m) => [m.content, !!m.pending])).toEqual([['one', false], ['r1', false], ['two', true]]);

    sends[0].resolve(stored(id, [['one', 'r1']]));
    await first;
    await tick();
    // The stored messages came in; the waiting one stays below and now goes
    // out, its reply directly under it.
    expect(sends).toHaveLength(2);
    expect(sends[1].args).toEqual({ message: 'two', modelId: 'm1', conversationId: id });
    expect(active().messages.map((m) => [m.id, m.content, !!m.pending]))
      .toEqual([[`${id}-u0`, 'one', false], [`${id}-a0`, 'r1', false], [expect.any(String), 'two', false], [expect.stringMatching(/^streaming-/), '', false]]);
    expect(state().isLoading).toBe(true);
    sends[1].resolve(stored(id, [['one', 'r1'], ['two', 'r2']]));
    await second;
    expect(active().messages.map((m) => m.content)).toEqual(['one', 'r1', 'two', 'r2']);
  });

  it('two new conversations stream side by side, each under its own id', async () => {
    const { fake, sends } = backend();
    const first = sendMessage('first');
    const firstId = state().activeConversationId;
    await tick();
    state().startNewConversation();
    const second = sendMessage('second');
    const secondId = state().activeConversationId;
    await tick();
    expect(secondId).not.toBe(firstId);
    expect(sends.map((x) => x.args.conversationId)).toEqual([firstId, secondId]);

    fake.emit('chat-token', { conversationId: secondId, token: 'y', fullContent: 'y' });
    fake.emit('chat-token', { conversationId: firstId, token: 'x', fullContent: 'x' });
    fake.emit('chat-token', { conversationId: firstId, token: 'x', fullContent: 'xx' });
    await frame();
    expect(entry(firstId).messages.at(-1).content).toBe('xx');
    expect(entry(secondId).messages.at(-1).content).toBe('y');
    sends[1].resolve(stored(secondId, [['second', 'y']]));
    sends[0].resolve(stored(firstId, [['first', 'xx']]));
    await Promise.all([first, second]);
    expect(state().activeConversationId).toBe(secondId);
    expect(state().conversations.map((c) => c.id)).toEqual([firstId, secondId]);
  });
});

describe('one queue per conversation', () => {
  const texts = (id) => entry(id).messages.map((m) => [m.role, m.content, !!m.pending]);

  it.each([
    ['an open conversation', 'DA'],
    ['a new conversation', null],
  ])('%s: a message still waiting when the conversation is deleted is not sent, and the conversation stays gone', async (_l, start) => {
    const { fake, sends } = backend({ delete_conversation: () => null, get_conversations: () => [] });
    if (start) useChatStore.setState({ conversations: [entryFromStored(start, [['a', 'b']])], activeConversationId: start });
    const first = sendMessage('one');
    const id = state().activeConversationId;
    await tick();
    fake.emit('chat-token', { conversationId: id, token: 'r1', fullContent: 'r1' });
    await frame();
    const second = sendMessage('two');
    await tick();
    expect(sends).toHaveLength(1);
    expect(entry(id).messages.at(-1)).toMatchObject({ content: 'two', pending: true });

    await deleteConversation(id);
    expect(state().conversations).toEqual([]);
    expect(state().activeConversationId).toBeNull();
    sends[0].resolve(stored(id, [['one', 'r1']]));
    await Promise.all([first, second]);
    await tick();
    expect(sends).toHaveLength(1);
    expect(state().conversations).toEqual([]);
    expect(state().activeConversationId).toBeNull();
    expect(state().isLoading).toBe(false);
  });

  it('deleting a conversation while its first reply waits for text ends the typing indicator', async () => {
    const { sends } = backend({ delete_conversation: () => null, get_conversations: () => [] });
    useChatStore.setState({ conversations: [entryFromStored('DT', [['a', 'b']])], activeConversationId: 'DT' });
    const done = sendMessage('one');
    await tick();
    expect(state().isLoading).toBe(true);
    await deleteConversation('DT');
    expect(state().isLoading).toBe(false);
    sends[0].resolve(stored('DT', [['a', 'b'], ['one', 'x']]));
    await done;
    expect(state().conversations).toEqual([]);
  });

  it.each([['ends well', true], ['fails', false]])('the pieces of a reply whose conversation was deleted while it streams change nothing, nor does its end when it %s', async (_l, ok) => {
    const { fake, sends } = backend({ delete_conversation: () => null, get_conversations: () => [] });
    useChatStore.setState({ conversations: [entryFromStored('DS', [['a', 'b']]), entryFromStored('KEEP', [['c', 'd']])], activeConversationId: 'DS' });
    const done = sendMessage('one');
    await tick();
    fake.emit('chat-token', { conversationId: 'DS', token: 'r', fullContent: 'r' });
    await frame();
    await deleteConversation('DS');
    await tick();
    let writes = 0;
    const stop = useChatStore.subscribe(() => { writes++; });
    let text = 'r';
    for (let i = 0; i < 3; i++) {
      for (let k = 0; k < 20; k++) {
        text += '.';
        fake.emit('chat-token', { conversationId: 'DS', token: '.', fullContent: text });
      }
      await frame();
    }
    if (ok) sends[0].resolve(stored('DS', [['a', 'b'], ['one', text]]));
    else sends[0].reject({ code: 'NETWORK_ERROR', message: 'x' });
    await done;
    await tick();
    stop();
    expect(writes).toBe(0);
    expect(state().conversations.map((c) => c.id)).toEqual(['KEEP']);
  });

  it('a new conversation reopened from the recent list while its first reply streams shows that reply and sends one at a time', async () => {
    let id;
    const { fake, sends } = backend({ get_conversation: () => ({ ...stored(id, []), messages: [{ id: `${id}-u0`, role: 'user', content: 'first', timestamp: 't', modelId: 'm1' }] }) });
    const first = sendMessage('first');
    id = state().activeConversationId;
    await tick();
    fake.emit('chat-token', { conversationId: id, token: 'par', fullContent: 'par' });
    await frame();

    state().startNewConversation();
    await loadConversation(id);
    expect(state().conversations.map((c) => c.id)).toEqual([id]);
    expect(state().activeConversationId).toBe(id);
    expect(texts(id)).toEqual([['user', 'first', false], ['assistant', 'par', false]]);

    const second = sendMessage('second');
    await tick();
    expect(sends).toHaveLength(1);
    fake.emit('chat-token', { conversationId: id, token: 'tial', fullContent: 'partial' });
    await frame();
    expect(texts(id)).toEqual([['user', 'first', false], ['assistant', 'partial', false], ['user', 'second', true]]);

    sends[0].resolve(stored(id, [['first', 'partial']]));
    await first;
    await tick();
    expect(sends).toHaveLength(2);
    expect(sends[1].args).toEqual({ message: 'second', modelId: 'm1', conversationId: id });
    fake.emit('chat-token', { conversationId: id, token: 'r2', fullContent: 'r2' });
    await frame();
    expect(texts(id).map((m) => m[1])).toEqual(['first', 'partial', 'second', 'r2']);
    sends[1].resolve(stored(id, [['first', 'partial'], ['second', 'r2']]));
    await second;
    expect(state().conversations.map((c) => c.id)).toEqual([id]);
    expect(texts(id).map((m) => m[1])).toEqual(['first', 'partial', 'second', 'r2']);
  });

  it('a message to another conversation goes out at once while a new conversation waits for its first text', async () => {
    const { sends } = backend();
    useChatStore.setState({ conversations: [entryFromStored('OB', [['c', 'd']])] });
    const first = sendMessage('new one');
    const id = state().activeConversationId;
    await tick();
    useChatStore.setState({ activeConversationId: 'OB' });
    const other = sendMessage('to B');
    await tick();
    expect(sends.map((x) => x.args.conversationId)).toEqual([id, 'OB']);
    sends[1].resolve(stored('OB', [['c', 'd'], ['to B', 'e']]));
    sends[0].resolve(stored(id, [['new one', 'n']]));
    await Promise.all([first, other]);
  });
});

describe('reset', () => {
  it('drops the sends in flight and waiting: they write nothing more, and the next send goes out at once', async () => {
    const { fake, sends } = backend();
    const first = sendMessage('one');
    const oldId = state().activeConversationId;
    await tick();
    fake.emit('chat-token', { conversationId: oldId, token: 'old', fullContent: 'old' });
    const second = sendMessage('two');
    await tick();
    expect(sends).toHaveLength(1);

    state().reset();
    expect(fake.listenerCount('chat-token') + fake.listenerCount('chat-skill-pack')).toBe(0);
    await frame();
    expect(state()).toMatchObject({ conversations: [], activeConversationId: null, isLoading: false, recentChats: [], error: null });

    useChatStore.setState({ selectedModelId: 'm1' });
    const fresh = sendMessage('fresh');
    const id = state().activeConversationId;
    await tick();
    expect(sends.map((x) => x.args)).toEqual([{ message: 'one', modelId: 'm1', conversationId: oldId }, { message: 'fresh', modelId: 'm1', conversationId: id }]);
    sends[0].resolve(stored(oldId, [['one', 'old']]));
    await Promise.all([first, second]);
    await tick();
    expect(sends).toHaveLength(2);
    expect(state().conversations.map((c) => c.messages.map((m) => m.content))).toEqual([['fresh', '']]);
    expect(fake.calls.filter((c) => c.name === 'get_conversations')).toEqual([]);

    fake.emit('chat-token', { conversationId: id, token: 'new', fullContent: 'new' });
    sends[1].resolve(stored(id, [['fresh', 'new']]));
    await fresh;
    expect(state().conversations.map((c) => c.id)).toEqual([id]);
  });

  // After a reset, as after the page's reload, a reply the earlier page
  // started may still stream. A send of this page shows only its own reply.
  it.each([
    ['a new conversation', null],
    ['the same conversation, opened again', 'E'],
  ])('a send in %s does not take the stream of an earlier send', async (_l, open) => {
    const { fake, sends } = backend();
    if (open) useChatStore.setState({ conversations: [entryFromStored(open, [['a', 'b']])], activeConversationId: open });
    const old = sendMessage('old');
    const oldId = state().activeConversationId;
    await tick();
    let oldText = 'earlier';
    fake.emit('chat-token', { conversationId: oldId, token: oldText, fullContent: oldText });
    state().reset();
    useChatStore.setState({ selectedModelId: 'm1' });
    if (open) useChatStore.setState({ conversations: [entryFromStored(open, [['a', 'b'], ['old', '']])], activeConversationId: open });

    const fresh = sendMessage('fresh');
    const id = state().activeConversationId;
    await tick();
    for (const piece of [' reply', ' goes', ' on']) {
      oldText += piece;
      fake.emit('chat-token', { conversationId: oldId, token: piece, fullContent: oldText });
    }
    await frame();
    expect(active().messages.at(-1).content).toBe('');
    expect(state().isLoading).toBe(true);

    fake.emit('chat-token', { conversationId: id, token: 'Mine', fullContent: 'Mine' });
    oldText += ' still';
    fake.emit('chat-token', { conversationId: oldId, token: ' still', fullContent: oldText });
    await frame();
    expect(active().messages.at(-1).content).toBe('Mine');
    sends[0].resolve(stored(oldId, [['old', oldText]]));
    sends[1].resolve(stored(id, [['fresh', 'Mine']]));
    await Promise.all([old, fresh]);
    expect(active().messages.at(-1).content).toBe('Mine');
  });
});

describe('opening and deleting', () => {
  it('opens a stored conversation: replaces or appends it, selects its model, shows no badges', async () => {
    const fake = createFakeBridge({ get_conversation: ({ conversationId }) => ({ ...stored(conversationId, [['q', 'a']], { skillPackUsed: 'P' }), modelId: 'm7' }) });
    setBridgeTransport(fake);
    useChatStore.setState({ conversations: [{ id: 'c1', messages: [], modelId: 'm1', createdAt: 'x' }], isLoading: true });
    await loadConversation('c1');
    await loadConversation('c2');
    expect(state().conversations.map((c) => [c.id, c.messages.length])).toEqual([['c1', 2], ['c2', 2]]);
    expect(state()).toMatchObject({ activeConversationId: 'c2', selectedModelId: 'm7', isLoading: true });
    expect(active().messages.some((m) => m.skillPackUsed)).toBe(false);
    expect(fake.calls.map((c) => c.name)).not.toContain('switch_model');
  });

  it.each([
    ['the active conversation', 'c1', null],
    ['another conversation', 'c2', 'c1'],
  ])('deleting %s', async (_label, id, activeAfter) => {
    const fake = createFakeBridge({ delete_conversation: () => null, get_conversations: () => [] });
    setBridgeTransport(fake);
    useChatStore.setState({
      conversations: [entryFromStored('c1', [['q', 'a']]), entryFromStored('c2', [['q', 'a']])],
      activeConversationId: 'c1', recentChats: [{ id: 'c1' }, { id: 'c2' }],
    });
    await deleteConversation(id);
    await tick();
    expect(fake.calls.map((c) => c.name)).toEqual(['delete_conversation', 'get_conversations']);
    expect(state().conversations.map((c) => c.id)).toEqual(['c1', 'c2'].filter((x) => x !== id));
    expect(state().activeConversationId).toBe(activeAfter);
    expect(state().recentChats).toEqual([]);
  });

  // Each failing call leaves the conversations, the screen and the recent
  // list as they were and shows its text; the next call clears it.
  it.each([
    ['an opening', 'get_conversation', () => loadConversation('c1'), OPEN_FAILED],
    ['an opening with an unusable result', 'get_conversation', () => loadConversation('c1'), OPEN_FAILED, null],
    ['a delete', 'delete_conversation', () => deleteConversation('c1'), DELETE_FAILED],
    ['a recent-list load', 'get_conversations', () => loadRecentChats(), RECENT_FAILED],
    ['a recent-list load with an unusable result', 'get_conversations', () => loadRecentChats(), RECENT_FAILED, { id: 'c1' }],
  ])('a failed %s shows its text and changes nothing else', async (_label, command, call, text, ...answer) => {
    let failing = true;
    const success = { get_conversation: stored('c1', [['q', 'a']]), delete_conversation: null, get_conversations: [] };
    setBridgeTransport(createFakeBridge({
      get_conversations: () => [],
      [command]: () => {
        if (!failing) return success[command];
        if (answer.length) return answer[0];
        throw { code: 'DATABASE', message: 'backend text' };
      },
    }));
    useChatStore.setState({ conversations: [entryFromStored('c1', [['q', 'a']])], activeConversationId: 'c1', recentChats: [{ id: 'c1' }] });
    const { conversations, activeConversationId, recentChats, selectedModelId } = state();
    await call();
    expect(state().error).toBe(text);
    expect(state()).toMatchObject({ conversations, activeConversationId, recentChats, selectedModelId, isLoading: false });

    failing = false;
    await call();
    expect(state().error).toBeNull();
  });

  it('a failure that is a script error shows its own message', async () => {
    setBridgeTransport(createFakeBridge({ get_conversation: () => { throw new Error('The page broke'); } }));
    await loadConversation('c1');
    expect(state().error).toBe('The page broke');
  });

  it('deleting without a backend still removes the local entry', async () => {
    useChatStore.setState({ conversations: [entryFromStored('c1', [['q', 'a']])], activeConversationId: 'c1' });
    await deleteConversation('c1');
    expect(state().conversations).toEqual([]);
  });
});

describe('what the screen showed of a failed send', () => {
  // The rows a reader sees: user messages and assistant messages with text.
  const seen = () => active().messages.filter((m) => m.role === 'user' || m.content).map((m) => m.content);
  const message = (id, role, content) => ({ id, role, content, timestamp: 't', modelId: 'm1' });

  // Each case: how the first send ends, then what the stored conversation
  // of the second send holds, and the rows the screen must then show.
  it.each([
    ['its reply broke off', 'par', () => [message('s1', 'user', 'one'), message('s2', 'user', 'two'), message('s3', 'assistant', 'r2')],
      ['one', 'par', FAILURE_TEXT, 'two', 'r2']],
    ['it failed before any text', null, () => [message('s1', 'user', 'one'), message('s2', 'user', 'two'), message('s3', 'assistant', 'r2')],
      ['one', FAILURE_TEXT, 'two', 'r2']],
    ['the backend did not store its question', 'par', () => [message('s2', 'user', 'two'), message('s3', 'assistant', 'r2')],
      ['one', 'par', FAILURE_TEXT, 'two', 'r2']],
  ])('stays under its question when the next send brings the stored conversation, until it is opened anew: %s', async (_l, partial, storedMessages, rows) => {
    const { fake, sends } = backend();
    const first = sendMessage('one');
    const id = state().activeConversationId;
    await tick();
    if (partial) fake.emit('chat-token', { conversationId: id, token: partial, fullContent: partial });
    await frame();
    const second = sendMessage('two');
    await tick();
    sends[0].reject({ code: 'NETWORK_ERROR', message: 'Stream error: x' });
    await first;
    await tick();
    expect(seen()).toEqual(['one', ...(partial ? [partial] : []), FAILURE_TEXT, 'two']);
    fake.emit('chat-token', { conversationId: id, token: 'r2', fullContent: 'r2' });
    sends[1].resolve({ id, modelId: 'm1', createdAt: 'x', messages: storedMessages() });
    await second;
    expect(seen()).toEqual(rows);
    // Opened anew, the conversation is the stored one.
    fake.commands.get_conversation = () => ({ id, modelId: 'm1', createdAt: 'x', messages: storedMessages() });
    await loadConversation(id);
    expect(seen()).toEqual(storedMessages().map((m) => m.content));
  });

  it('a question sent twice keeps the failure under the one that failed, and the waiting messages stay below', async () => {
    const { sends } = backend();
    useChatStore.setState({ conversations: [entryFromStored('T', [['a', 'b']])], activeConversationId: 'T' });
    const first = sendMessage('same');
    await tick();
    const second = sendMessage('same');
    await tick();
    sends[0].reject({ code: 'NETWORK_ERROR', message: 'x' });
    await first;
    await tick();
    const third = sendMessage('later');
    await tick();
    sends[1].resolve(stored('T', [['a', 'b']], {
      messages: [...stored('T', [['a', 'b']]).messages, message('q1', 'user', 'same'), message('q2', 'user', 'same'), message('r2', 'assistant', 'fine')],
    }));
    await second;
    expect(seen()).toEqual(['a', 'b', 'same', FAILURE_TEXT, 'same', 'fine', 'later']);
    sends[2].resolve(stored('T', [['a', 'b']], {
      messages: [...stored('T', [['a', 'b']]).messages, message('q1', 'user', 'same'), message('q2', 'user', 'same'),
        message('r2', 'assistant', 'fine'), message('q3', 'user', 'later'), message('r3', 'assistant', 'done')],
    }));
    await third;
    expect(seen()).toEqual(['a', 'b', 'same', FAILURE_TEXT, 'same', 'fine', 'later', 'done']);
  });
});
