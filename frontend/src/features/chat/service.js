// The send protocol over the chat commands, and opening, deleting and the
// recent list. `createChatService(store)` makes one for one chat store and
// keeps everything the sends share (sends in flight, one queue per
// conversation, streamed text not yet written) in the object it returns, so
// a new or reset store starts with none of it. After `close()` the service
// writes nothing more into the store and sends no waiting message.
//
// A send shows the user's message at once, lets the reply grow in a
// placeholder directly under it while `chat-token` events arrive, and then
// puts the stored conversation the command returns in place of the local
// entry. A failed send puts its failure text directly under its question
// (and under the part of the reply that had come). Neither is stored, so
// the stored conversation that a later send brings gets them back under
// their questions: what the screen showed of a failed send stays until the
// conversation is opened anew.
//
// A conversation has one id from its first message on: the page makes a new
// conversation's id itself and passes it with every send, and the backend
// stores the conversation under it. So every message of a conversation is
// stored in that conversation whatever became of the sends before it (a
// first send that fails before its stream said anything included), and the
// conversation opened from the recent list is the one on screen.
//
// Within one conversation sends run one after another: a message sent while
// a reply is still streaming waits, shown as pending, and goes out when that
// reply has ended, well or not; the backend stores the messages in the order
// sent. Sends of different conversations run side by side, each writing only
// into its own conversation's entry.
//
// `isLoading` is true while a started send waits for its first text, and
// `awaitedReplyId` then names its placeholder, where the typing indicator
// stands (under the question being answered, above the messages that still
// wait).
//
// Events are matched to a send by their `conversationId`, and only to a
// send this service started: an event whose `fullContent` does not continue
// the send's own reply by exactly its `token` belongs to another stream of
// that conversation (one a reset store or an earlier page left running)
// and is not shown.
//
// Streamed text reaches the store at most once per animation frame, always
// the latest `fullContent`, so a long reply is not drawn once per token. A
// write that would change nothing is not made, so that nothing is drawn
// again for it.
//
// A failed opening, delete or recent-list load ends in the store's `error`,
// which the next of these three clears when it starts. None of them throws.
import { hasBridge } from '../../lib/bridge.js';
import { errorText } from '../../lib/errors.js';
import * as chatApi from './api.js';

export const FAILURE_TEXT = 'Sorry, I was unable to process your message. Please make sure the runtime is running.';
export const MOCK_REPLY = 'This is a mock response in dev mode.';
export const OPEN_FAILED = 'Failed to open the conversation.';
export const DELETE_FAILED = 'Failed to delete the conversation.';
export const RECENT_FAILED = 'Failed to load recent chats.';

export function makeClientId() {
  return `${Date.now()}-${Math.random().toString(36).substring(2, 11)}`;
}

