// A fault while drawing one reply stays in that reply's row.
import { act, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../../../test/fakeBridge.js';
import { useModelsStore } from '../../models/store.js';
import { useChatStore } from '../store.js';
import ChatPage from './ChatPage.jsx';
import { MESSAGE_FAILED } from './MessageBubble.jsx';

// The renderer fails on one text, as a fault in it would on some reply.
vi.mock('../rendering/ThinkingContent.jsx', () => ({
  default: ({ content }) => {
    if (content.includes('BREAKS')) throw new Error('the renderer failed');
    return <p>{content}</p>;
  },
}));

const modelsInitial = useModelsStore.getState();
const message = (id, role, content) => ({ id, role, content, timestamp: 't', modelId: 'm1' });

beforeEach(() => {
  useChatStore.getState().reset();
  useModelsStore.setState(modelsInitial, true);
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('a reply that cannot be drawn', () => {
  it('shows its row as not shown and leaves the other rows and the composer', async () => {
    installFakeBridge({ list_models: () => [], list_installed_models: () => [{ id: 'm1', name: 'Model One' }], get_conversations: () => [] });
    useChatStore.setState({
      selectedModelId: 'm1',
      activeConversationId: 'c1',
      conversations: [{ id: 'c1', modelId: 'm1', createdAt: 't', messages: [
        message('u1', 'user', 'first question'), message('a1', 'assistant', 'this reply BREAKS the renderer'),
        message('u2', 'user', 'second question'), message('a2', 'assistant', 'a fine reply')] }],
    });
    render(<ChatPage />);
    const rows = within(screen.getByRole('list', { name: 'Chat messages' })).getAllByRole('listitem');
    expect(rows.map((r) => r.textContent)).toEqual([
      'UYoufirst question', `Zolvar${MESSAGE_FAILED}Try again`, 'UYousecond question', 'Zolvara fine reply']);
    await waitFor(() => expect(screen.getByRole('textbox', { name: 'Chat message input' }).disabled).toBe(false));

    // The next text of that reply is drawn again.
    act(() => useChatStore.setState((s) => ({ conversations: [{ ...s.conversations[0], messages: [
      ...s.conversations[0].messages.slice(0, 1), message('a1', 'assistant', 'the reply as stored'), ...s.conversations[0].messages.slice(2)] }] })));
    expect(screen.getByText('the reply as stored')).toBeTruthy();
    expect(screen.queryByText(MESSAGE_FAILED)).toBeNull();
  });
});
