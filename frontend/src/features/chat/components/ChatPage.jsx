import { MessageSquare } from 'lucide-react';
import clsx from 'clsx';
import { useEffect } from 'react';
import { useMinWidth } from '../../../lib/useMinWidth.js';
import { Alert, focusRing } from '../../../ui/index.js';
import { loadRecentChats } from '../store.js';
import { useChat } from '../useChat.js';
import ChatInput from './ChatInput.jsx';
import MessageList from './MessageList.jsx';
import RecentChats, { WIDE_PX } from './RecentChats.jsx';

// Room the message column leaves for the recent conversations while they
// are shown: beside the collapsed panel (12rem at 0.75rem from the edge) in
// a wide window, under the history button in a narrow one. Beside the panel
// the 48rem column must start 13.5rem from the left at least: the padding is
// just what keeps the centred column there (none from 75rem of width on, so
// a wide window keeps the column in its middle).
const ROOM_BESIDE_PANEL = 'pl-[min(13.5rem,max(0px,calc(75rem_-_100%)))]';
const ROOM_UNDER_BUTTON = 'pt-12';

export default function ChatPage() {
  const chat = useChat();
  const { messages, isLoading, awaitedReplyId, selectedModelId, activeConversationId } = chat;
  const wide = useMinWidth(WIDE_PX);
  const hasRecent = chat.recentChats.length > 0;

  useEffect(() => {
    loadRecentChats();
  }, [activeConversationId]);

  const showList = messages.length > 0 || isLoading;
  return (
    <div className="relative flex h-full flex-col bg-background">
      <RecentChats chats={chat.recentChats} onOpen={chat.loadConversation} onDelete={chat.deleteConversation} />
      {showList ? (
        <div data-testid="message-column"
          className={clsx('flex min-h-0 flex-1 flex-col', hasRecent && (wide ? ROOM_BESIDE_PANEL : ROOM_UNDER_BUTTON))}>
          <MessageList messages={messages} isLoading={isLoading} awaitedReplyId={awaitedReplyId} />
        </div>
      ) : (
        <div className="flex flex-1 flex-col items-center justify-center gap-3 px-4 text-center">
          <MessageSquare size={40} aria-hidden="true" className="text-primary" />
          <h2 className="text-xl font-semibold">How can I help you today?</h2>
          <p className="text-sm text-text-secondary">
            {selectedModelId ? 'Start a conversation by typing a message below.' : 'Select a model and start chatting.'}
          </p>
        </div>
      )}
      <div className="mx-auto w-full max-w-3xl px-4 pb-4">
        {chat.error && (
          <Alert className="mb-2" action={
            <button type="button" onClick={() => chat.setError(null)} className={clsx('rounded underline', focusRing)}>dismiss</button>}>
            {chat.error}
          </Alert>
        )}
        {messages.length > 0 && (
          <div className="mb-2 flex justify-end">
            <button type="button" aria-label="Start new chat" onClick={chat.startNewConversation}
              className="rounded-[var(--radius-button)] px-3 py-1 text-xs text-text-secondary hover:bg-surface-secondary">
              + New Chat
            </button>
          </div>
        )}
        <ChatInput onSend={chat.sendMessage} disabled={!selectedModelId} held={isLoading}
          selectedModelId={selectedModelId} onSelectModel={chat.selectModel} />
      </div>
    </div>
  );
}
