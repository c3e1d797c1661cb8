// The user's messages stay where the user put them, whatever happens to the
// replies: a property over random interleavings of sends, streamed pieces,
// replies that end, replies that fail, a server that stops and starts,
// frames, new chats and conversations opened from the recent list.
//
// The backend here behaves as the real chat command does: it stores the
// conversation (under the id it is given, or one of its own) and the user's
// message before it asks the model, streams `chat-token` events carrying
// the conversation's id, and stores the reply only when the stream ended
// well. What the user sees as one thread is the conversation on screen when
// a message is sent: the empty state starts a new thread.
import fc from 'fast-check';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBridgeTransport } from '../../lib/bridge.js';
import { createFakeBridge } from '../../test/fakeBridge.js';
import { FAILURE_TEXT, useChatStore } from './store.js';

const NO_RESPONSE = 'No response generated.';
const state = () => useChatStore.getState();
const tick = () => new Promise((r) => setTimeout(r, 0));

// Frames come only when the test draws one.
let frames = [];
const drawFrame = () => {
  const due = frames;
  frames = [];
  for (const cb of due) cb(0);
};

function scriptedBackend() {
  const stored = new Map();
  const calls = [];
  let seq = 0;
  let clock = 0;
  let down = false;
  const copy = (c) => ({
    id: c.id, title: c.title, modelId: c.modelId, createdAt: c.createdAt, updatedAt: c.updatedAt,
    messages: c.messages.map((m) => ({ ...m })),
  });
  const fake = createFakeBridge({
    send_chat_message: ({ message, modelId, conversationId }) => {
      const id = conversationId ?? `srv-${++seq}`;
      if (!stored.has(id)) stored.set(id, { id, title: message, modelId, createdAt: 't', messages: [] });
      const conv = stored.get(id);
      conv.messages.push({ id: `m${++seq}`, role: 'user', content: message, timestamp: 't', modelId });
      conv.updatedAt = ++clock;
      if (down) return Promise.reject({ code: 'RUNTIME_ERROR', message: 'Runtime error: Runtime is not running. Please start the runtime first.' });
      return new Promise((resolve, reject) => {
        calls.push({ id, message, modelId, full: '', pieces: 0, open: true, resolve, reject });
      });
    },
    get_conversations: () => [...stored.values()].sort((a, b) => b.updatedAt - a.updatedAt)
      .map((c) => ({ id: c.id, title: c.title, modelId: c.modelId, createdAt: c.createdAt, updatedAt: String(c.updatedAt) })),
    get_conversation: ({ conversationId }) => {
      if (!stored.has(conversationId)) throw { code: 'GENERIC_ERROR', message: 'Conversation not found' };
      return copy(stored.get(conversationId));
    },
  });
  const open = () => calls.filter((c) => c.open);
  return {
    fake,
    stored,
    open,
    setDown: (value) => { down = value; },
    token(call) {
      const piece = call.pieces === 0 ? `re:${call.message}|` : `·${call.pieces}`;
      call.pieces++;
      call.full += piece;
      fake.emit('chat-token', { conversationId: call.id, token: piece, fullContent: call.full });
    },
    done(call) {
      call.open = false;
      const conv = stored.get(call.id);
      conv.messages.push({ id: `m${++seq}`, role: 'assistant', content: call.full.trim() ? call.full : NO_RESPONSE, timestamp: 't', modelId: call.modelId });
      conv.updatedAt = ++clock;
      fake.emit('chat-stream-done', { conversationId: call.id });
      call.resolve(copy(conv));
    },
    fail(call) {
      call.open = false;
      call.reject({ code: 'NETWORK_ERROR', message: 'Network error: Stream error: connection reset' });
    },
  };
}

const action = fc.oneof(
  { arbitrary: fc.constant({ kind: 'send' }), weight: 5 },
  { arbitrary: fc.record({ kind: fc.constant('token'), pick: fc.nat() }), weight: 5 },
  { arbitrary: fc.record({ kind: fc.constant('done'), pick: fc.nat() }), weight: 2 },
  { arbitrary: fc.record({ kind: fc.constant('fail'), pick: fc.nat() }), weight: 2 },
  { arbitrary: fc.constant({ kind: 'frame' }), weight: 2 },
  { arbitrary: fc.constant({ kind: 'newChat' }), weight: 1 },
  { arbitrary: fc.record({ kind: fc.constant('open'), pick: fc.nat() }), weight: 1 },
  { arbitrary: fc.constant({ kind: 'serverDown' }), weight: 1 },
  { arbitrary: fc.constant({ kind: 'serverUp' }), weight: 1 },
);

// Where each assistant message stands: a reply (or the stored "no
// response") directly under its question, a failure text directly under its
// question or under that question's cut reply.
function misplaced(messages) {
  const faults = [];
  messages.forEach((m, i) => {
    if (m.role !== 'assistant' || !m.content) return;
    const above = messages.slice(0, i).filter((x) => x.role === 'user' || x.content);
    const prev = above[above.length - 1];
    if (m.content === FAILURE_TEXT) {
      const ok = prev && (prev.role === 'user'
        || (prev.content.startsWith('re:') && above[above.length - 2]?.content === prev.content.slice(3).split('|')[0]));
      if (!ok) faults.push(`failure text at ${i} under ${JSON.stringify(prev?.content)}`);
    } else if (m.content === NO_RESPONSE) {
      if (prev?.role !== 'user') faults.push(`"${NO_RESPONSE}" at ${i} under ${JSON.stringify(prev?.content)}`);
    } else {
      const question = m.content.slice(3).split('|')[0];
      if (prev?.role !== 'user' || prev.content !== question) faults.push(`reply to ${question} at ${i} under ${JSON.stringify(prev?.content)}`);
    }
  });
  return faults;
}

