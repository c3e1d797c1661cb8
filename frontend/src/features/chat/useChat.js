import { useChatStore } from './store.js';

// What the chat screen reads and calls; the protocol itself is in service.js.
export function useChat() {
  const conversations = useChatStore((s) => s.conversations);
  const activeConversationId = useChatStore((s) => s.activeConversationId);
  const isLoading = useChatStore((s) => s.isLoading);
  const awaitedReplyId = useChatStore((s) => s.awaitedReplyId);
  const selectedModelId = useChatStore((s) => s.selectedModelId);
  const recentChats = useChatStore((s) => s.recentChats);
  const error = useChatStore((s) => s.error);
  const actions = useChatStore.getState();
  const active = activeConversationId ? conversations.find((c) => c.id === activeConversationId) : null;
  return {
    messages: active ? active.messages : EMPTY,
    activeConversationId,
    isLoading,
    awaitedReplyId,
    selectedModelId,
    recentChats,
    error,
    sendMessage: actions.sendMessage,
    startNewConversation: actions.startNewConversation,
    selectModel: actions.selectModel,
    setError: actions.setError,
    loadConversation: actions.loadConversation,
    deleteConversation: actions.deleteConversation,
    loadRecentChats: actions.loadRecentChats,
  };
}

const EMPTY = [];
