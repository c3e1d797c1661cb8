// The send protocol over the chat commands, and opening, deleting and the
// recent list. `createChatService(store)` makes one for one chat store and
// keeps everything the sends share (sends in flight, one queue per
// conversation, streamed text not yet written) in the object it returns, so
// a new or reset store starts with none of it. After `close()` the service
// writes nothing more into the store and sends no waiting message.
//
// A send shows the user's message at once, lets the reply grow in a
// placeholder while `chat-token` events arrive, and then puts the stored
// conversation the command returns in place of the local entry.
//
// Several replies may be in flight (the composer is usable again once a
// reply's first text arrives). Each send owns its placeholder and writes only
// into its own conversation's entry: events are matched to the send by their
// `conversationId`; a send that starts a new conversation adopts the first id
// its stream reports. Within one conversation sends run one after another: a
// message sent while a reply is still streaming waits, shown as pending, and
// goes out when that reply has ended. Only one new conversation's send may be
// waiting for its id at a time, so two streams are never confused.
//
// One conversation has one queue, whichever id it is known by: once a new
// conversation's stream reports its id, that id leads to the same queue,
// and the conversation opened by that id from the recent list shows the
// local entry (with the reply streaming into it) instead of a second one. A
// message to a conversation without a send of its own waits while a new
// conversation's id is still unknown, since it may be that conversation. A
// message still waiting when its conversation is deleted is not sent.
//
// Streamed text reaches the store at most once per animation frame, always
// the latest `fullContent`, so a long reply is not drawn once per token.
//
// A failed send ends in a failure message in its conversation; a failed
// opening, delete or recent-list load ends in the store's `error`, which the
// next of these three clears when it starts. None of them throws.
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

function updateEntry(state, entryId, change) {
  return state.conversations.map((c) => (c.id === entryId ? change(c) : c));
}

const scheduleFrame = (cb) => (typeof requestAnimationFrame === 'function'
  ? requestAnimationFrame(cb) : setTimeout(cb, 16));