// What a reopened conversation shows of an entry: the failure texts, and
// the cut replies above them, are the page's own and never stored.
function storedPart(messages) {
  const shown = messages.filter((m) => m.role === 'user' || m.content);
  return shown.filter((m, i) => m.content !== FAILURE_TEXT && shown[i + 1]?.content !== FAILURE_TEXT || m.role === 'user')
    .map((m) => [m.role, m.content]);
}

async function play(actions, endings) {
  const backend = scriptedBackend();
  setBridgeTransport(backend.fake);
  const threadOf = new Map();
  const threads = [];
  let sent = 0;

  const pick = (n) => {
    const open = backend.open();
    return open.length ? open[n % open.length] : null;
  };
  for (const a of actions) {
    if (a.kind === 'send') {
      const { activeConversationId, conversations } = state();
      const entry = conversations.find((c) => c.id === activeConversationId);
      const known = entry?.messages.find((m) => m.role === 'user' && threadOf.has(m.content));
      let thread = known ? threadOf.get(known.content) : null;
      if (!thread) {
        thread = [];
        threads.push(thread);
      }
      const text = `q${++sent}`;
      thread.push(text);
      threadOf.set(text, thread);
      state().sendMessage(text);
    } else if (a.kind === 'token' || a.kind === 'done' || a.kind === 'fail') {
      const call = pick(a.pick);
      if (call) backend[a.kind](call);
    } else if (a.kind === 'frame') {
      drawFrame();
    } else if (a.kind === 'newChat') {
      state().startNewConversation();
    } else if (a.kind === 'open') {
      const list = [...backend.stored.keys()];
      if (list.length) await state().loadConversation(list[a.pick % list.length]);
    } else if (a.kind === 'serverDown') {
      backend.setDown(true);
    } else if (a.kind === 'serverUp') {
      backend.setDown(false);
    }
    await tick();
  }

  // Every reply still streaming ends, and so does every message still
  // waiting its turn behind one.
  for (let round = 0; round < 200; round++) {
    await tick();
    drawFrame();
    const call = backend.open()[0];
    if (!call) {
      if (round > 3 && backend.open().length === 0) break;
      continue;
    }
    if (endings[round % endings.length]) backend.done(call); else backend.fail(call);
  }
  await tick();
  drawFrame();
  return { backend, threads, threadOf };
}

function check({ backend, threads, threadOf }) {
  const { conversations, isLoading } = state();
  expect(isLoading).toBe(false);
  const storedUsers = (c) => c.messages.filter((m) => m.role === 'user').map((m) => m.content);
  for (const thread of threads) {
    // Stored: the whole thread in one conversation, in the order sent, and
    // nothing else of the user's in it.
    const holders = [...backend.stored.values()].filter((c) => storedUsers(c).some((t) => threadOf.get(t) === thread));
    expect(holders.map((c) => storedUsers(c)), `thread ${thread.join(',')} is stored as`).toEqual([thread]);

    // On screen: one entry holds the whole thread, in the order sent, each
    // reply or failure under its question, and reopened it shows the same.
    const entries = conversations.filter((c) => c.messages.some((m) => m.role === 'user' && threadOf.get(m.content) === thread));
    expect(entries.map((c) => c.messages.filter((m) => m.role === 'user').map((m) => m.content)),
      `thread ${thread.join(',')} is shown as`).toEqual([thread]);
    const [entry] = entries;
    expect(entry.messages.some((m) => m.pending)).toBe(false);
    expect(misplaced(entry.messages)).toEqual([]);
    expect(entry.id).toBe(holders[0].id);
    expect(storedPart(entry.messages)).toEqual(holders[0].messages.map((m) => [m.role, m.content]));
  }
}

beforeEach(() => {
  frames = [];
  vi.stubGlobal('requestAnimationFrame', (cb) => { frames.push(cb); return frames.length; });
  useChatStore.getState().reset();
  useChatStore.setState({ selectedModelId: 'm1' });
});
afterEach(() => {
  useChatStore.getState().reset();
  vi.unstubAllGlobals();
  setBridgeTransport(null);
});

describe('messages stay where the user put them', () => {
  it('in one conversation, in the order sent, each answer under its question, as stored', async () => {
    await fc.assert(fc.asyncProperty(
      fc.array(action, { minLength: 1, maxLength: 40 }),
      fc.array(fc.boolean(), { minLength: 1, maxLength: 8 }),
      async (actions, endings) => {
        useChatStore.getState().reset();
        useChatStore.setState({ selectedModelId: 'm1' });
        frames = [];
        check(await play(actions, endings));
      },
    ), { numRuns: 150 });
  });

  // The walk through the real window, as one fixed interleaving: a long
  // reply streams, five more messages wait, and the model switch stops the
  // server under the reply.
  it('five messages sent while the first reply streams, then the server stops under it', async () => {
    const actions = [{ kind: 'send' }, { kind: 'token', pick: 0 }, { kind: 'frame' },
      ...Array.from({ length: 5 }, () => [{ kind: 'send' }, { kind: 'token', pick: 0 }]).flat(),
      { kind: 'serverDown' }, { kind: 'fail', pick: 0 }];
    const played = await play(actions, [false]);
    check(played);
    const [thread] = played.threads;
    expect(thread).toEqual(['q1', 'q2', 'q3', 'q4', 'q5', 'q6']);
    const entry = state().conversations[0];
    expect(entry.messages.filter((m) => m.role === 'user' || m.content).map((m) => m.content.split('|')[0])).toEqual([
      'q1', 're:q1', FAILURE_TEXT, 'q2', FAILURE_TEXT, 'q3', FAILURE_TEXT, 'q4', FAILURE_TEXT, 'q5', FAILURE_TEXT, 'q6', FAILURE_TEXT]);
  });
});