// A new conversation's id: UUID version 4, as the backend makes its own.
export function newConversationId() {
  const { crypto } = globalThis;
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

const now = () => new Date().toISOString();

const isConversation = (r) => !!r && typeof r.id === 'string' && Array.isArray(r.messages);

function entryFromResult(result, markLastPack) {
  const messages = [...(result.messages ?? [])];
  const last = messages[messages.length - 1];
  if (markLastPack && last && last.role === 'assistant' && result.skillPackUsed) {
    messages[messages.length - 1] = { ...last, skillPackUsed: result.skillPackUsed };
  }
  return { id: result.id, messages, modelId: result.modelId, createdAt: result.createdAt };
}

// The conversations with the entry `entryId` changed by `change` (entry →
// entry); the same list when there is no such entry or `change` returns it
// unchanged.
function updateEntry(conversations, entryId, change) {
  const at = conversations.findIndex((c) => c.id === entryId);
  if (at < 0) return conversations;
  const next = change(conversations[at]);
  if (next === conversations[at]) return conversations;
  const copy = [...conversations];
  copy[at] = next;
  return copy;
}

// The entry with the message `messageId` patched; the same entry when the
// message is not there or already holds the patch.
const patchMessage = (messageId, patch) => (entry) => {
  const at = entry.messages.findIndex((m) => m.id === messageId);
  if (at < 0) return entry;
  const old = entry.messages[at];
  if (Object.keys(patch).every((k) => old[k] === patch[k])) return entry;
  const messages = [...entry.messages];
  messages[at] = { ...old, ...patch };
  return { ...entry, messages };
};

// The entry with `message` put directly after the last of `anchors` (message
// ids, nearest first) that it holds, or at its end when it holds none.
const insertAfter = (anchors, message) => (entry) => {
  let at = entry.messages.length;
  for (const id of anchors) {
    const found = entry.messages.findIndex((m) => m.id === id);
    if (found >= 0) {
      at = found + 1;
      break;
    }
  }
  const messages = [...entry.messages];
  messages.splice(at, 0, message);
  return { ...entry, messages };
};

// The stored conversation `stored` (an entry) in place of the local entry
// `local`, with what the screen showed of failed sends (the messages marked
// `failedSend`: the part of a reply that came and the failure text) put back
// directly under their questions, and the messages still waiting their turn
// below it all.
//
// A question shown in the page is found in the stored messages by its id
// when it came from the backend, else as the next stored user message of the
// same text that no shown message claims (the backend stores the questions
// in the order sent). A failed question the backend did not store stays
// with what was shown under it, before the next question that it did store.
function withShownFailures(local, stored) {
  const waiting = local.messages.filter((m) => m.pending);
  const blocks = [];
  let block = null;
  for (const m of local.messages) {
    if (m.role === 'user') {
      block = m.pending ? null : { question: m, shown: [] };
      if (block) blocks.push(block);
    } else if (m.failedSend && block) {
      block.shown.push(m);
    }
  }
  const failed = blocks.filter((b) => b.shown.length > 0);
  if (failed.length === 0) return { ...stored, messages: [...stored.messages, ...waiting] };

  const claimed = new Set(blocks.map((b) => b.question.id));
  const after = new Map();
  const before = new Map();
  const orphans = [];
  let from = 0;
  for (const b of blocks) {
    let at = stored.messages.findIndex((m) => m.id === b.question.id);
    if (at < 0) {
      at = stored.messages.findIndex((m, i) => i >= from && m.role === 'user'
        && m.content === b.question.content && !claimed.has(m.id));
    }
    if (at < 0) {
      if (b.shown.length > 0) orphans.push(b.question, ...b.shown);
      continue;
    }
    from = at + 1;
    if (orphans.length > 0) before.set(at, orphans.splice(0));
    if (b.shown.length > 0) after.set(at, b.shown);
  }
  const messages = [];
  stored.messages.forEach((m, i) => {
    messages.push(...(before.get(i) ?? []), m, ...(after.get(i) ?? []));
  });
  return { ...stored, messages: [...messages, ...orphans, ...waiting] };
}

const scheduleFrame = (cb) => (typeof requestAnimationFrame === 'function'
  ? requestAnimationFrame(cb) : setTimeout(cb, 16));

export function createChatService(store) {
  let closed = false;
  const read = () => store.getState();
  // `change` is a partial state or a function of the state; a function that
  // returns the state itself changes nothing and notifies no one.
  const write = (change) => {
    if (!closed) store.setState(change);
  };
  const fail = (err, fallback) => {
    if (!closed) read().setError(errorText(err, fallback));
  };
  const clearError = () => {
    if (read().error !== null) write({ error: null });
  };

  let lastPlaceholderMs = 0;
  // Sends that have started (listeners added, command invoked) and not ended.
  const inFlight = new Set();
  // One lane per conversation id while it has sends: `tail` settles when its
  // last send has ended; `busy` counts its sends, waiting ones included. A
  // lane is dropped when its last send has ended.
  const lanes = new Map();
  // Streamed text held until the next frame writes it, by send.
  const pendingText = new Map();
  let frameScheduled = false;

  function makePlaceholderId() {
    // Two sends within one millisecond still get distinct placeholders.
    lastPlaceholderMs = Math.max(Date.now(), lastPlaceholderMs + 1);
    return `streaming-${lastPlaceholderMs}`;
  }

  // The typing state as it now stands: whether a started send is still
  // waiting for its first text where the user looks for it (the typing
  // indicator, sending held), and the placeholder of that send, the one of
  // the conversation on screen when there are several.
  function typingState(activeId) {
    let awaited = null;
    for (const send of inFlight) {
      if (send.sawToken || send.dismissed) continue;
      if (!awaited || (send.conversationId === activeId && awaited.conversationId !== activeId)) awaited = send;
    }
    return { isLoading: !!awaited, awaitedReplyId: awaited ? awaited.placeholderId : null };
  }

  // Writes `change` to the entry `entryId` (an identity function changes
  // none) and the typing state as it now stands, or nothing when neither
  // changes.
  function writeEntry(entryId, change) {
    write((state) => {
      const conversations = updateEntry(state.conversations, entryId, change);
      const typing = typingState(state.activeConversationId);
      if (conversations === state.conversations && typing.isLoading === state.isLoading
        && typing.awaitedReplyId === state.awaitedReplyId) return state;
      return { conversations, ...typing };
    });
  }

  function flushStreamedText() {
    frameScheduled = false;
    for (const [send, text] of pendingText) writeStreamedText(send, text);
    pendingText.clear();
  }

  function writeStreamedText(send, text) {
    pendingText.delete(send);
    send.sawToken = true;
    writeEntry(send.conversationId, patchMessage(send.placeholderId, { content: text }));
  }

  function queueStreamedText(send, text) {
    pendingText.set(send, text);
    if (!frameScheduled) {
      frameScheduled = true;
      scheduleFrame(flushStreamedText);
    }
  }

  // Whether a `chat-token` payload is the next piece of this send's own
  // reply: its conversation, and a `fullContent` that is the text so far
  // extended by `token`.
  function continuesReply(send, p) {
    if (p.conversationId !== send.conversationId) return false;
    const full = typeof p.fullContent === 'string' ? p.fullContent : '';
    if (typeof p.token === 'string' && full.length !== send.streamedLength + p.token.length) return false;
    send.streamedLength = full.length;
    return true;
  }

  async function sendMessage(text) {
    const { selectedModelId: modelId, activeConversationId } = read();
    if (closed || !modelId || !text || !text.trim()) return;

    if (!hasBridge()) {
      sendWithoutBackend(text, modelId, activeConversationId);
      return;
    }

    const userMessage = { id: makeClientId(), role: 'user', content: text, timestamp: now(), modelId };
    const isNew = !activeConversationId;
    const conversationId = activeConversationId ?? newConversationId();
    let lane = lanes.get(conversationId);
    if (!lane) {
      lane = { tail: Promise.resolve(), busy: 0, deleted: false };
      lanes.set(conversationId, lane);
    }
    const mustWait = lane.busy > 0;
    const shown = mustWait ? { ...userMessage, pending: true } : userMessage;
    write((state) => ({
      conversations: isNew
        ? [...state.conversations, { id: conversationId, messages: [shown], modelId, createdAt: now() }]
        : updateEntry(state.conversations, conversationId, (c) => ({ ...c, messages: [...c.messages, shown] })),
      activeConversationId: conversationId,
      ...(mustWait ? {} : { isLoading: true }),
    }));

    lane.busy++;
    const previous = lane.tail;
    let finished;
    lane.tail = new Promise((resolve) => { finished = resolve; });
    try {
      await previous;
      if (closed || lane.deleted) return;
      await runSend({ lane, conversationId, userMessage, modelId });
    } finally {
      lane.busy--;
      if (lane.busy === 0 && lanes.get(conversationId) === lane) lanes.delete(conversationId);
      finished();
    }
  }

  async function runSend({ lane, conversationId, userMessage, modelId }) {
    const stops = [];
    const send = {
      lane,
      conversationId,
      placeholderId: makePlaceholderId(),
      streamedLength: 0,
      sawToken: false,
      // A send that starts while the user is in another conversation (it
      // waited its turn) keeps no typing indicator there.
      dismissed: read().activeConversationId !== conversationId,
      stopListening: () => { for (const stop of stops.splice(0)) stop(); },
    };
    const placeholder = { id: send.placeholderId, role: 'assistant', content: '', timestamp: now(), modelId };
    inFlight.add(send);
    writeEntry(conversationId, (entry) => insertAfter([userMessage.id], placeholder)(
      patchMessage(userMessage.id, { pending: false })(entry)));

    try {
      stops.push(chatApi.onChatToken((p) => {
        if (continuesReply(send, p)) queueStreamedText(send, typeof p.fullContent === 'string' ? p.fullContent : '');
      }));
      stops.push(chatApi.onChatSkillPack((p) => {
        if (p.conversationId === send.conversationId && !send.sawToken) {
          writeEntry(conversationId, patchMessage(send.placeholderId, { skillPackUsed: p.skillPackName }));
        }
      }));
      const result = await chatApi.sendChatMessage({ message: userMessage.content, modelId, conversationId });
      send.stopListening();
      if (!isConversation(result) || result.id !== conversationId) throw new Error('Invalid chat result');
      pendingText.delete(send);
      inFlight.delete(send);
      // A deleted conversation was reloaded in the recent list already.
      if (lane.deleted) return;
      applyResult(conversationId, result);
    } catch {
      send.stopListening();
      if (pendingText.has(send)) writeStreamedText(send, pendingText.get(send));
      inFlight.delete(send);
      const failure = { id: makeClientId(), role: 'assistant', content: FAILURE_TEXT, timestamp: now(), modelId, failedSend: true };
      writeEntry(conversationId, lane.deleted ? (entry) => entry
        : (entry) => insertAfter([send.placeholderId, userMessage.id], failure)(
          patchMessage(send.placeholderId, { failedSend: true })(entry)));
      return;
    }
    loadRecentChats();
  }

  // The stored conversation takes the place of the local entry, keeping
  // what the screen showed of failed sends and the messages still waiting.
  function applyResult(conversationId, result) {
    const stored = entryFromResult(result, true);
    writeEntry(conversationId, (local) => withShownFailures(local, stored));
  }

  function sendWithoutBackend(text, modelId, activeConversationId) {
    const user = { id: makeClientId(), role: 'user', content: text, timestamp: now(), modelId };
    const reply = { id: makeClientId(), role: 'assistant', content: MOCK_REPLY, timestamp: now(), modelId };
    write((state) => {
      if (activeConversationId) {
        return { conversations: updateEntry(state.conversations, activeConversationId, (c) => ({ ...c, messages: [...c.messages, user, reply] })) };
      }
      const entry = { id: newConversationId(), messages: [user, reply], modelId, createdAt: now() };
      return { conversations: [...state.conversations, entry], activeConversationId: entry.id };
    });
  }

  async function loadConversation(conversationId) {
    if (!hasBridge()) return;
    clearError();
    let result;
    try {
      result = await chatApi.getConversation(conversationId);
    } catch (err) {
      fail(err, OPEN_FAILED);
      return;
    }
    if (!isConversation(result)) {
      fail(null, OPEN_FAILED);
      return;
    }
    // A conversation with a send in flight or waiting keeps its local entry,
    // which holds the reply streaming now and the waiting messages; the
    // stored one replaces it when the send ends.
    const lane = lanes.get(result.id);
    const local = read().conversations.find((c) => c.id === result.id);
    if (lane && !lane.deleted && local) {
      write({ activeConversationId: local.id, selectedModelId: local.modelId });
      return;
    }
    const entry = entryFromResult(result, false);
    write((state) => {
      const exists = state.conversations.some((c) => c.id === entry.id);
      return {
        conversations: exists
          ? state.conversations.map((c) => (c.id === entry.id ? entry : c))
          : [...state.conversations, entry],
        activeConversationId: entry.id,
        selectedModelId: entry.modelId,
      };
    });
  }

  async function deleteConversation(conversationId) {
    if (hasBridge()) {
      clearError();
      try {
        await chatApi.deleteConversation(conversationId);
      } catch (err) {
        fail(err, DELETE_FAILED);
        return;
      }
    }
    if (closed) return;
    forgetConversation(conversationId);
    if (hasBridge()) loadRecentChats();
  }

  // Drops a deleted conversation from the page. What still waits in its
  // lane is not sent, and the reply streaming into it is no longer listened
  // to: its pieces and its end write nothing, and it no longer keeps the
  // typing indicator.
  function forgetConversation(conversationId) {
    const lane = lanes.get(conversationId);
    if (lane) {
      lane.deleted = true;
      for (const send of inFlight) {
        if (send.lane !== lane) continue;
        send.stopListening();
        send.dismissed = true;
        pendingText.delete(send);
      }
    }
    write((state) => ({
      conversations: state.conversations.filter((c) => c.id !== conversationId),
      ...(state.activeConversationId === conversationId ? { activeConversationId: null } : {}),
      ...typingState(state.activeConversationId === conversationId ? null : state.activeConversationId),
    }));
  }

  // A failed reload keeps the list as it was.
  async function loadRecentChats() {
    if (!hasBridge() || closed) return;
    clearError();
    try {
      const list = await chatApi.getConversations();
      if (Array.isArray(list)) write({ recentChats: list });
      else fail(null, RECENT_FAILED);
    } catch (err) {
      fail(err, RECENT_FAILED);
    }
  }

  // The sends in flight no longer keep the typing indicator (a new chat).
  function dismissSends() {
    for (const send of inFlight) send.dismissed = true;
  }

  function close() {
    closed = true;
    for (const send of inFlight) send.stopListening();
    inFlight.clear();
    pendingText.clear();
  }

  return { sendMessage, loadConversation, deleteConversation, loadRecentChats, dismissSends, close };
}
