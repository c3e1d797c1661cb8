import { MessageSquare } from 'lucide-react';
import { useEffect } from 'react';
import { loadRecentChats } from '../store.js';
import { useChat } from '../useChat.js';
import ChatInput from './ChatInput.jsx';
import MessageList from './MessageList.jsx';
import RecentChats from './RecentChats.jsx';

export default function ChatPage() {
  const chat = useChat();
  const { messages, isLoading, selectedModelId, activeConversationId } = chat;

  useEffect(() => {
    loadRecentChats();
  }, [activeConversationId]);

  const showList = messages.length > 0 || isLoading;
  return (
    <div className="relative flex h-full flex-col bg-background">
      <RecentChats chats={chat.recentChats} onOpen={chat.loadConversation} onDelete={chat.deleteConversation} />
      {showList ? <MessageList messages={messages} isLoading={isLoading} /> : (
        <div className="flex flex-1 flex-col items-center justify-center gap-3 px-4 text-center">
          <MessageSquare size={40} aria-hidden="true" className="text-primary" />
          <h2 className="text-xl font-semibold">How can I help you today?</h2>
          <p className="text-sm text-text-secondary">
            {selectedModelId ? 'Start a conversation by typing a message below.' : 'Select a model and start chatting.'}
          </p>
        </div>
      )}
      <div className="mx-auto w-full max-w-3xl px-4 pb-4">
        {messages.length > 0 && (
          <div className="mb-2 flex justify-end">
            <button type="button" aria-label="Start new chat" onClick={chat.startNewConversation}
              className="rounded-[var(--radius-button)] px-3 py-1 text-xs text-text-secondary hover:bg-surface-secondary">
              + New Chat
            </button>
          </div>
        )}
        <ChatInput onSend={chat.sendMessage} disabled={!selectedModelId || isLoading}
          selectedModelId={selectedModelId} onSelectModel={chat.selectModel} />
      </div>
    </div>
  );
}
