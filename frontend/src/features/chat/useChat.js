import { useChatStore, deleteConversation, loadConversation, sendMessage } from './store.js';

// What the chat screen reads and calls; the protocol itself is in store.js.
export function useChat() {
  const conversations = useChatStore((s) => s.conversations);
  const activeConversationId = useChatStore((s) => s.activeConversationId);
  const isLoading = useChatStore((s) => s.isLoading);
  const selectedModelId = useChatStore((s) => s.selectedModelId);
  const recentChats = useChatStore((s) => s.recentChats);
  const startNewConversation = useChatStore((s) => s.startNewConversation);
  const selectModel = useChatStore((s) => s.selectModel);
  const active = activeConversationId ? conversations.find((c) => c.id === activeConversationId) : null;
  return {
    messages: active ? active.messages : EMPTY,
    activeConversationId,
    isLoading,
    selectedModelId,
    recentChats,
    sendMessage,
    startNewConversation,
    selectModel,
    loadConversation,
    deleteConversation,
  };
}

const EMPTY = [];
