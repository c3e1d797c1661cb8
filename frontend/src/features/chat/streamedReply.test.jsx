// A streamed reply from the events to the screen: pieces that arrive in
// bursts reach the store at most once per frame, and the message list shows
// every piece, in order, with the final text exactly as a fresh rendering
// of the whole reply shows it.
import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setBridgeTransport } from '../../lib/bridge.js';
import { createFakeBridge } from '../../test/fakeBridge.js';
import MessageList from './components/MessageList.jsx';
import { sendMessage, useChatStore } from './store.js';
import { useChat } from './useChat.js';

const frame = () => new Promise((r) => requestAnimationFrame(() => r()));

function Screen() {
  const { messages, isLoading } = useChat();
  return <MessageList messages={messages} isLoading={isLoading} />;
}

// Pieces of Markdown whose cuts fall inside lines, lists, headings and fences.
function replyPieces(count) {
  const words = ['Intro', ' text', '\n\n#', '# Head', 'ing\n', '- it', 'em\n- ', 'next\n\n', 'Some **bo', 'ld** and `co',
    'de`.\n```j', 's\nconst a', ' = f(1);\n', '```\nAfter', ' words', '\n1. one\n2', '. two\n'];
  return Array.from({ length: count }, (_, i) => words[i % words.length]);
}

beforeEach(() => {
  useChatStore.getState().reset();
  useChatStore.setState({ selectedModelId: 'm1' });
});
afterEach(() => setBridgeTransport(null));

describe('a streamed reply', () => {
  it('loses no piece, keeps their order and ends with the whole text, drawn once per frame', async () => {
    let resolveSend;
    const fake = createFakeBridge({
      send_chat_message: () => new Promise((resolve) => { resolveSend = resolve; }),
      get_conversations: () => [],
    });
    setBridgeTransport(fake);
    const { container } = render(<Screen />);
    let done;
    await act(async () => { done = sendMessage('go'); });
    const [{ args: { conversationId: id } }] = fake.calls;

    const pieces = replyPieces(200);
    let full = '';
    let writes = 0;
    const stop = useChatStore.subscribe(() => { writes++; });
    const shown = [];
    const replyRow = () => container.querySelectorAll('[role=listitem]')[1];
    let frames = 0;
    // Bursts of 1 to 37 pieces between frames, as deliveries come.
    for (let at = 0, burst = 1; at < pieces.length; at += burst, burst = (burst * 7) % 37 + 1) {
      for (const piece of pieces.slice(at, at + burst)) {
        full += piece;
        fake.emit('chat-token', { conversationId: id, token: piece, fullContent: full });
      }
      await act(async () => { await frame(); });
      frames++;
      shown.push({ full, text: replyRow()?.textContent ?? '' });
    }
    stop();
    expect(writes).toBeLessThanOrEqual(frames);

    // Each frame shows what a fresh rendering of the reply so far shows.
    const fresh = (content) => {
      const view = render(<MessageList messages={[{ id: 'u', role: 'user', content: 'go' },
        { id: 'a', role: 'assistant', content }]} isLoading={false} />);
      const text = view.container.querySelectorAll('[role=listitem]')[1].textContent;
      view.unmount();
      return text;
    };
    for (const { full: sofar, text } of shown) expect(text).toBe(fresh(sofar));
    expect(shown[shown.length - 1].full).toBe(pieces.join(''));

    // The stored reply takes the streamed one's place without being drawn anew.
    const streamedRow = replyRow();
    const streamedCode = streamedRow.querySelector('pre');
    await act(async () => {
      resolveSend({ id, modelId: 'm1', createdAt: 't', messages: [
        { id: 'u1', role: 'user', content: 'go', timestamp: 't', modelId: 'm1' },
        { id: 'a1', role: 'assistant', content: full, timestamp: 't', modelId: 'm1' }] });
      await done;
    });
    expect(replyRow().textContent).toBe(fresh(full));
    expect(replyRow()).toBe(streamedRow);
    expect(replyRow().querySelector('pre')).toBe(streamedCode);
  });
});