export function createChatService(store) {
  let closed = false;
  const read = () => store.getState();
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
  // One lane per conversation, under each id the conversation is known by
  // (`keys`: the client id, then the backend's): `id` is the entry the lane
  // writes to and follows it when it takes the backend's id; `tail` settles
  // when the lane's last send has ended. A lane is dropped when its last send
  // has ended.
  const lanes = new Map();
  // Conversations deleted in this page: their waiting messages are not sent.
  const deletedIds = new Set();
  // New-conversation sends that do not know their conversation's id yet, and
  // a promise that settles when the latest of them does.
  let unboundSends = 0;
  let unboundGate = Promise.resolve();
  // Streamed text held until the next frame writes it, by send.
  const pendingText = new Map();
  let frameScheduled = false;

  function makePlaceholderId() {
    // Two sends within one millisecond still get distinct placeholders.
    lastPlaceholderMs = Math.max(Date.now(), lastPlaceholderMs + 1);
    return `streaming-${lastPlaceholderMs}`;
  }

  function laneFor(entryId) {
    let lane = lanes.get(entryId);
    if (!lane) {
      lane = { id: entryId, keys: new Set([entryId]), tail: Promise.resolve(), busy: 0, deleted: false };
      lanes.set(entryId, lane);
    }
    return lane;
  }

  function addLaneKey(lane, id) {
    lane.keys.add(id);
    lanes.set(id, lane);
  }

  function renameLane(lane, id) {
    if (lane.id === id) return;
    lane.id = id;
    addLaneKey(lane, id);
  }

  function dropLane(lane) {
    for (const key of lane.keys) if (lanes.get(key) === lane) lanes.delete(key);
  }

  // The lane's entry (a new conversation's, under its client id) takes the
  // backend's id `id`: an entry already open under that id gives way to it,
  // keeping the messages waiting there, and the screen stays on it.
  function adoptConversationId(lane, id) {
    const clientId = lane.id;
    if (clientId === id) return;
    write((state) => {
      const local = state.conversations.find((c) => c.id === clientId);
      if (!local) return {};
      const other = state.conversations.find((c) => c.id === id);
      const waiting = other ? other.messages.filter((m) => m.pending && !local.messages.some((x) => x.id === m.id)) : [];
      const merged = { ...local, id, messages: [...local.messages, ...waiting] };
      const onIt = state.activeConversationId === clientId || state.activeConversationId === id;
      return {
        conversations: state.conversations.filter((c) => c.id !== id).map((c) => (c.id === clientId ? merged : c)),
        ...(onIt ? { activeConversationId: id } : {}),
      };
    });
    renameLane(lane, id);
  }

  // A new conversation's stream has reported its id.
  function bindLane(lane, id) {
    addLaneKey(lane, id);
    if (deletedIds.has(id)) {
      forgetConversation(id);
      return;
    }
    if (read().conversations.some((c) => c.id === id)) adoptConversationId(lane, id);
  }

  function patchMessage(entryId, messageId, patch) {
    write((state) => ({
      conversations: updateEntry(state, entryId, (c) => ({
        ...c,
        messages: c.messages.map((m) => (m.id === messageId ? { ...m, ...patch } : m)),
      })),
    }));
  }

  function appendMessage(entryId, message, extra = {}) {
    write((state) => ({
      ...extra,
      conversations: updateEntry(state, entryId, (c) => ({ ...c, messages: [...c.messages, message] })),
    }));
  }

  // Whether another started send is still waiting for its first text.
  function othersWaiting(send) {
    for (const other of inFlight) if (other !== send && !other.sawToken && !other.dismissed) return true;
    return false;
  }

  function flushStreamedText() {
    frameScheduled = false;
    for (const [send, text] of pendingText) writeStreamedText(send, text);
    pendingText.clear();
  }

  function writeStreamedText(send, text) {
    pendingText.delete(send);
    const first = !send.sawToken;
    send.sawToken = true;
    write((state) => ({
      conversations: updateEntry(state, send.lane.id, (c) => ({
        ...c,
        messages: c.messages.map((m) => (m.id === send.placeholderId ? { ...m, content: text } : m)),
      })),
      ...(first && !othersWaiting(send) ? { isLoading: false } : {}),
    }));
  }

  function queueStreamedText(send, text) {
    pendingText.set(send, text);
    if (!frameScheduled) {
      frameScheduled = true;
      scheduleFrame(flushStreamedText);
    }
  }

  // Whether an event's conversationId belongs to this send; a new
  // conversation's send adopts the first id that no other send owns.
  function claims(send, conversationId) {
    if (send.conversationId) return send.conversationId === conversationId;
    if (typeof conversationId !== 'string' || !conversationId) return false;
    for (const other of inFlight) if (other !== send && other.conversationId === conversationId) return false;
    send.conversationId = conversationId;
    bindLane(send.lane, conversationId);
    send.bind();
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
    const entryId = activeConversationId ?? makeClientId();
    // A conversation without a send of its own may be the one a new
    // conversation's first reply streams into (opened from the recent list
    // before its id was known): it waits until that id is known.
    const unsure = !isNew && !lanes.has(entryId) && unboundSends > 0;
    const mustWait = (lanes.get(entryId)?.busy ?? 0) > 0 || (isNew && unboundSends > 0) || unsure;
    const shown = mustWait ? { ...userMessage, pending: true } : userMessage;
    write((state) => ({
      conversations: isNew
        ? [...state.conversations, { id: entryId, messages: [shown], modelId, createdAt: now() }]
        : updateEntry(state, entryId, (c) => ({ ...c, messages: [...c.messages, shown] })),
      activeConversationId: entryId,
      ...(mustWait ? {} : { isLoading: true }),
    }));

    if (unsure) await unboundGate;
    const lane = laneFor(entryId);
    lane.busy++;
    const previous = lane.tail;
    let finished;
    lane.tail = new Promise((resolve) => { finished = resolve; });
    const gate = isNew ? unboundGate : null;
    let bound = () => {};
    if (isNew) {
      unboundSends++;
      let open = true;
      let resolveGate;
      unboundGate = new Promise((resolve) => { resolveGate = resolve; });
      bound = () => {
        if (!open) return;
        open = false;
        unboundSends--;
        resolveGate();
      };
    }
    try {
      await previous;
      if (gate) await gate;
      if (closed || lane.deleted || deletedIds.has(entryId)) return;
      await runSend({ lane, userMessage, modelId, wasPending: mustWait, bind: bound, isNew });
    } finally {
      bound();
      lane.busy--;
      if (lane.busy === 0) dropLane(lane);
      finished();
    }
  }

  async function runSend({ lane, userMessage, modelId, wasPending, bind, isNew }) {
    const stops = [];
    const send = {
      lane,
      conversationId: isNew ? null : lane.id,
      placeholderId: makePlaceholderId(),
      sawToken: false,
      dismissed: false,
      bind,
      stopListening: () => { for (const stop of stops.splice(0)) stop(); },
    };
    const placeholder = { id: send.placeholderId, role: 'assistant', content: '', timestamp: now(), modelId };
    if (wasPending) patchMessage(lane.id, userMessage.id, { pending: false });
    appendMessage(lane.id, placeholder, { isLoading: true });
    inFlight.add(send);

    try {
      stops.push(chatApi.onChatToken((p) => {
        if (claims(send, p.conversationId)) queueStreamedText(send, typeof p.fullContent === 'string' ? p.fullContent : '');
      }));
      stops.push(chatApi.onChatSkillPack((p) => {
        if (claims(send, p.conversationId)) patchMessage(send.lane.id, send.placeholderId, { skillPackUsed: p.skillPackName });
      }));
      const result = await chatApi.sendChatMessage({
        message: userMessage.content, modelId, conversationId: send.conversationId ?? undefined,
      });
      send.stopListening();
      if (!isConversation(result)) throw new Error('Invalid chat result');
      pendingText.delete(send);
      applyResult(send, result);
      inFlight.delete(send);
    } catch {
      send.stopListening();
      if (pendingText.has(send)) writeStreamedText(send, pendingText.get(send));
      inFlight.delete(send);
      const failure = { id: makeClientId(), role: 'assistant', content: FAILURE_TEXT, timestamp: now(), modelId };
      appendMessage(lane.id, failure, othersWaiting(send) ? {} : { isLoading: false });
      return;
    }
    loadRecentChats();
  }

  function applyResult(send, result) {
    const entry = entryFromResult(result, true);
    const ownId = send.lane.id;
    write((state) => {
      const target = state.conversations.some((c) => c.id === entry.id) ? entry.id : ownId;
      // Messages still waiting their turn in this conversation stay below.
      const waiting = state.conversations.filter((c) => c.id === ownId || c.id === target)
        .flatMap((c) => c.messages.filter((m) => m.pending));
      const replaced = { ...entry, messages: [...entry.messages, ...waiting] };
      const conversations = state.conversations
        .filter((c) => c.id !== ownId || c.id === target)
        .map((c) => (c.id === target ? replaced : c));
      const wasActive = state.activeConversationId === ownId || state.activeConversationId === entry.id;
      return {
        conversations,
        ...(wasActive ? { activeConversationId: entry.id } : {}),
        ...(othersWaiting(send) ? {} : { isLoading: false }),
      };
    });
    renameLane(send.lane, entry.id);
  }

  function sendWithoutBackend(text, modelId, activeConversationId) {
    const user = { id: makeClientId(), role: 'user', content: text, timestamp: now(), modelId };
    const reply = { id: makeClientId(), role: 'assistant', content: MOCK_REPLY, timestamp: now(), modelId };
    write((state) => {
      if (activeConversationId) {
        return { conversations: updateEntry(state, activeConversationId, (c) => ({ ...c, messages: [...c.messages, user, reply] })) };
      }
      const entry = { id: makeClientId(), messages: [user, reply], modelId, createdAt: now() };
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
    if (lane && lane.busy > 0 && !lane.deleted) {
      adoptConversationId(lane, result.id);
      const local = read().conversations.find((c) => c.id === result.id);
      if (local) {
        write({ activeConversationId: local.id, selectedModelId: local.modelId });
        return;
      }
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

  // Drops a deleted conversation from the page under every id it is known
  // by; what still waits in its lane is not sent, and its sends no longer
  // keep the typing indicator.
  function forgetConversation(conversationId) {
    const lane = lanes.get(conversationId);
    const ids = new Set([conversationId, ...(lane ? lane.keys : [])]);
    for (const id of ids) deletedIds.add(id);
    if (lane) {
      lane.deleted = true;
      for (const send of inFlight) if (send.lane === lane) send.dismissed = true;
    }
    write((state) => ({
      conversations: state.conversations.filter((c) => !ids.has(c.id)),
      ...(ids.has(state.activeConversationId) ? { activeConversationId: null } : {}),
      ...(lane && !othersWaiting(null) ? { isLoading: false } : {}),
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
